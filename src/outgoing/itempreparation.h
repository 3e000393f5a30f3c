#pragma once

#include "transfer/transfercontext.h"

#include <QString>

namespace dc {

// Writes an item's stored bytes to TargetPath (or TargetPath.zip when they
// are already an archive) and, when asked, packs the bare file into
// TargetPath.zip. False when there is no such content row.
Result<bool> ExtractFileContent(TransferContext &ctx, qint64 fileId, const QString &direction,
                                const QString &targetPath, bool compressIfNeeded);

// Packs a file or folder into Path.zip, deleting the source when asked.
Status CompressFile(const QString &path, bool deleteSource, const QByteArray &codePage = {}, int compressionLevel = 6);

// temp/<FileName>.<FileID>.zip and temp/<FileName>.log ("|" in the name
// as "-").
QString archivePathFor(const TransferContext &ctx, const QString &fileName, qint64 fileId);
// Stored content is unpacked in temp/<this><FileID>/ while it is packed.
inline const QString kContentFolderPrefix = QStringLiteral("content-");
QString itemLogPathFor(const TransferContext &ctx, const QString &fileName);

// The code of a preparation failure whose source is really gone: the
// item is "FNF". Any other failure (a full disk, an error reading or
// writing) is this host's trouble, not the item's: it waits.
inline constexpr int kSourceGone = -4040;

// Makes the archive a data item travels as; returns its path, or the
// reason it cannot be made (code kSourceGone when the source is gone).
Result<QString> prepareArchive(TransferContext &ctx, const struct ReadyToSendRow &row);

} // namespace dc
