#pragma once

#include "platform/result.h"

#include <QString>
#include <QStringList>

namespace dc {

// Zip archives of items, made and unpacked with libzip.
//
// createArchive packs a file as one entry named after it, or a folder's
// contents (not the folder itself) with their relative paths, empty
// subfolders included. Names are stored as UTF-8 with the UTF-8 flag set.
Status createArchive(const QString &sourcePath, const QString &archivePath);

// Unpacks every entry under destination, creating folders as needed. An
// archive holding an entry that would land outside destination (absolute
// paths, drive letters, "..") or a link is refused before anything is
// written. Existing files are overwritten.
Status extractArchive(const QString &archivePath, const QString &destination);

// The entry names of an archive, for tests and checks.
Result<QStringList> archiveEntries(const QString &archivePath);

} // namespace dc
