#pragma once

#include "platform/result.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QSocketNotifier;

namespace dc {

// How a child process ended.
struct ChildEnd {
    enum class Kind {
        Exited,     // `code` is its exit status
        Signalled,  // `code` is the signal that ended it
        Unknown,    // someone else collected its status first
    };
    Kind kind = Kind::Unknown;
    int code = 0;
    qint64 runMs = 0; // how long it ran, as this process saw it
};

// The system's name of a signal ("Segmentation fault" for 11).
QString signalDescription(int signal);

// A program started as this process's own child, so that this process
// learns when it ends and how. Unlike QProcess, letting go of the object
// (the host stops) does not kill the program: it may be half way through
// its work, and it goes on as a detached program would. Its standard
// streams are the null device, it gets a session of its own (a Ctrl-C in
// the host's terminal is not meant for it) and none of this process's open
// files. One child at a time per object.
class ChildProcess : public QObject {
    Q_OBJECT
public:
    explicit ChildProcess(QObject *parent = nullptr);
    ~ChildProcess() override;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts the program; fails with the system's reason, and while the
    // previous child still runs.
    Status start(const QString &program, const QStringList &arguments, const QString &workingDirectory);

    bool isRunning() const { return m_pid > 0; }
    // The running child's process id; 0 when none runs.
    qint64 pid() const { return m_pid; }
    // How long the running child has run, in milliseconds.
    qint64 runningMs() const { return isRunning() ? m_started.elapsed() : 0; }

Q_SIGNALS:
    // Once per child, from the event loop, after it has been collected.
    void finished(qint64 pid, const dc::ChildEnd &end);

private:
    void collect();
    void stopWatching();

    qint64 m_pid = 0;
    int m_pidFd = -1;
    QSocketNotifier *m_exitNotifier = nullptr;
    // Where the system cannot hand over a descriptor that signals the end,
    // the child is looked at twice a second instead.
    QTimer m_poll;
    QElapsedTimer m_started;
};

} // namespace dc
