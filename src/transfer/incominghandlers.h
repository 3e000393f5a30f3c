#pragma once

#include "platform/result.h"
#include "platform/ziparchive.h"

#include <QString>

#include <optional>

namespace dc {

// One received archive, checked for its length, to be placed.
struct Placement {
    qint64 fileId = 0;
    QString tempFile;
    QString destination; // LocalPath/FileName
    QString dataType;
    bool programUpdatesTrusted = false; // the sender may replace the accounting program
    bool plainFile = false; // tempFile is the file itself (streamed by a new host), not an archive
    // A folder streamed entry by entry: tempFile is the folder its files
    // were staged in, and these are its checked entries.
    std::optional<QList<ArchiveEntry>> staged;
};

// What the receiving session hands on to the incoming side of the host:
// placing a received archive and running a received command. Implemented
// above this layer and given to the session when the host starts.
class IncomingHandlers {
public:
    virtual ~IncomingHandlers() = default;

    // Unpacks the received archive into the item's destination and deletes
    // the temporary file. Either everything is placed or nothing changes.
    virtual Status MoveRecievedFile(const Placement &placement) = 0;

    struct CommandOutcome {
        bool success = false;
        QString answer;
        qint64 fileId = 0; // the FileIn row it was registered as, 0 if none
    };
    // Registers and runs the command item announced by `body`.
    virtual CommandOutcome RunCommand(const QString &body, const QString &senderId) = 0;

    // A received item is ready for the accounting program.
    virtual void receivedItemReady() = 0;
};

} // namespace dc
