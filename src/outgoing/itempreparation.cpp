#include "outgoing/itempreparation.h"
#include "platform/childpath.h"

#include "db/codes.h"
#include "db/rows.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/ziparchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace dc {

namespace {
QString tempName(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char('\\'), QLatin1Char('-'));
    if (name == QLatin1String("..") || name == QLatin1String(".") || name.isEmpty())
        name = QStringLiteral("item");
    return name;
}
} // namespace

QString archivePathFor(const TransferContext &ctx, const QString &fileName, qint64 fileId)
{
    // The item's number keeps apart the archives of two items of one name
    // that several senders prepare and send at the same time (one item
    // queued for many branches). The receiver never sees this name.
    return QDir(ctx.tempPath).filePath(QStringLiteral("%1.%2.zip").arg(tempName(fileName)).arg(fileId));
}

QString itemLogPathFor(const TransferContext &ctx, const QString &fileName)
{
    return QDir(ctx.tempPath).filePath(tempName(QString(fileName).replace(QLatin1Char('|'), QLatin1Char('-')))
                                       + QStringLiteral(".log"));
}

Status CompressFile(const QString &path, bool deleteSource, const QByteArray &codePage, int compressionLevel)
{
    const bool folder = QFileInfo(path).isDir();
    const Status made = createArchive(path, path + QStringLiteral(".zip"), codePage, compressionLevel);
    if (!made)
        WriteLog(QStringLiteral("CompressFile: ") + made.error());
    if (deleteSource) {
        if (folder)
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    return made;
}

Result<bool> ExtractFileContent(TransferContext &ctx, qint64 fileId, const QString &direction,
                                const QString &targetPath, bool compressIfNeeded)
{
    bool compressed = false;
    auto content = ctx.store.fileContent(fileId, direction, &compressed);
    if (!content)
        return Result<bool>::failure(content.error(), content.code());
    if (!content->has_value())
        return false;
    const QString target = compressed ? targetPath + QStringLiteral(".zip") : targetPath;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(**content) != (*content)->size() || !out.commit())
        return Result<bool>::failure(QStringLiteral("ExtractFileContent: cannot write %1: %2").arg(target, out.errorString()));
    if (!compressed && compressIfNeeded)
        if (Status s = CompressFile(targetPath, true, ctx.codePage, ctx.settings.CompressionLevel); !s)
            return Result<bool>::failure(s.error());
    return true;
}

Result<QString> prepareArchive(TransferContext &ctx, const ReadyToSendRow &row)
{
    using R = Result<QString>;
    const QString archive = archivePathFor(ctx, row.FileName, row.FileID);
    if (row.LocalPath == kStoredContentMarker) {
        // The bytes are written under the item's own name (the archive's
        // entry is named after it) in a folder of this item alone.
        const QString folder = QDir(ctx.tempPath).filePath(QStringLiteral("%1%2").arg(kContentFolderPrefix).arg(row.FileID));
        QDir(folder).removeRecursively();
        if (!QDir().mkpath(folder))
            return R::failure(QStringLiteral("cannot make the folder %1").arg(folder));
        const QString bare = QDir(folder).filePath(tempName(row.FileName));
        auto written = ExtractFileContent(ctx, row.FileID, Direction::Out, bare, true);
        if (written && *written) {
            QFile::remove(archive);
            if (!QFile::rename(bare + QStringLiteral(".zip"), archive))
                written = Result<bool>::failure(QStringLiteral("cannot move the archive to %1").arg(archive));
        }
        QDir(folder).removeRecursively();
        if (!written)
            return R::failure(written.error(), written.code()); // a lock is told apart from a missing file
        if (!*written)
            return R::failure(QStringLiteral(" فايل مورد نظر در پايگاه داده وجود ندارد!"), kSourceGone);
        return archive;
    }
    const QString source = childPath(QDir::fromNativeSeparators(row.LocalPath), row.FileName);
    const auto present = [&] {
        return row.DataType == DataType::Folder ? QFileInfo(source).isDir() : QFileInfo(source).isFile();
    };
    if (!present())
        return R::failure(QStringLiteral("%1 does not exist").arg(source), kSourceGone);
    if (Status s = createArchive(source, archive, ctx.codePage, ctx.settings.CompressionLevel); !s) {
        QFile::remove(archive); // a half-written archive only takes the room that was missing
        // Gone while it was packed, or this host could not write the archive.
        return present() ? R::failure(QStringLiteral("cannot pack %1 into %2: %3").arg(source, archive, s.error()))
                         : R::failure(QStringLiteral("%1 does not exist").arg(source), kSourceGone);
    }
    return archive;
}

} // namespace dc
