#pragma once

#include "platform/result.h"
#include "platform/ziparchive.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace dc {

// A folder streamed between two new hosts: the list of its entries, sent
// ahead of their contents, which follow one after another in this order.
// Folders first (so empty ones arrive too), then files, each sorted, links
// left out, as the archive of the same folder would hold them.
struct ManifestEntry {
    QString path; // relative, "/"-separated, as it is on this host
    // The name it travels under: as the wire's code page writes it (as an
    // archive of the folder would hold it), or `path` when empty.
    QString wireName;
    bool folder = false;
    qint64 size = 0;
    quint32 mode = 0644;
    QDateTime modified; // the sender's, to notice a change; not sent
};

class EntryManifest {
public:
    QList<ManifestEntry> entries;

    qint64 totalBytes() const;
    qsizetype fileCount() const;
    // One line per entry, "F|D <size> <octal mode> <path>", UTF-8.
    QByteArray encode() const;
    static Result<EntryManifest> decode(const QByteArray &bytes);
    // The entries under `root`; their names travel in `codePage` where it
    // can write them, as in an archive for older hosts, so a folder arrives
    // under the same names whichever way it went.
    static Result<EntryManifest> ofFolder(const QString &root, const QByteArray &codePage = {});
    // The entries as a receiver checks them (names, links, limits).
    QList<EntryCandidate> candidates() const;
    // Names these entries and their sizes and times: a changed folder gets
    // another token.
    QByteArray fingerprint() const;
    // Whether the files under `root` are still as listed.
    bool unchangedUnder(const QString &root) const;
};

// SHA-256 of a streamed folder as a whole: of its manifest and of each
// file's own SHA-256 in order, so that each side hashes every byte once.
QString folderDigest(const QByteArray &manifest, const QStringList &entryDigests);

} // namespace dc
