#include "incoming/commandhandler.h"

#include "db/codes.h"
#include "db/settings.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/shelllaunch.h"
#include "transfer/admission.h"
#include "transfer/wirecodec.h"

#include <QDir>

#include <limits>

namespace dc {

LedgerCommands LedgerCommands::fromSettings(const Settings &s)
{
    LedgerCommands c;
    c.sendDataPrefix = s.SendDataLogin + QLatin1Char(';') + s.SendDataPassword + QStringLiteral(";hhqff;4;Avnvu;Adwul;Geii;Qldnn;");
    const QString recalc = s.RecalcLogin + QLatin1Char(';') + s.RecalcPassword
        + QStringLiteral(";nhwqy;4;Xttdd;Eooch;Luexm;Smrcs;;;false;false;;");
    c.recalcPersonPrefix = recalc;
    c.resendItemPrefix = recalc + QLatin1Char(';');
    return c;
}

QString commandName(const QString &fileName)
{
    const qsizetype bar = fileName.indexOf(QLatin1Char('|'));
    return bar < 0 ? fileName : fileName.left(bar);
}

QString commandArguments(const QString &fileName)
{
    const qsizetype bar = fileName.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return fileName;
    return fileName.mid(bar + 1).replace(QLatin1Char('|'), QLatin1Char(';'));
}

IncomingHandlers::CommandOutcome RunCommand(TransferContext &ctx, const LedgerCommands &ledger, const QString &body,
                                            const QString &senderId)
{
    IncomingHandlers::CommandOutcome outcome;
    auto fail = [&outcome](const QString &description) {
        WriteLog(QStringLiteral("RunCommand:\r\n") + description);
        outcome.success = false;
        return outcome;
    };
    auto info = wire::ItemInfo::parse(body);
    if (!info)
        return fail(info.error());
    // The numbers of a command are 32-bit; a larger one is malformed.
    for (const qint64 n : {info->SenderFileID, info->CollID, info->CollCount})
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            return fail(QStringLiteral("Overflow: %1 does not fit a 32-bit number").arg(n));

    const QString name = commandName(info->FileName);
    const QString arguments = commandArguments(info->FileName);
    QString prefix, keyword;
    bool known = true;
    if (name == QLatin1String("SEND_DATA"))
        prefix = ledger.sendDataPrefix;
    else if (name == QLatin1String("RECALC_PERSON"))
        prefix = ledger.recalcPersonPrefix;
    else if (name == QLatin1String("RESEND_ITEMTOSEND"))
        prefix = ledger.resendItemPrefix;
    else if (name == QLatin1String("GET_DATETIME"))
        keyword = QStringLiteral("SET_DATETIME");
    else if (name == QLatin1String("I_AM_AVAILABLE"))
        keyword = QStringLiteral("AVAILABLITY_CONFIRMED");
    else
        known = false;

    // A command sent again because its answer never reached the sender
    // (the connection broke after it was handled) is answered again as the
    // first time, not run a second time. A clock request is answered with
    // the time now, as often as it comes.
    if (name != QLatin1String("GET_DATETIME")) {
        auto held = ctx.store.receivedAlready(senderId, info->SenderFileID, info->FileName, info->FileSize,
                                              info->SendTime);
        if (!held) {
            outcome.success = false;
            if (!isLockFailure(held.code()))
                WriteLog(QStringLiteral("RunCommand:\r\n") + held.error());
            return outcome; // the sender asks again later
        }
        if (held->has_value()) {
            const FileInRow &row = **held;
            WriteLog(QStringLiteral("RunCommand: command %1 from %2 was handled before as %3; it is confirmed again")
                         .arg(info->SenderFileID)
                         .arg(senderId)
                         .arg(row.FileID),
                     true);
            outcome.fileId = row.FileID;
            if (known) {
                outcome.answer = QStringLiteral("%1;%2;%3")
                                     .arg(info->SenderFileID)
                                     .arg(wire::formatDateTime(row.ReceiptTime))
                                     .arg(row.FileID);
                if (!keyword.isEmpty())
                    outcome.answer += QLatin1Char(';') + keyword;
            }
            outcome.success = true;
            return outcome;
        }
    }

    // The command is registered as handled in one step: a registration
    // followed by a second write could leave a row without its status when
    // the second one fails (another program locking the database), and the
    // sender, told of the failure, sends the command again. The handling
    // time is therefore taken just before the launch, which does not wait
    // for the program. An unknown command gets no handling time either; its
    // receipt time is the moment it was handled all the same, rather than a
    // meaningless zero date.
    QDateTime handled = ctx.clock.now();
    handled = handled.addMSecs(-handled.time().msec());
    // A command keeps neither path.
    NewFileIn row = newFileInFor(*info, senderId, QString());
    row.Status = InStatus::ReceivedSuccessfully;
    row.ReceiptTime = handled;
    auto fileId = ctx.store.RegisterFileToReceive(row);
    if (!fileId && isLockFailure(fileId.code())) {
        // Told once by the store for as long as the lock lasts; the sender
        // sends the command again later.
        outcome.success = false;
        return outcome;
    }
    if (!fileId)
        return fail(fileId.error());
    outcome.fileId = *fileId;

    if (!prefix.isEmpty())
        ShellLaunch(QDir(ctx.settings.ProgramBinaryPath).filePath(ctx.settings.ProgramBinaryName), 0,
                    prefix + arguments, QString());
    if (known) {
        outcome.answer = QStringLiteral("%1;%2;%3").arg(info->SenderFileID).arg(wire::formatDateTime(handled)).arg(*fileId);
        if (!keyword.isEmpty())
            outcome.answer += QLatin1Char(';') + keyword;
    }
    outcome.success = true;
    return outcome;
}

} // namespace dc
