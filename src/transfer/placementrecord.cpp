/*
 * Builds the paths of an item's placement record and staging folder from the home folder and the
 * item number alone. It also writes and reads the record as UTF-8 lines with tab-separated fields.
 * save writes every folder line before any file line, and load rebuilds both lists in the order
 * they were written. A missing record loads as an empty result, not as a failure.
 */
#include "transfer/placementrecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace dc {

QString PlacementRecord::folderFor(const QString &home)
{
    return QDir(home).filePath(QStringLiteral("placements"));
}

QString PlacementRecord::stagingFolder(const QString &folder, qint64 fileId)
{
    // E.g. folder "/x" and item 42 give "/x/.dc-receiving-42".
    return QDir(folder).filePath(kStagingPrefix + QString::number(fileId));
}

QString PlacementRecord::pathFor(const QString &home, qint64 fileId)
{
    return QDir(folderFor(home)).filePath(QStringLiteral("FILEIN%1").arg(fileId));
}

// One line per entry: "F", TAB, identity, TAB, path; or "D", TAB, path.
// Paths cannot hold a line break: placement refuses control characters.
Status PlacementRecord::save(const QString &path) const
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Status::failure(QStringLiteral("cannot create %1").arg(QFileInfo(path).path()));
    // QSaveFile replaces the record only on commit, so a failed write leaves any earlier record
    // whole.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    QByteArray text;
    // Folder lines keep the list's order, which is outermost first.
    for (const QString &folder : createdFolders)
        text += "D\t" + folder.toUtf8() + '\n';
    for (const File &file : files)
        text += "F\t" + file.identity.toUtf8() + '\t' + file.path.toUtf8() + '\n';
    out.write(text);
    if (!out.commit())
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    return {};
}

Result<std::optional<PlacementRecord>> PlacementRecord::load(const QString &path)
{
    using R = Result<std::optional<PlacementRecord>>;
    QFile in(path);
    // No file means the item placed nothing on record; the caller gets an empty optional, not an
    // error.
    if (!in.exists())
        return R(std::nullopt);
    if (!in.open(QIODevice::ReadOnly))
        return R::failure(QStringLiteral("cannot read %1: %2").arg(path, in.errorString()));
    PlacementRecord record;
    // The empty piece after the last newline is skipped, and so is any line whose field count or
    // leading letter fits neither form.
    for (const QByteArray &line : in.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 2 && f.at(0) == "D")
            record.createdFolders << QString::fromUtf8(f.at(1));
        else if (f.size() == 3 && f.at(0) == "F")
            record.files << File{QString::fromUtf8(f.at(2)), QString::fromUtf8(f.at(1))};
    }
    return R(std::optional<PlacementRecord>(record));
}

} // namespace dc
