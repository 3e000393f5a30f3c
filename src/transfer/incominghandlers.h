#pragma once

#include "platform/result.h"

#include <QString>

namespace dc {

// What the receiving session hands on to the incoming side of the host:
// placing a received archive and running a received command. Implemented
// above this layer and given to the session when the host starts.
class IncomingHandlers {
public:
    virtual ~IncomingHandlers() = default;

    // Unpacks the archive in tempFile for the item whose destination is
    // `destination` (LocalPath/FileName) and deletes tempFile.
    virtual Status MoveRecievedFile(const QString &tempFile, const QString &destination, const QString &dataType) = 0;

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
