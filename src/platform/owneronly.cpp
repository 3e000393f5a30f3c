/*
 * Tightens and checks Unix permission bits so that only the owner can use a path. lstat is used
 * throughout, so links are never followed. On other systems restrictToOwner reports no change and
 * whyNotOwnerOnly reports no problem.
 */
#include "platform/owneronly.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dc {

bool restrictToOwner(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // It returns false without calling chmod when the path is missing, is a link, or already has
    // no group or other bits, so the result says whether a change was made.
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0)
        return false;
    // Folders get exactly 0700. Files keep their owner bits and always gain owner read and write:
    // 0644 becomes 0600, and 0755 becomes 0700. Setuid, setgid and sticky bits are dropped in both
    // cases.
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : (st.st_mode & 0700) | 0600;
    return ::chmod(native.constData(), wanted) == 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

QString whyNotOwnerOnly(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return QStringLiteral("%1 cannot be read").arg(path);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a plain file").arg(path);
    // Ownership is checked before the mode, so a file owned by another user is reported for that
    // even when its mode is tight.
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user %2, not to the user this host runs as (%3)")
            .arg(path)
            .arg(st.st_uid)
            .arg(::geteuid());
    if ((st.st_mode & 077) != 0)
        return QStringLiteral("%1 may be read or written by others (mode %2)")
            .arg(path, QString::number(st.st_mode & 0777, 8));
    return {};
#else
    Q_UNUSED(path);
    return {};
#endif
}

QStringList restrictAllToOwner(const QStringList &paths)
{
    QStringList changed;
    for (const QString &path : paths)
        if (restrictToOwner(path))
            changed << path;
    return changed;
}

} // namespace dc
