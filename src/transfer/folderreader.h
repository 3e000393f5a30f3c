#pragma once

#include "transfer/entrymanifest.h"

#include <QFile>
#include <QIODevice>
#include <QStringList>

#include <memory>

namespace dc {

class Sha256;

// The files of a streamed folder read as one stream, in the manifest's
// order, each file's SHA-256 taken as it goes by. A file that turns out
// shorter than listed, or cannot be read, ends the stream early (the
// sender then says the data changed); one that grew is read only up to its
// listed size.
class FolderReader : public QIODevice {
public:
    FolderReader(QString root, EntryManifest manifest);
    ~FolderReader() override;

    bool isSequential() const override { return true; }
    qint64 size() const override { return m_total; }
    bool failed() const { return m_failed; }
    // Each file's SHA-256 in order, once finishEntries() has taken the
    // empty files at the end too.
    const QStringList &entryDigests() const { return m_digests; }
    // After the last byte: the files left must all be empty, else the
    // stream failed (it ended before its listed end).
    void finishEntries();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool startNext(); // opens the next file (empty ones are done at once)

    QString m_root;
    QList<ManifestEntry> m_files;
    qint64 m_total = 0;
    qsizetype m_index = -1; // the file being read
    qint64 m_left = 0;      // of its listed size
    QFile m_file;
    std::unique_ptr<Sha256> m_hash;
    QStringList m_digests;
    bool m_failed = false;
};

} // namespace dc
