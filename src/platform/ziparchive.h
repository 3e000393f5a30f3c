#pragma once

#include "platform/result.h"

#include <QFileDevice>
#include <QString>
#include <QStringList>

namespace dc {

// Zip archives of items, made and unpacked with libzip.
//
// createArchive packs a file as one entry named after it, or a folder's
// contents (not the folder itself) with their relative paths, empty
// subfolders included. A name the code page (the receiver's, given) holds
// is stored in it without the UTF-8 flag, as older hosts write and read
// names; any other in UTF-8 with the flag.
// Files are deflated at `compressionLevel` (1 fastest … 9 smallest; 0
// stores everything); a file whose sample does not shrink (already
// compressed, random) is stored as it is. Both are read by every zip program.
Status createArchive(const QString &sourcePath, const QString &archivePath, const QByteArray &codePage = {},
                     int compressionLevel = 6);

// Whether deflating the file is worth it: false when a sample of it does not
// shrink by a few per cent (already compressed or random data).
bool worthDeflating(const QString &path);

// The rights of a received file or folder: 0644 / 0755 less the umask.
QFileDevice::Permissions permissionsFor(bool folder, bool executable);

// What an archive from another host may hold. A zip file states its sizes
// itself, so these are checked before anything is written and again while
// writing.
struct ArchiveLimits {
    qint64 maxExpandedBytes = qint64(8) << 30;
    qint64 maxExpansionRatio = 200;  // expanded size over archive size, above kRatioFloor
    qint64 maxEntries = 20000;
    qint64 maxPathDepth = 32;        // folders and name of one entry
    qint64 maxPathLength = 400;      // characters of one entry's relative path
    static constexpr qint64 kRatioFloor = 1 << 20; // small archives may compress well
};

struct ArchiveEntry {
    QString name;        // relative, "/"-separated, a folder without its trailing "/"
    bool folder = false;
    qint64 size = 0;     // as the archive declares it
    bool executable = false;
};

// An entry as a list names it (an archive's directory, a streamed
// folder's manifest): its name as given, folder or file, size, Unix mode.
struct EntryCandidate {
    QString raw;
    bool folder = false;
    qint64 size = 0;
    quint32 mode = 0;
};
// The rules every received entry list is held to (see inspectArchive);
// `packedSize` is what the entries arrived as, for the expansion ratio.
Result<QList<ArchiveEntry>> checkEntries(const QList<EntryCandidate> &candidates, qint64 packedSize,
                                         const ArchiveLimits &limits);

// Lists the entries of an archive and refuses it, before anything is
// written, when an entry would land outside its destination (absolute
// paths, drive letters, "..", empty or "." parts), is a link, appears
// twice or as both file and folder, or when the archive breaks a limit.
// Names without the UTF-8 flag that are not UTF-8 are read in `codePage`.
Result<QList<ArchiveEntry>> inspectArchive(const QString &archivePath, const ArchiveLimits &limits,
                                           const QByteArray &codePage = {});
// The same for an archive held in memory (fuzzing, tests).
Result<QList<ArchiveEntry>> inspectArchiveData(const QByteArray &archive, const ArchiveLimits &limits);

// Writes inspected entries below destination, which must exist: folders
// 0755 and files 0644 (less the umask); a file keeps its execute bits only
// when allowExecutable is set. An entry that holds more bytes than it
// declared is refused.
Status extractEntries(const QString &archivePath, const QList<ArchiveEntry> &entries, const QString &destination,
                      bool allowExecutable);

// inspectArchive with the default limits, then extractEntries into
// destination (created when missing). Existing files are overwritten.
Status extractArchive(const QString &archivePath, const QString &destination);

// Creates a folder and its missing parents with mode 0755 (less the umask);
// `created` receives the folders it made, outermost first.
bool makeFolders(const QString &path, QStringList *created = nullptr);

// The entry names of an archive, for tests and checks.
Result<QStringList> archiveEntries(const QString &archivePath);

} // namespace dc
