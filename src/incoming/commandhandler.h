#pragma once

#include "transfer/incominghandlers.h"
#include "transfer/transfercontext.h"

#include <QString>

namespace dc {

struct Settings;

// The parameter strings the accounting program is started with. The first
// two fields of each are the login for that program, taken from the
// settings; the parameters are never logged.
struct LedgerCommands {
    QString sendDataPrefix;
    QString recalcPersonPrefix;
    QString resendItemPrefix;

    static LedgerCommands fromSettings(const Settings &settings);
};

// The command name is FileName up to the first "|"; the arguments are the
// rest with every further "|" as ";" (or the whole name when it has none).
QString commandName(const QString &fileName);
QString commandArguments(const QString &fileName);

// Registers a received command item under `senderId`, runs it and builds
// the answer "SenderFileID;time;FileID[;keyword]".
IncomingHandlers::CommandOutcome RunCommand(TransferContext &ctx, const LedgerCommands &ledger,
                                            const QString &body, const QString &senderId);

} // namespace dc
