/*
 * Builds and unpacks zip archives with libzip. createArchive walks a file or a folder, stores each
 * entry name in the given code page or in UTF-8, and deflates only files whose sample shrinks.
 * Reading takes two steps: inspectArchive or inspectArchiveData collects every entry's name, size
 * and Unix mode, and checkEntries refuses names that leave the destination, links, duplicates,
 * clashes between file and folder, and anything over the ArchiveLimits. extractEntries then writes
 * exactly those checked entries, by index, under the destination, with permissions from
 * permissionsFor; extractArchive chains both with default limits and without executable bits.
 */
#include "platform/ziparchive.h"
#include "platform/childpath.h"

#include "platform/ansicodec.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QByteArray>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <zip.h>

#include <algorithm>
#include <memory>

namespace dc {

namespace {

QString zipErrorText(zip_t *archive)
{
    return QString::fromLocal8Bit(zip_strerror(archive));
}

// zip_open reports failure only as a code; this turns the code into libzip's message and frees the
// temporary error record.
QString openErrorText(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

// Frees an archive without writing it, so every early return leaves no file behind from an
// unclosed handle.
struct Discard {
    void operator()(zip_t *z) const { zip_discard(z); }
};

// An entry name as the receiver will read it: in its code page without the
// UTF-8 flag when the code page holds every character (older hosts read
// nothing else), otherwise UTF-8 with the flag.
struct StoredName {
    QByteArray bytes;
    zip_flags_t encoding;
};

StoredName storedName(const QString &name, const QByteArray &codePage)
{
    // An empty code page, or one that ansiEncode cannot map the name into, falls back to UTF-8
    // with the flag.
    if (!codePage.isEmpty())
        if (const auto bytes = ansiEncode(name, codePage.constData()))
            return {*bytes, ZIP_FL_ENC_CP437}; // stored as they are, without the flag
    return {name.toUtf8(), ZIP_FL_ENC_UTF_8};
}

// The name of an entry: UTF-8 when the archive says so (or the bytes are
// UTF-8), else the code page older hosts write in.
QString entryNameOf(zip_t *archive, zip_uint64_t index, const QByteArray &codePage)
{
    const char *raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw)
        return {};
    const QByteArray bytes(raw);
    const char *strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    const bool flagged = strict && QByteArray(strict) == bytes; // no conversion: UTF-8 by flag, or ASCII
    if (flagged)
        return QString::fromUtf8(bytes);
    // Unflagged bytes that decode as UTF-8 without error are taken as UTF-8 before any code page
    // is tried.
    auto utf8 = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString asUtf8 = utf8.decode(bytes);
    if (!utf8.hasError())
        return asUtf8;
    // Only a code page that ansiDecode knows is used; otherwise libzip's CP437 conversion is the
    // last resort.
    if (!codePage.isEmpty() && isKnownCodePage(codePage.constData()))
        return ansiDecode(bytes, codePage.constData());
    return QString::fromUtf8(strict ? strict : raw); // CP437, as the zip format has it
}

} // namespace

// Whether deflating `path` is worth it: a sample that does not shrink by a
// few per cent (already compressed or random data) is not.
bool worthDeflating(const QString &path)
{
    // An unreadable file, or one under 512 bytes, counts as worth deflating. Example: a sample of
    // 100000 bytes must compress at level 1 to under 97000 bytes, including qCompress's own size
    // header.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QByteArray sample = file.read(256 * 1024);
    if (sample.size() < 512)
        return true;
    return qCompress(sample, 1).size() < sample.size() * 97 / 100;
}

namespace {

Status addFile(zip_t *archive, const QString &path, const QString &entryName, const QByteArray &codePage,
               int compressionLevel)
{
    const QByteArray native = QFile::encodeName(path);
    zip_source_t *source = zip_source_file(archive, native.constData(), 0, -1);
    if (!source)
        return Status::failure(QStringLiteral("cannot read %1: %2").arg(path, zipErrorText(archive)));
    const StoredName name = storedName(entryName, codePage);
    // ZIP_FL_OVERWRITE replaces an entry of the same stored name instead of failing.
    const zip_int64_t index = zip_file_add(archive, name.bytes.constData(), source, name.encoding | ZIP_FL_OVERWRITE);
    // On success zip_file_add owns the source; only on failure must it be freed here.
    if (index < 0) {
        zip_source_free(source);
        return Status::failure(QStringLiteral("cannot add %1: %2").arg(entryName, zipErrorText(archive)));
    }
    // Level 0 or below stores every file; any positive level is clamped to deflate's 1 to 9, so 12
    // becomes 9.
    const bool deflate = compressionLevel > 0 && worthDeflating(path);
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 deflate ? static_cast<zip_uint32_t>(std::clamp(compressionLevel, 1, 9)) : 0)
        < 0)
        return Status::failure(QStringLiteral("cannot add %1: %2").arg(entryName, zipErrorText(archive)));
    return {};
}

