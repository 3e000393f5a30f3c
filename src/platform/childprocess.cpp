#include "platform/childprocess.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace dc {

namespace {

// A descriptor that becomes readable when the child ends, so the end is
// noticed at once without a SIGCHLD handler (which would compete with the
// one Qt's own process handling may install). -1 where the kernel has none.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    Q_UNUSED(pid);
#endif
    return -1;
}

class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

QString signalDescription(int signal)
{
    const char *text = ::strsignal(signal);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("signal %1").arg(signal);
}

ChildProcess::ChildProcess(QObject *parent) : QObject(parent)
{
    m_poll.setInterval(500);
    connect(&m_poll, &QTimer::timeout, this, &ChildProcess::collect);
}

ChildProcess::~ChildProcess()
{
    // The child goes on; once this process ends the system collects it.
    stopWatching();
}

Status ChildProcess::start(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    if (isRunning())
        return Status::failure(QStringLiteral("process %1 started earlier still runs").arg(m_pid));
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> texts{path};
    for (const QString &a : arguments)
        texts.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray directory = QFile::encodeName(workingDirectory);
    if (!workingDirectory.isEmpty())
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, directory.constData());
    // Sockets and database files of the host are not the program's business.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // Whatever the host blocks or ignores (its shutdown signals, a broken
    // pipe) the program gets as a fresh process would.
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    sigset_t all;
    sigfillset(&all);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.constData(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (rc != 0)
        return Status::failure(QString::fromLocal8Bit(::strerror(rc)), rc);
    m_pid = pid;
    m_started.start();
    m_pidFd = openPidFd(pid);
    if (m_pidFd >= 0) {
        m_exitNotifier = new QSocketNotifier(m_pidFd, QSocketNotifier::Read, this);
        connect(m_exitNotifier, &QSocketNotifier::activated, this, &ChildProcess::collect);
    } else {
        m_poll.start();
    }
    return {};
}

void ChildProcess::collect()
{
    if (!isRunning())
        return;
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return; // still running
    ChildEnd end;
    end.runMs = m_started.elapsed();
    if (r > 0 && WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Signalled;
        end.code = WTERMSIG(status);
    } else if (r > 0 && WIFEXITED(status)) {
        end.kind = ChildEnd::Kind::Exited;
        end.code = WEXITSTATUS(status);
    }
    const qint64 pid = m_pid;
    stopWatching();
    m_pid = 0;
    Q_EMIT finished(pid, end);
}

void ChildProcess::stopWatching()
{
    m_poll.stop();
    if (m_exitNotifier) {
        // It may be this notifier's own signal that is being handled.
        m_exitNotifier->setEnabled(false);
        m_exitNotifier->deleteLater();
        m_exitNotifier = nullptr;
    }
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    m_pidFd = -1;
}

} // namespace dc
