#pragma once

#include "platform/childprocess.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace dc {

class Store;
struct Settings;

inline const QString kApplyParameters = QStringLiteral(";;false;;False;False;False;True");

// The apply timer's work: while the receiving side is idle and received
// items may be applied without the user, start the accounting program as
// long as FilesReadyToUse lists rows — but only one copy at a time. A
// program that takes longer than a tick would otherwise be started again
// and again beside itself, each copy applying the same rows; a hung one
// would pile up a copy a minute. So the copy started here is followed: while
// it runs no other starts, one that runs longer than ApplyRunLimitSecond is
// logged once and left alone (killing a ledger half way through its work
// would be worse than waiting), and how it ended is logged when it was not
// a plain success. The next copy starts at the next tick after the end.
class ApplyRunner : public QObject {
    Q_OBJECT
public:
    explicit ApplyRunner(QObject *parent = nullptr);

    // One tick. Returns whether the timer should keep running (false once
    // nothing waits; an intact received item starts it again).
    bool applyTick(Store &store, const Settings &settings, int serverState);

    bool programRunning() const { return m_program.isRunning(); }
    qint64 programPid() const { return m_program.pid(); }

Q_SIGNALS:
    // A copy started here has ended (after its end was logged).
    void programEnded(qint64 pid, const dc::ChildEnd &end);

private:
    void start(const Settings &settings);
    void programFinished(qint64 pid, const ChildEnd &end);
    void checkRunLimit();

    ChildProcess m_program;
    QString m_programPath;   // of the running copy
    qint64 m_runLimitMs = 0; // of the running copy
    QTimer m_runLimit;
    // A program that cannot be started is logged once, not every tick,
    // until a start succeeds or the reason changes.
    QString m_lastLaunchFailure;
};

} // namespace dc
