#include "transfer/itemremoval.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"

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
    if (item.LocalPath == kStoredContentMarker) {
        if (auto d = ctx.store.DeleteFileContent(fileId, Direction::Out); !d)
            return fail(d.error());
    } else if (!item.LocalPath.isEmpty() && !item.FileName.isEmpty()) {
        const QString path = QDir(QDir::fromNativeSeparators(item.LocalPath)).filePath(item.FileName);
        if (item.DataType == DataType::Folder && QFileInfo(path).isDir())
            removeFolder(path);
        else if (item.DataType == DataType::Data && QFileInfo(path).isFile())
            removeFile(path);
    }
    if (auto d = ctx.store.deleteFileOutRow(fileId); !d)
        return fail(d.error());
    return true;
}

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
    if (item.LocalPath == kStoredContentMarker) {
        if (auto d = ctx.store.DeleteFileContent(fileId, Direction::In); !d)
            return fail(d.error());
    } else if (!item.LocalPath.isEmpty() && !item.FileName.isEmpty()) {
        const QString path = QDir(item.LocalPath).filePath(item.FileName);
        if (!ctx.roots.contains(path)) {
            WriteLog(QStringLiteral("DeleteFileIn: %1 is outside the folders received items are placed in; "
                                    "it is left alone")
                         .arg(path),
                     true);
        } else {
            if (QFileInfo(path).isDir())
                removeFolder(path);
            if (QFileInfo(path).isFile())
                removeFile(path);
        }
    }
    if (auto d = ctx.store.deleteFileInRow(fileId); !d)
        return fail(d.error());
    return true;
}

} // namespace dc
