/*
 * Builds, serialises and checks the entry list of a folder streamed between hosts. ofFolder reads
 * the list from disk. encode and decode turn it into the line format sent ahead of the contents.
 * fingerprint and unchangedUnder later compare the list with the disk. folderDigest combines the
 * manifest bytes with per-file digests taken in stream order.
 */
#include "transfer/entrymanifest.h"

#include "platform/ansicodec.h"
#include "platform/childpath.h"
#include "platform/sha256.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace dc {

qint64 EntryManifest::totalBytes() const
{
    qint64 total = 0;
    for (const ManifestEntry &e : entries)
        total += e.folder ? 0 : e.size;
    return total;
}

qsizetype EntryManifest::fileCount() const
{
    return std::count_if(entries.begin(), entries.end(), [](const ManifestEntry &e) { return !e.folder; });
}

QByteArray EntryManifest::encode() const
{
    QByteArray out;
    // For example, a 1200-byte file with mode 0644 named "a b.txt" encodes as "F 1200 644 a
    // b.txt". A folder always shows size 0, and the mode is masked to its low twelve bits.
    // wireName is used when it is set.
    for (const ManifestEntry &e : entries)
        out += (e.folder ? "D " : "F ") + QByteArray::number(e.folder ? 0 : e.size) + ' '
            + QByteArray::number(e.mode & 07777u, 8) + ' ' + (e.wireName.isEmpty() ? e.path : e.wireName).toUtf8() + '\n';
    return out;
}

Result<EntryManifest> EntryManifest::decode(const QByteArray &bytes)
{
    using R = Result<EntryManifest>;
    EntryManifest manifest;
    // A missing final newline means the list was cut short. chopped(1) drops that newline so split
    // yields no empty trailing line, while an empty line inside the list fails because c is then
    // not positive.
    if (bytes.isEmpty() || !bytes.endsWith('\n'))
        return R::failure(QStringLiteral("the list of entries is cut short"));
    for (const QByteArray &line : bytes.chopped(1).split('\n')) {
        // The name may hold spaces: only the first three fields are split.
        const qsizetype a = line.indexOf(' ');
        const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
        const qsizetype c = b < 0 ? -1 : line.indexOf(' ', b + 1);
        bool sizeOk = false, modeOk = false;
        ManifestEntry e;
        // c is positive only when all three separating spaces were found.
        if (c > 0) {
            e.folder = line.left(a) == "D";
            e.size = line.mid(a + 1, b - a - 1).toLongLong(&sizeOk);
            e.mode = line.mid(b + 1, c - b - 1).toUInt(&modeOk, 8);
            e.path = QString::fromUtf8(line.mid(c + 1));
        }
        // Rejects a type other than D or F, an unparsable or negative size, a bad octal mode, an
        // empty name, and a folder with a nonzero size.
        if (c <= 0 || (line.left(a) != "D" && line.left(a) != "F") || !sizeOk || e.size < 0 || !modeOk
            || e.path.isEmpty() || (e.folder && e.size != 0))
            return R::failure(QStringLiteral("the list of entries has a line that cannot be read: '%1'")
                                  .arg(QString::fromUtf8(line.left(80))));
        manifest.entries.append(e);
    }
    return manifest;
}

namespace {

quint32 modeOf(const QFileInfo &info)
{
    const QFileDevice::Permissions p = info.permissions();
    quint32 mode = 0;
    if (p & QFileDevice::ReadOwner) mode |= 0400;
    if (p & QFileDevice::WriteOwner) mode |= 0200;
    if (p & QFileDevice::ExeOwner) mode |= 0100;
    if (p & QFileDevice::ReadGroup) mode |= 040;
    if (p & QFileDevice::WriteGroup) mode |= 020;
    if (p & QFileDevice::ExeGroup) mode |= 010;
    if (p & QFileDevice::ReadOther) mode |= 04;
    if (p & QFileDevice::WriteOther) mode |= 02;
    if (p & QFileDevice::ExeOther) mode |= 01;
    return mode;
}

} // namespace

Result<EntryManifest> EntryManifest::ofFolder(const QString &root, const QByteArray &codePage)
{
    if (!QFileInfo(root).isDir())
        return Result<EntryManifest>::failure(QStringLiteral("%1 does not exist").arg(root));
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QList<ManifestEntry> folders, files;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links are skipped, whether they point to files or to folders.
        if (info.isSymLink())
            continue; // links are not carried
        ManifestEntry e;
        e.path = base.relativeFilePath(info.filePath());
        // wireName is set only when the name can be encoded in the code page; otherwise it stays
        // empty and encode() sends path.
        if (!codePage.isEmpty())
            if (const auto bytes = ansiEncode(e.path, codePage.constData()))
                e.wireName = ansiDecode(*bytes, codePage.constData());
        e.folder = info.isDir();
        e.size = e.folder ? 0 : info.size();
        e.mode = modeOf(info);
        e.modified = info.lastModified();
        (e.folder ? folders : files).append(e);
    }
    // Sorts by QString's operator<, which compares UTF-16 code units.
    auto byPath = [](const ManifestEntry &a, const ManifestEntry &b) { return a.path < b.path; };
    std::sort(folders.begin(), folders.end(), byPath);
    std::sort(files.begin(), files.end(), byPath);
    EntryManifest manifest;
    // Folders come before files, so a receiver can create every folder, empty ones included,
    // before any file arrives.
    manifest.entries = folders + files;
    return manifest;
}

QList<EntryCandidate> EntryManifest::candidates() const
{
    QList<EntryCandidate> out;
    out.reserve(entries.size());
    for (const ManifestEntry &e : entries)
        out.append({e.path, e.folder, e.size, e.mode});
    return out;
}

QByteArray EntryManifest::fingerprint() const
{
    Sha256 hash;
    hash.add(encode());
    for (const ManifestEntry &e : entries)
        hash.add(QByteArray::number(e.modified.toMSecsSinceEpoch()));
    return hash.hex().toLatin1();
}

bool EntryManifest::unchangedUnder(const QString &root) const
{
    for (const ManifestEntry &e : entries) {
        if (e.folder)
            continue;
        const QFileInfo info(childPath(root, e.path));
        // Folders are not checked. A missing file, or one with a different size or time, makes the
        // result false.
        if (!info.isFile() || info.size() != e.size || info.lastModified() != e.modified)
            return false;
    }
    return true;
}

QString folderDigest(const QByteArray &manifest, const QStringList &entryDigests)
{
    Sha256 hash;
    hash.add(manifest);
    for (const QString &d : entryDigests)
        hash.add(d.toLatin1());
    return hash.hex();
}

} // namespace dc