// The entry's relative path with "/" separators, or empty when it would
// not stay inside the destination.
QString safeEntryPath(const QString &raw)
{
    QString name = raw;
    // Backslashes count as separators, so a name written with Windows separators is checked the
    // same way.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return {};
    // A drive letter such as C:x is refused like an absolute path.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return {};
    // One trailing slash marks a folder and is dropped; any empty part that is left, as in a//b or
    // a//, refuses the name.
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return {};
        // Control characters, tab and newline among them, are refused in every part.
        for (const QChar ch : part)
            if (ch.unicode() < 0x20 || ch.unicode() == 0x7f)
                return {};
    }
    return name;
}

// Permission bits sit in the upper 16 bits of the external attributes only for entries made on
// Unix; for any other entry 0 comes back, which means no executable bit and no link type.
zip_uint32_t unixMode(zip_t *archive, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) < 0 || opsys != ZIP_OPSYS_UNIX)
        return 0;
    return attributes >> 16;
}

#ifdef Q_OS_UNIX
// umask() can only be read by setting it, so it is set to 0 and put back at once.
mode_t currentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
#endif

} // namespace

Result<QList<ArchiveEntry>> checkEntries(const QList<EntryCandidate> &candidates, qint64 packedSize,
                                         const ArchiveLimits &limits)
{
    using R = Result<QList<ArchiveEntry>>;
    if (candidates.size() > limits.maxEntries)
        return R::failure(QStringLiteral("the archive has %1 entries, more than the %2 allowed")
                              .arg(candidates.size())
                              .arg(limits.maxEntries));
    QList<ArchiveEntry> entries;
    entries.reserve(candidates.size());
    QHash<QString, bool> seen; // lower-cased path -> is a folder
    qint64 total = 0;
    for (const EntryCandidate &candidate : candidates) {
        const QString &raw = candidate.raw;
        const QString name = safeEntryPath(raw);
        if (name.isEmpty())
            return R::failure(QStringLiteral("the archive entry '%1' points outside the destination").arg(raw));
        // Length and depth are checked on the cleaned name; the error quotes only the first 80
        // characters of the raw name.
        if (name.size() > limits.maxPathLength)
            return R::failure(QStringLiteral("the archive entry '%1' is longer than %2 characters").arg(raw.left(80)).arg(limits.maxPathLength));
        const QStringList parts = name.split(QLatin1Char('/'));
        if (parts.size() > limits.maxPathDepth)
            return R::failure(QStringLiteral("the archive entry '%1' lies deeper than %2 folders").arg(raw.left(80)).arg(limits.maxPathDepth));
        // 0170000 masks the file-type bits of the Unix mode, and 0120000 there means a symbolic
        // link.
        if ((candidate.mode & 0170000u) == 0120000u)
            return R::failure(QStringLiteral("the archive entry '%1' is a link").arg(raw));
        if (candidate.size < 0)
            return R::failure(QStringLiteral("the archive entry '%1' cannot be read").arg(raw));
        ArchiveEntry entry;
        entry.name = name;
        entry.folder = candidate.folder;
        // Folders count as empty, whatever size the candidate gives.
        entry.size = entry.folder ? 0 : candidate.size;
        entry.executable = !entry.folder && (candidate.mode & 0111u) != 0;
        // Comparing with the room left, instead of adding first, keeps the sum from overflowing:
        // with a limit of 100 and 60 already counted, an entry of 50 fails because 50 > 40.
        if (entry.size > limits.maxExpandedBytes - total)
            return R::failure(QStringLiteral("the archive expands to more than %1 bytes").arg(limits.maxExpandedBytes));
        total += entry.size;
        // A name that appears twice, or as a file and as a folder, would
        // silently replace what an earlier entry wrote.
        const QString key = name.toLower();
        // Keys are lower-cased, so names that differ only in case clash. A folder may repeat a
        // folder, including one marked earlier as the parent of a deeper path; any other repeat
        // fails.
        if (auto it = seen.constFind(key); it != seen.constEnd() && !(it.value() && entry.folder))
            return R::failure(QStringLiteral("the archive holds '%1' more than once").arg(raw));
        seen.insert(key, entry.folder);
        // Marks each ancestor as a folder, walking up until one is already known as a folder; one
        // already known as a file is a clash. Example: a file x followed by x/y fails at x, and
        // after a/b/c an entry a/b/d stops at a/b.
        QString parent = key;
        while (true) {
            const qsizetype slash = parent.lastIndexOf(QLatin1Char('/'));
            if (slash < 0)
                break;
            parent.truncate(slash);
            auto it = seen.find(parent);
            if (it == seen.end())
                seen.insert(parent, true);
            else if (!it.value())
                return R::failure(QStringLiteral("the archive holds '%1' both as a file and as a folder").arg(parent));
            else
                break;
        }
        entries << entry;
    }
    // The ratio counts only once the total passes kRatioFloor, and a packed size of 0 is taken as
    // 1. Example: 10 MB packed and 2 GB expanded gives 200 by integer division.
    if (total > ArchiveLimits::kRatioFloor && total / std::max<qint64>(packedSize, 1) > limits.maxExpansionRatio)
        return R::failure(QStringLiteral("the archive of %1 bytes expands to %2 bytes, more than %3 times its size")
                              .arg(packedSize)
                              .arg(total)
                              .arg(limits.maxExpansionRatio));
    return entries;
}


