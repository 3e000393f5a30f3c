#include "incoming/placement.h"
#include "platform/childpath.h"

#include "db/codes.h"
#include "platform/durablefile.h"
#include "platform/fileidentity.h"
#include "platform/ziparchive.h"
#include "transfer/admission.h"
#include "transfer/placementrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dc {

namespace {

// Moving the staged files into place, and back again when a step fails.
class Commit {
public:
    Commit(QString staging, PlacementRecord &record) : m_staging(std::move(staging)), m_record(record) {}
    Commit(const Commit &) = delete;
    Commit &operator=(const Commit &) = delete;

    Status folder(const QString &target)
    {
        QStringList created;
        if (!makeFolders(target, &created))
            return Status::failure(QStringLiteral("cannot create %1").arg(target));
        m_record.createdFolders += created;
        return {};
    }

    Status file(const QString &staged, const QString &target, bool keepExecutable)
    {
        if (Status s = folder(QFileInfo(target).path()); !s)
            return s;
        QString backup;
        QFileDevice::Permissions oldPermissions;
        if (QFileInfo::exists(target)) {
            // The earlier file steps aside only now that the new one is complete.
            backup = QDir(m_staging).filePath(QStringLiteral(".replaced-%1").arg(m_moves.size()));
            oldPermissions = QFile::permissions(target);
            if (!QFile::rename(target, backup))
                return Status::failure(QStringLiteral("cannot replace %1").arg(target));
        }
        if (QFile moved(staged); !moved.rename(target)) {
            if (!backup.isEmpty())
                QFile::rename(backup, target);
            return Status::failure(QStringLiteral("cannot move the received file to %1: %2").arg(target, moved.errorString()));
        }
        if (keepExecutable && (oldPermissions & QFileDevice::ExeOwner))
            QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                              | QFileDevice::ExeOther);
        m_moves.append({target, backup});
        m_record.files.append({target, fileIdentity(target)});
        return {};
    }

    // Puts back the files that were there before, newest change first.
    void undoFiles()
    {
        for (auto it = m_moves.crbegin(); it != m_moves.crend(); ++it) {
            QFile::remove(it->target);
            if (!it->backup.isEmpty())
                QFile::rename(it->backup, it->target);
        }
        m_moves.clear();
        m_record.files.clear();
    }
    // Removes the folders it created (once the staging folder is gone).
    void undoFolders()
    {
        for (auto it = m_record.createdFolders.crbegin(); it != m_record.createdFolders.crend(); ++it)
            QDir().rmdir(*it);
        m_record.createdFolders.clear();
    }

private:
    struct Move {
        QString target;
        QString backup;
    };
    QString m_staging;
    PlacementRecord &m_record;
    QList<Move> m_moves;
};

// Refuses an entry whose place is taken by something of the other kind
// (a folder where a file goes or a file on the way to a folder). Where a
// link leads is for the allowed folders to judge.
QString conflict(const QString &folder, const ArchiveEntry &entry)
{
    const QStringList parts = entry.name.split(QLatin1Char('/'));
    QString path = folder;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path = childPath(path, parts.at(i));
        const QFileInfo info(path);
        if (!info.exists())
            return {};
        const bool last = i == parts.size() - 1;
        const bool wantFolder = !last || entry.folder;
        if (wantFolder && !info.isDir())
            return QStringLiteral("%1 is a file where the item has a folder").arg(path);
        if (!wantFolder && !info.isFile())
            return QStringLiteral("%1 is a folder where the item has a file").arg(path);
    }
    return {};
}

