/*
 * Runs datacourier run --headless on one home as a child process, and counts it as started once
 * its standard error shows "started:". All standard error read is kept in m_err, so what start
 * consumed remains in stderrText. stop ends the host with SIGTERM and prints the tail of that log
 * when the host hangs or fails.
 */
#include "support/hostprocess.h"

#include <cstdio>

#include "support/exerunner.h"

#include <QElapsedTimer>

#include <csignal>

namespace dc::test {

HostProcess::HostProcess(QString home, QStringList extraArgs)
    : m_home(std::move(home)), m_extraArgs(std::move(extraArgs))
{
}

HostProcess::~HostProcess()
{
    // A host still running when this object goes away is killed, not left behind.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool HostProcess::start(int timeoutMs)
{
    m_process.start(datacourierPath(),
                    QStringList{QStringLiteral("--home"), m_home, QStringLiteral("run"), QStringLiteral("--headless")}
                        + m_extraArgs);
    if (!m_process.waitForStarted(timeoutMs))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Polls every 100 ms and appends standard error, until the marker appears, the host exits or
    // time runs out.
    while (timer.elapsed() < timeoutMs) {
        m_process.waitForReadyRead(100);
        m_err += m_process.readAllStandardError();
        if (m_err.contains("started:"))
            return true;
        if (m_process.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

bool HostProcess::waitForExit(int timeoutMs)
{
    const bool done = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    m_err += m_process.readAllStandardError();
    return done;
}

int HostProcess::stop(int timeoutMs)
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!waitForExit(timeoutMs)) {
        // Prints only the last 6000 bytes of standard error, so a long log does not flood the test
        // output.
        std::fprintf(stderr, "the host did not end:\n%s\n", stderrText().right(6000).constData());
        return -1;
    }
    const int code = exitCode();
    if (code != 0)
        std::fprintf(stderr, "the host ended with %d:\n%s\n", code, stderrText().right(6000).constData());
    return code;
}

int HostProcess::exitCode() const
{
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QByteArray HostProcess::stderrText()
{
    m_err += m_process.readAllStandardError();
    return m_err;
}

} // namespace dc::test
