/*
 * Pushes written data and folder entries to stable storage on Unix; on other systems these calls
 * report success without doing anything. syncData works on an already open Qt file, while syncFile
 * and syncFolder reopen a path read-only through the shared syncPath. DurableChanges collects
 * paths without duplicates and syncs all files before all folders, stopping at the first failure.
 */
#include "platform/durablefile.h"

#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace dc {

bool syncData(QFileDevice &file)
{
    // The flush happens only when the file is open for writing. Qt's buffered tail must reach the
    // descriptor before fdatasync, or that tail would not be on disk.
    if ((file.openMode() & QIODevice::WriteOnly) && !file.flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fdatasync(file.handle()) == 0;
#else
    return true;
#endif
}

namespace {

#ifdef Q_OS_UNIX
Status syncPath(const QString &path, bool folder)
{
    const QByteArray name = QFile::encodeName(path);
    // O_DIRECTORY makes the open fail when a folder path names something that is not a folder.
    // O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    const QString routine = folder ? QStringLiteral("syncFolder") : QStringLiteral("syncFile");
    if (fd < 0)
        return Status::failure(QStringLiteral("%1: cannot open %2: %3")
                                   .arg(routine, path, QString::fromLocal8Bit(std::strerror(errno))));
    // A folder needs fsync; a file's data and size are enough.
    const int result = folder ? ::fsync(fd) : ::fdatasync(fd);
    // errno is saved before close, which may change it, so the message reports the sync's own
    // failure.
    const int error = errno;
    ::close(fd);
    if (result != 0)
        return Status::failure(QStringLiteral("%1: cannot put %2 on the disk: %3")
                                   .arg(routine, path, QString::fromLocal8Bit(std::strerror(error))));
    return {};
}
#endif

} // namespace

Status syncFile(const QString &path)
{
#ifdef Q_OS_UNIX
    return syncPath(path, false);
#else
    Q_UNUSED(path);
    return {};
#endif
}

Status syncFolder(const QString &path)
{
#ifdef Q_OS_UNIX
    return syncPath(path, true);
#else
    Q_UNUSED(path);
    return {};
#endif
}

void DurableChanges::addFile(const QString &path)
{
    if (!m_files.contains(path))
        m_files << path;
}

void DurableChanges::addFolder(const QString &path)
{
    // Folders are stored as absolute paths, so a relative and an absolute spelling of the same
    // folder are kept once.
    const QString clean = QFileInfo(path).absoluteFilePath();
    if (!m_folders.contains(clean))
        m_folders << clean;
}

void DurableChanges::addFileAndFolder(const QString &path)
{
    addFile(path);
    // absolutePath gives the folder holding the name. For example, "out/a.txt" adds the absolute
    // path of "out".
    addFolder(QFileInfo(path).absolutePath());
}

Status DurableChanges::sync() const
{
    // Files are synced first, then folders, so a folder entry never becomes durable before the
    // data it names.
    for (const QString &file : m_files)
        if (Status s = syncFile(file); !s)
            return s;
    for (const QString &folder : m_folders)
        if (Status s = syncFolder(folder); !s)
            return s;
    return {};
}

} // namespace dc
