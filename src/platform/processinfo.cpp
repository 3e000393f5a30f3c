#include "platform/processinfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <signal.h>
#include <unistd.h>
#endif

namespace dc {

qint64 currentProcessId()
{
#ifdef Q_OS_WIN
    return static_cast<qint64>(GetCurrentProcessId());
#else
    return static_cast<qint64>(::getpid());
#endif
}

bool isProcessAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(0x400, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    CloseHandle(h);
    return true;
#else
    if (pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 checks existence; EPERM means it exists but belongs to
    // another user, which still counts as alive.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == EPERM;
#ifdef Q_OS_LINUX
    // A process that has ended but has not been reaped yet (a zombie) still
    // answers signal 0; it is not running.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        if (close > 0 && close + 2 < text.size() && (text.at(close + 2) == 'Z' || text.at(close + 2) == 'X'))
            return false;
    }
#endif
    return true;
#endif
}

QString processProgramName(qint64 pid)
{
#ifdef Q_OS_LINUX
    if (pid <= 0)
        return {};
    // The link names the executable; " (deleted)" follows it when the file
    // was replaced by an update since the process started.
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10);
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
#else
    Q_UNUSED(pid);
    return {};
#endif
}

QString localComputerName()
{
    static QString cached;
    if (cached.isEmpty())
        cached = QSysInfo::machineHostName();
    return cached;
}

bool desktopSessionAvailable()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

} // namespace dc