// Starts from 0755 for folders and executables and 0644 otherwise, removes the process umask on
// Unix, and maps the octal digits onto Qt's flags. Example: umask 022 leaves both unchanged, and
// umask 077 gives 0700 and 0600.
QFileDevice::Permissions permissionsFor(bool folder, bool executable)
{
    unsigned mode = (folder || executable) ? 0755u : 0644u;
#ifdef Q_OS_UNIX
    mode &= ~static_cast<unsigned>(currentUmask());
#endif
    QFileDevice::Permissions p;
    const QFileDevice::Permission owner[] = {QFileDevice::ExeOwner, QFileDevice::WriteOwner, QFileDevice::ReadOwner};
    const QFileDevice::Permission group[] = {QFileDevice::ExeGroup, QFileDevice::WriteGroup, QFileDevice::ReadGroup};
    const QFileDevice::Permission other[] = {QFileDevice::ExeOther, QFileDevice::WriteOther, QFileDevice::ReadOther};
    // In each octal digit, bit 0 is execute, bit 1 write and bit 2 read.
    for (int bit = 0; bit < 3; ++bit) {
        if (mode & (0100u << bit))
            p |= owner[bit];
        if (mode & (010u << bit))
            p |= group[bit];
        if (mode & (01u << bit))
            p |= other[bit];
    }
    return p;
}

namespace {

Result<QList<ArchiveEntry>> inspect(zip_t *archive, qint64 archiveSize, const ArchiveLimits &limits,
                                    const QByteArray &codePage)
{
    using R = Result<QList<ArchiveEntry>>;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        return R::failure(QStringLiteral("the archive's directory cannot be read"));
    // The count is checked before any name is read, so a huge directory is refused at once;
    // checkEntries checks it again for its direct callers.
    if (count > limits.maxEntries)
        return R::failure(QStringLiteral("the archive has %1 entries, more than the %2 allowed").arg(count).arg(limits.maxEntries));
    QList<EntryCandidate> candidates;
    candidates.reserve(static_cast<qsizetype>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const QString raw = entryNameOf(archive, index, codePage);
        if (raw.isEmpty())
            return R::failure(QStringLiteral("the name of entry %1 cannot be read").arg(i));
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry without a known size is refused, since that size caps the later extraction.
        if (zip_stat_index(archive, index, 0, &st) < 0 || !(st.valid & ZIP_STAT_SIZE))
            return R::failure(QStringLiteral("the archive entry '%1' cannot be read").arg(raw));
        // Folders are recognised only by a trailing slash or backslash; sizes above 2^62 are
        // clamped so that they fit in a qint64.
        const bool folder = raw.endsWith(QLatin1Char('/')) || raw.endsWith(QLatin1Char('\\'));
        candidates.append({raw, folder, folder ? 0 : static_cast<qint64>(std::min<zip_uint64_t>(st.size, zip_uint64_t(1) << 62)),
                           unixMode(archive, index)});
    }
    return checkEntries(candidates, archiveSize, limits);
}

} // namespace

