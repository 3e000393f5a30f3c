/*
 * Builds a text fingerprint from a regular file's metadata. On Unix it uses device, inode, size
 * and modification time to the nanosecond; elsewhere it uses size, modification time and creation
 * time in milliseconds. Links and anything that is not a regular file give empty text.
 */
#include "platform/fileidentity.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace dc {

QString fileIdentity(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    // lstat judges a symbolic link itself, so a link yields empty text rather than its target's
    // identity.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(static_cast<qulonglong>(st.st_dev))
        .arg(static_cast<qulonglong>(st.st_ino))
        .arg(static_cast<qlonglong>(st.st_size))
        .arg(static_cast<qlonglong>(st.st_mtim.tv_sec))
        .arg(static_cast<qlonglong>(st.st_mtim.tv_nsec));
#else
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return {};
    return QStringLiteral("%1:%2:%3")
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch())
        .arg(info.birthTime().toMSecsSinceEpoch());
#endif
}

} // namespace dc
