#pragma once

#include "platform/result.h"

#include <QString>
#include <QStringList>

class QFileDevice;

namespace dc {

// Flushes Qt's buffer and asks the system to put the file's data on the
// disk (fdatasync), so that a checkpoint reported to a peer survives a
// crash or a power cut. False when either step fails.
bool syncData(QFileDevice &file);

// Puts the file at `path` on the disk: its data and what is needed to read
// it back (its size). The system's reason when it cannot.
Status syncFile(const QString &path);
// Puts a folder's entries on the disk: a name created, renamed into or
// out of it survives a power cut only once its folder is synced.
Status syncFolder(const QString &path);

// What one change made on the disk, to be made durable in one go before it
// is reported: each file once, then each folder once (files first, so a
// name never survives without its data).
class DurableChanges {
public:
    void addFile(const QString &path);
    void addFolder(const QString &path);
    // The file and the folder that holds its name.
    void addFileAndFolder(const QString &path);
    // The first failure, naming the path and the system's reason.
    Status sync() const;

private:
    QStringList m_files;
    QStringList m_folders;
};

} // namespace dc