Status createArchive(const QString &sourcePath, const QString &archivePath, const QByteArray &codePage,
                     int compressionLevel)
{
    const QFileInfo source(sourcePath);
    if (!source.exists())
        return Status::failure(QStringLiteral("%1 does not exist").arg(sourcePath));
    // An existing archive is removed first, so the existence check after zip_close sees only what
    // this call wrote.
    QFile::remove(archivePath);
    int code = 0;
    std::unique_ptr<zip_t, Discard> archive(
        zip_open(QFile::encodeName(archivePath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!archive)
        return Status::failure(QStringLiteral("cannot create %1: %2").arg(archivePath, openErrorText(code)));

    if (source.isDir()) {
        const QDir root(sourcePath);
        // Hidden and system entries are included; links are skipped below.
        QDirIterator it(sourcePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        QStringList dirs, files;
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            const QString relative = root.relativeFilePath(info.filePath());
            if (info.isSymLink())
                continue; // links are not carried
            if (info.isDir())
                dirs << relative;
            else
                files << relative;
        }
        // Sorted so that the same tree gives the same entry order; every folder is added before
        // any file.
        dirs.sort();
        files.sort();
        for (const QString &d : dirs)
            if (const StoredName name = storedName(d, codePage); zip_dir_add(archive.get(), name.bytes.constData(), name.encoding) < 0)
                return Status::failure(QStringLiteral("cannot add folder %1: %2").arg(d, zipErrorText(archive.get())));
        for (const QString &f : files)
            if (Status s = addFile(archive.get(), root.filePath(f), f, codePage, compressionLevel); !s)
                return s;
    } else {
        // A single file is stored under its own name, with no folders.
        if (Status s = addFile(archive.get(), sourcePath, source.fileName(), codePage, compressionLevel); !s)
            return s;
    }
    // zip_close writes the archive and frees the handle on success, so release() keeps the deleter
    // from freeing it again; on failure the handle is still owned and discarded.
    if (zip_close(archive.get()) < 0)
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(archivePath, zipErrorText(archive.get())));
    archive.release();
    // libzip writes no file for an archive without entries; an empty
    // folder still travels as a valid, empty archive.
    if (!QFileInfo::exists(archivePath)) {
        QFile empty(archivePath);
        if (!empty.open(QIODevice::WriteOnly))
            return Status::failure(QStringLiteral("cannot write %1").arg(archivePath));
        static const char kEmptyZip[22] = {'P', 'K', 5, 6};
        empty.write(kEmptyZip, sizeof kEmptyZip);
    }
    return {};
}

// Lists names without limits or checks, decoded with no code page.
Result<QStringList> archiveEntries(const QString &archivePath)
{
    int code = 0;
    std::unique_ptr<zip_t, Discard> archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return Result<QStringList>::failure(QStringLiteral("cannot open %1: %2").arg(archivePath, openErrorText(code)));
    QStringList names;
    // A negative count (an unreadable directory) leaves the list empty instead of failing.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i)
        names << entryNameOf(archive.get(), static_cast<zip_uint64_t>(i), {});
    return names;
}

Result<QList<ArchiveEntry>> inspectArchive(const QString &archivePath, const ArchiveLimits &limits,
                                           const QByteArray &codePage)
{
    int code = 0;
    std::unique_ptr<zip_t, Discard> archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return Result<QList<ArchiveEntry>>::failure(
            QStringLiteral("cannot open %1: %2").arg(archivePath, openErrorText(code)));
    // The file's size on disk is the packed size for the expansion ratio.
    return inspect(archive.get(), QFileInfo(archivePath).size(), limits, codePage);
}

Result<QList<ArchiveEntry>> inspectArchiveData(const QByteArray &data, const ArchiveLimits &limits)
{
    zip_error_t error;
    zip_error_init(&error);
    // The buffer is not copied, so data must stay alive and unchanged while the archive is open;
    // here it is only used within this call.
    zip_source_t *source = zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return Result<QList<ArchiveEntry>>::failure(QStringLiteral("cannot read the archive"));
    }
    std::unique_ptr<zip_t, Discard> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // When zip_open_from_source fails, the source is still this function's to free; on success
        // the archive owns it.
        zip_source_free(source);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        return Result<QList<ArchiveEntry>>::failure(QStringLiteral("cannot open the archive: %1").arg(text));
    }
    zip_error_fini(&error);
    return inspect(archive.get(), data.size(), limits, {});
}

