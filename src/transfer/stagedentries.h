#pragma once

#include "platform/result.h"
#include "transfer/entrymanifest.h"

#include <QByteArrayView>
#include <QFile>
#include <QList>
#include <QString>

namespace dc {

class BackgroundSha256;

// A streamed folder as it arrives: its files under a folder of the
// receiver's own, written one after another as the stream goes on, in the
// manifest's order. The stream's offsets map onto the files, so a
// checkpoint, a resume and the read-back hash work as for a single file.
class StagedEntries {
public:
    StagedEntries(QString folder, const EntryManifest &manifest);

    const QString &folder() const { return m_folder; }
    qint64 totalBytes() const { return m_total; }
    // Starts over: the folder holds the manifest's folders and empty files.
    Status start();
    // Continues at `offset`: the files before it as they are, the one
    // holding it cut there, the rest emptied. Fails when the folder does not
    // hold what the offset says.
    Status continueAt(qint64 offset);
    Status write(QByteArrayView bytes);
    // Makes the listed folders and the empty files, which no data brings;
    // call once the whole folder has arrived and was found intact.
    Status complete();
    bool flush();
    void close();
    // Hands [from, to) to `hasher` file by file, marking each file's end, so
    // the hasher ends with one digest per file; with `sync`, each file's
    // range is put on the disk first. Call with consecutive ranges from 0.
    void hashRange(BackgroundSha256 &hasher, qint64 from, qint64 to, bool sync);

private:
    struct File {
        QString path;
        qint64 start = 0;
        qint64 size = 0;
    };
    Status openFor(qint64 offset);

    QString m_folder;
    QStringList m_folders;
    QList<File> m_files;
    qint64 m_total = 0;
    qint64 m_position = 0;
    qsizetype m_current = -1; // the file m_out holds
    QFile m_out;
    qsizetype m_hashNext = 0; // the first file whose end is not marked yet
};

} // namespace dc
