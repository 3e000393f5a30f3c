/*
 * Runs the accounting program at most one copy at a time. applyTick decides whether to start it.
 * start launches the binary and arms a single-shot timer. checkRunLimit re-arms that timer until
 * the limit is reached, then logs once. programFinished stops the timer, logs how the copy ended
 * and emits programEnded. m_programPath and m_runLimitMs describe the running copy and are read by
 * the later steps.
 */
#include "incoming/applyrunner.h"

#include "db/settings.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/shelllaunch.h"

#include <QDir>

#include <algorithm>
#include <limits>

namespace dc {

namespace {

QString seconds(qint64 ms)
{
    // Integer division drops the rest, so 1999 ms reads "1 s".
    return QString::number(ms / 1000) + QStringLiteral(" s");
}

} // namespace

ApplyRunner::ApplyRunner(QObject *parent) : QObject(parent)
{
    m_runLimit.setSingleShot(true);
    connect(&m_runLimit, &QTimer::timeout, this, &ApplyRunner::checkRunLimit);
    connect(&m_program, &ChildProcess::finished, this, &ApplyRunner::programFinished);
}

bool ApplyRunner::applyTick(Store &store, const Settings &settings, int serverState)
{
    // Returning true keeps the timer ticking while the side is busy or auto-apply is off.
    if (serverState != 1 || !settings.AutoApplyReceivedFiles)
        return true;
    auto rows = store.FilesReadyToUse();
    if (!rows) {
        // The database is unreachable: try again on the next tick.
        WriteLog(QStringLiteral("tmrApply: ") + rows.error(), true);
        return true;
    }
    // Nothing waits, so false stops the timer.
    if (rows->isEmpty())
        return false;
    // The copy that runs applies these rows too; its end is followed.
    if (!m_program.isRunning())
        start(settings);
    return true;
}

void ApplyRunner::start(const Settings &settings)
{
    const QString path = QDir(settings.ProgramBinaryPath).filePath(settings.ProgramBinaryName);
    LaunchError error;
    // Show command 1 as always: the launcher starts an .exe hidden anyway,
    // and here no program gets a window.
    if (!ShellLaunch(m_program, path, 1, kApplyParameters, QString(), QStringLiteral("open"), &error)) {
        const QString line = QStringLiteral("tmrApply: the accounting program %1 could not be started: %2 (%3)")
                                 .arg(path, error.description)
                                 .arg(error.number);
        // An unchanged failure line is written only once; a different path or error is logged
        // anew.
        if (line != m_lastLaunchFailure)
            WriteLog(line);
        m_lastLaunchFailure = line;
        return;
    }
    m_lastLaunchFailure.clear();
    m_programPath = path;
    // A limit below 1 second becomes 1 second, so 0 gives 1000 ms. Multiplying as qint64 keeps a
    // large setting from overflowing int.
    m_runLimitMs = qint64(std::max(settings.ApplyRunLimitSecond, 1)) * 1000;
    // QTimer takes an int, so the wait is capped near 24.8 days; checkRunLimit waits the rest.
    m_runLimit.start(static_cast<int>(std::min<qint64>(m_runLimitMs, std::numeric_limits<int>::max())));
}

void ApplyRunner::checkRunLimit()
{
    // The copy ended before the timer fired, so there is nothing to check.
    if (!m_program.isRunning())
        return;
    const qint64 ran = m_program.runningMs();
    if (ran < m_runLimitMs) {
        // A limit beyond what one timer can wait is reached in steps.
        m_runLimit.start(static_cast<int>(std::min<qint64>(m_runLimitMs - ran, std::numeric_limits<int>::max())));
        return;
    }
    // The timer is not re-armed after this line, so it is written once per copy.
    WriteLog(QStringLiteral("tmrApply: the accounting program %1 (pid %2) has been running for %3, longer than "
                            "ApplyRunLimitSecond (%4); it is left running and no other copy starts until it ends")
                 .arg(m_programPath)
                 .arg(m_program.pid())
                 .arg(seconds(ran), seconds(m_runLimitMs)));
}

void ApplyRunner::programFinished(qint64 pid, const ChildEnd &end)
{
    // The limit belongs to the copy that just ended; the next start arms it again.
    m_runLimit.stop();
    const QString program = QStringLiteral("tmrApply: the accounting program %1 (pid %2)").arg(m_programPath).arg(pid);
    const QString after = QStringLiteral(" after ") + seconds(end.runMs);
    switch (end.kind) {
    case ChildEnd::Kind::Exited:
        if (end.code == 0)
            WriteLog(program + QStringLiteral(" ended") + after, true);
        else
            WriteLog(program + QStringLiteral(" ended with exit status %1").arg(end.code) + after);
        break;
    case ChildEnd::Kind::Signalled:
        WriteLog(program + QStringLiteral(" was killed by signal %1 (%2)").arg(end.code).arg(signalDescription(end.code))
                 + after);
        break;
    case ChildEnd::Kind::Unknown:
        WriteLog(program + QStringLiteral(" ended") + after + QStringLiteral("; how is not known"));
        break;
    }
    Q_EMIT programEnded(pid, end);
}

} // namespace dc
