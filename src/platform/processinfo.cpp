#include "platform/processinfo.h"

#include <QCoreApplication>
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
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
#endif
}

QString localComputerName()
{
    static QString cached;
    if (cached.isEmpty())
        cached = QSysInfo::machineHostName();
    return cached;
}

} // namespace dc
