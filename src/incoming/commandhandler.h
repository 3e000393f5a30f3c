#pragma once

#include "transfer/incominghandlers.h"
#include "transfer/transfercontext.h"

#include <QString>

namespace dc {

// The parameter strings the accounting program is started with. The first
// two fields of each are a user name and a password for that program.
struct LedgerCommands {
    QString sendDataPrefix = QStringLiteral("iqrj;dbxi;hhqff;4;Avnvu;Adwul;Geii;Qldnn;");
    QString recalcPersonPrefix = QStringLiteral("culj;hfig;nhwqy;4;Xttdd;Eooch;Luexm;Smrcs;;;false;false;;");
    QString resendItemPrefix = QStringLiteral("culj;hfig;nhwqy;4;Xttdd;Eooch;Luexm;Smrcs;;;false;false;;;");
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