// Creates missing folders from the top down by recursing on the parent first, each with
// permissionsFor(true, false), and appends each folder it made to created in that order. A root
// whose parent is itself, with no folder found, fails. A mkdir that fails while the folder exists
// anyway still counts as made.
bool makeFolders(const QString &path, QStringList *created)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty())
        return false;
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent == clean || !makeFolders(parent, created))
        return false;
    if (!QDir().mkdir(clean, permissionsFor(true, false)) && !QFileInfo(clean).isDir())
        return false;
    if (created)
        created->append(clean);
    return true;
}

Status extractEntries(const QString &archivePath, const QList<ArchiveEntry> &entries, const QString &destination,
                      bool allowExecutable)
{
    int code = 0;
    std::unique_ptr<zip_t, Discard> archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return Status::failure(QStringLiteral("cannot open %1: %2").arg(archivePath, openErrorText(code)));
    // Entries are opened by index i, so the archive must still hold as many entries as the checked
    // list; otherwise it is refused.
    if (zip_get_num_entries(archive.get(), 0) != entries.size())
        return Status::failure(QStringLiteral("%1 changed since it was checked").arg(archivePath));
    // One 64 KiB buffer serves every entry.
    QByteArray buffer(65536, Qt::Uninitialized);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ArchiveEntry &entry = entries.at(i);
        const QString target = childPath(destination, entry.name);
        if (entry.folder) {
            if (!makeFolders(target))
                return Status::failure(QStringLiteral("cannot create %1").arg(target));
            continue;
        }
        if (!makeFolders(QFileInfo(target).path()))
            return Status::failure(QStringLiteral("cannot create %1").arg(QFileInfo(target).path()));
        zip_file_t *file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (!file)
            return Status::failure(QStringLiteral("cannot read %1: %2").arg(entry.name, zipErrorText(archive.get())));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            zip_fclose(file);
            return Status::failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        }
        qint64 written = 0;
        zip_int64_t n = 0;
        bool tooLong = false, writeFailed = false;
        // Bytes beyond the declared size stop the copy before they are written, so an entry cannot
        // write more than checkEntries counted against the limits.
        while ((n = zip_fread(file, buffer.data(), static_cast<zip_uint64_t>(buffer.size()))) > 0) {
            written += n;
            if (written > entry.size) {
                tooLong = true;
                break;
            }
            if (out.write(buffer.constData(), n) != n) {
                writeFailed = true;
                break;
            }
        }
        // Both handles are closed before any report, so no error path leaves one open; a negative
        // n after the loop means a read error.
        zip_fclose(file);
        out.close();
        if (tooLong)
            return Status::failure(QStringLiteral("the archive entry %1 holds more than it declares").arg(entry.name));
        if (writeFailed || out.error() != QFileDevice::NoError)
            return Status::failure(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        if (n < 0)
            return Status::failure(QStringLiteral("cannot read %1 from the archive: %2").arg(entry.name, zipErrorText(archive.get())));
        // Set after the content is written; executable bits only when the caller allows them and
        // the entry had them.
        QFile::setPermissions(target, permissionsFor(false, allowExecutable && entry.executable));
    }
    return {};
}

Status extractArchive(const QString &archivePath, const QString &destination)
{
    // Default limits and no code page; the destination is only created, and nothing is written,
    // after the whole archive has passed the checks.
    auto entries = inspectArchive(archivePath, ArchiveLimits());
    if (!entries)
        return Status::failureOf(entries);
    if (!makeFolders(destination))
        return Status::failure(QStringLiteral("cannot create %1").arg(destination));
    return extractEntries(archivePath, *entries, destination, false);
}

} // namespace dc
