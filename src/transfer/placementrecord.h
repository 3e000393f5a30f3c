#pragma once

#include "platform/result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace dc {

// What the placement of one received item wrote: the files (each with the
// identity it had when placed) and the folders it had to create. Removing
// the item removes exactly these, and a file only while it is still the one
// placed, so a later item of the same name keeps its file.
struct PlacementRecord {
    struct File {
        QString path;
        QString identity;
    };
    QList<File> files;
    QStringList createdFolders; // outermost first

    // <home>/placements/FILEIN<id>: the name comes from the number alone.
    static QString pathFor(const QString &home, qint64 fileId);
    // Where an item is unpacked before it is moved into `folder`.
    static QString stagingFolder(const QString &folder, qint64 fileId);
    static inline const QString kStagingPrefix = QStringLiteral(".dc-receiving-");
    static QString folderFor(const QString &home);

    Status save(const QString &path) const;
    // Nothing when the item has no record (it placed nothing, or an older
    // version placed it).
    static Result<std::optional<PlacementRecord>> load(const QString &path);
};

} // namespace dc
