#include "transfer/itemremoval.h"
#include "platform/childpath.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/fileidentity.h"
#include "transfer/placementrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dc {

namespace {

void removeFolder(const QString &path)
{
    QDir(path).removeRecursively();
}

void removeFile(const QString &path)
{
    QFile file(path);
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    file.remove();
}

// The source file (DATA) or folder (FOLDER) of an item to send.
void removeSource(const FileOutRow &item)
{
    if (item.LocalPath.isEmpty() || item.FileName.isEmpty())
        return;
    const QString path = childPath(QDir::fromNativeSeparators(item.LocalPath), item.FileName);
    if (item.DataType == DataType::Folder && QFileInfo(path).isDir())
        removeFolder(path);
    else if (item.DataType == DataType::Data && QFileInfo(path).isFile())
        removeFile(path);
}

} // namespace

bool DeleteFileOut(TransferContext &ctx, qint64 fileId)
{
    auto fail = [](const QString &description) {
        WriteLog(QStringLiteral("DeleteFileOut:\r\n") + description);
        return false;
    };
    auto row = ctx.store.FileOut(fileId);
    if (!row)
        return fail(row.error());
    if (!row->has_value())
        return fail(QStringLiteral("No current record: there is no item %1 to send").arg(fileId));
    const FileOutRow &item = **row;
    const bool stored = item.LocalPath == kStoredContentMarker;
    auto source = ctx.store.sourceFileIdOf(fileId);
    if (!source)
        return fail(source.error());
    if (*source != 0) {
        // Queued for many receivers: the source goes with the last of them.
        auto last = ctx.store.deleteSharingFileOutRow(fileId, *source, stored);
        if (!last)
            return fail(last.error());
        if (*last && !stored)
            removeSource(item);
        return true;
    }
    if (stored) {
        if (auto d = ctx.store.DeleteFileContent(fileId, Direction::Out); !d)
            return fail(d.error());
    } else {
        removeSource(item);
    }
    if (auto d = ctx.store.deleteFileOutRow(fileId); !d)
        return fail(d.error());
    return true;
}

namespace {

// Removes what the item's placement recorded; a file only while it is the
// one placed there.
void removePlaced(TransferContext &ctx, const PlacementRecord &record)
{
    for (const PlacementRecord::File &file : record.files) {
        if (!ctx.roots.contains(file.path))
            continue;
        if (fileIdentity(file.path) == file.identity)
            removeFile(file.path);
    }
    // Folders it created go when nothing else has been put in them.
    for (auto it = record.createdFolders.crbegin(); it != record.createdFolders.crend(); ++it)
        if (ctx.roots.contains(*it))
            QDir().rmdir(*it);
}

bool placedByOlderVersion(const FileInRow &item)
{
    return item.ReceiptTime.isValid()
        && (item.Status == InStatus::ReceivedSuccessfully || item.Status == InStatus::ReadyToRemove
            || item.Status == InStatus::Applied);
}

} // namespace

bool DeleteFileIn(TransferContext &ctx, qint64 fileId)
{
    auto fail = [](const QString &description) {
        WriteLog(QStringLiteral("DeleteFileIn:\r\n") + description);
        return false;
    };
    auto row = ctx.store.FileIn(fileId);
    if (!row)
        return fail(row.error());
    if (!row->has_value())
        return fail(QStringLiteral("No current record: there is no received item %1").arg(fileId));
    const FileInRow &item = **row;
    const QString recordPath = PlacementRecord::pathFor(ctx.home, fileId);
    if (item.LocalPath == kStoredContentMarker) {
        if (auto d = ctx.store.DeleteFileContent(fileId, Direction::In); !d)
            return fail(d.error());
    } else if (auto record = PlacementRecord::load(recordPath); !record) {
        return fail(record.error());
    } else if (record->has_value()) {
        removePlaced(ctx, **record);
    } else if (placedByOlderVersion(item) && !item.LocalPath.isEmpty() && !item.FileName.isEmpty()) {
        // Placed before placements were recorded: what it names, but never
        // the installation's own files or a folder items are placed in.
        const QString path = childPath(item.LocalPath, item.FileName);
        if (const QString why = ctx.roots.whyRefused(path); !why.isEmpty()) {
            WriteLog(QStringLiteral("DeleteFileIn: %1; it is left alone").arg(why), true);
        } else {
            if (QFileInfo(path).isDir())
                removeFolder(path);
            if (QFileInfo(path).isFile())
                removeFile(path);
        }
    }
    // An item that was never placed (abandoned, refused, a command) owns
    // nothing on disk.
    if (auto d = ctx.store.deleteFileInRow(fileId); !d)
        return fail(d.error());
    QFile::remove(recordPath);
    return true;
}

} // namespace dc
