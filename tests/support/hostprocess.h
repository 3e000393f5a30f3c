#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace dc::test {

// A `datacourier run --headless` child process on one home.
class HostProcess {
public:
    explicit HostProcess(QString home, QStringList extraArgs = {});
    ~HostProcess();

    // Starts it and waits until it reports "started" (true) or ends (false).
    bool start(int timeoutMs = 30000);
    // SIGTERM, then waits; returns the exit status (-1 when it crashed or hung).
    int stop(int timeoutMs = 30000);
    bool waitForExit(int timeoutMs = 30000);
    int exitCode() const;
    qint64 pid() const { return m_process.processId(); }
    QByteArray stderrText();

private:
    QString m_home;
    QStringList m_extraArgs;
    QProcess m_process;
    QByteArray m_err;
};

} // namespace dc::test