Status place(TransferContext &ctx, const Placement &placement, const QString &folder, PlacementRecord &record)
{
    // Staged inside the destination folder, so moving into place is a rename.
    const QString staging = PlacementRecord::stagingFolder(folder, placement.fileId);
    // A streamed file is its own single entry, a streamed folder's were
    // checked as they were announced; an archive is looked into.
    auto entries = placement.staged ? Result<QList<ArchiveEntry>>(*placement.staged)
        : placement.plainFile
        ? Result<QList<ArchiveEntry>>(QList<ArchiveEntry>{
              {QFileInfo(placement.destination).fileName(), false, QFileInfo(placement.tempFile).size(), false}})
        : inspectArchive(placement.tempFile, archiveLimitsOf(ctx.settings.limits), ctx.codePage);
    if (!entries)
        return Status::failureOf(entries);
    qint64 expanded = 0;
    for (const ArchiveEntry &entry : *entries) {
        const QString target = childPath(folder, entry.name);
        if (entry.name.section(QLatin1Char('/'), 0, 0).startsWith(PlacementRecord::kStagingPrefix, Qt::CaseInsensitive))
            return Status::failure(QStringLiteral("the archive entry '%1' is refused: the name is this host's own").arg(entry.name));
        if (const QString why = ctx.roots.whyRefused(target, placement.programUpdatesTrusted); !why.isEmpty())
            return Status::failure(QStringLiteral("the archive entry '%1' is refused: %2").arg(entry.name, why));
        if (const QString why = conflict(folder, entry); !why.isEmpty())
            return Status::failure(QStringLiteral("the archive entry '%1' is refused: %2").arg(entry.name, why));
        expanded += entry.size;
    }
    // A streamed file or folder is moved, not unpacked: on the same disk it
    // needs no room of its own.
    const qint64 free = freeDiskSpace(folder);
    const bool moved = placement.plainFile || placement.staged;
    const qint64 needed = (moved ? 0 : expanded) + ctx.settings.limits.MinFreeDiskMB * kMegabyte;
    if (free >= 0 && free < needed)
        return Status::failure(QStringLiteral("the archive unpacks to %1 bytes; %2 bytes are free under %3").arg(expanded).arg(free).arg(folder));

    Commit commit(staging, record);
    if (Status s = commit.folder(folder); !s)
        return s;
    auto undo = [&](const Status &failure) {
        commit.undoFiles();
        QDir(staging).removeRecursively();
        commit.undoFolders();
        return failure;
    };
    QDir(staging).removeRecursively();
    if (!makeFolders(staging))
        return undo(Status::failure(QStringLiteral("cannot create %1").arg(staging)));
    if (placement.plainFile) {
        // Into the staging folder first (a copy when the destination is on
        // another disk), so that the step into place is a rename as well.
        const QString staged = childPath(staging, entries->first().name);
        if (QFile received(placement.tempFile); !received.rename(staged))
            return undo(Status::failure(QStringLiteral("cannot move the received file to %1: %2").arg(staged, received.errorString())));
        QFile::setPermissions(staged, permissionsFor(false, false));
    } else if (placement.staged) {
        // The files were written as they came: each moves into the
        // staging folder (a rename on the same disk), folders are made.
        for (const ArchiveEntry &entry : *entries) {
            const QString staged = childPath(staging, entry.name);
            if (entry.folder) {
                if (!makeFolders(staged))
                    return undo(Status::failure(QStringLiteral("cannot create %1").arg(staged)));
                continue;
            }
            QFile received(childPath(placement.tempFile, entry.name));
            if (!makeFolders(QFileInfo(staged).path()) || !received.rename(staged))
                return undo(Status::failure(QStringLiteral("cannot move the received file to %1: %2").arg(staged, received.errorString())));
            QFile::setPermissions(staged, permissionsFor(false, entry.executable && placement.programUpdatesTrusted));
        }
    } else if (Status s = extractEntries(placement.tempFile, *entries, staging, placement.programUpdatesTrusted); !s) {
        return undo(s);
    }
    for (const ArchiveEntry &entry : *entries) {
        const QString target = childPath(folder, entry.name);
        Status s = entry.folder ? commit.folder(target)
                                : commit.file(childPath(staging, entry.name), target, placement.programUpdatesTrusted);
        if (!s)
            return undo(s);
    }
    // The item is reported received only once all of it survives a power
    // cut: each file placed, each folder a name was moved or made in, and
    // the record of what was placed.
    DurableChanges changes;
    for (const PlacementRecord::File &file : record.files)
        changes.addFileAndFolder(file.path);
    for (const QString &created : record.createdFolders) {
        changes.addFolder(created);
        changes.addFolder(QFileInfo(created).absolutePath());
    }
    if (Status s = changes.sync(); !s)
        return undo(s);
    const QString recordPath = PlacementRecord::pathFor(ctx.home, placement.fileId);
    if (Status s = record.save(recordPath); !s)
        return undo(s);
    DurableChanges recorded;
    recorded.addFileAndFolder(recordPath);
    if (Status s = recorded.sync(); !s) {
        QFile::remove(recordPath);
        return undo(s);
    }
    QDir(staging).removeRecursively();
    return {};
}

} // namespace

Status MoveRecievedFile(TransferContext &ctx, const Placement &placement)
{
    const QString folder = placement.dataType == DataType::Folder ? placement.destination
                                                                  : QFileInfo(placement.destination).path();
    Status placed;
    if (placement.plainFile && placement.dataType == DataType::Folder) {
        placed = Status::failure(QStringLiteral("a folder item must come as an archive"));
    } else if (placement.dataType == DataType::Folder) {
        if (const QString why = ctx.roots.whyRefused(folder, placement.programUpdatesTrusted); !why.isEmpty())
            placed = Status::failure(why);
    } else if (!ctx.roots.contains(folder)) {
        placed = Status::failure(QStringLiteral("%1 is outside the folders items may be placed in").arg(folder));
    }
    PlacementRecord record;
    if (placed)
        placed = place(ctx, placement, folder, record);
    if (placement.staged)
        QDir(placement.tempFile).removeRecursively();
    else
        QFile::remove(placement.tempFile);
    return placed;
}

} // namespace dc
