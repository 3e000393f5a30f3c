#include "transfer/admission.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/ipaddress.h"
#include "transfer/incominghandlers.h"
#include "transfer/wirecodec.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace dc {

namespace {

void refusal(const QString &prefix, const QString &peer, const QString &address, const QString &body,
             const QString &error = {})
{
    WriteLog(prefix + peer + QStringLiteral(" Registered IP=") + address + QStringLiteral("\r\nData: ") + body
             + QStringLiteral("\r\n") + error);
}

// A received name may not lead anywhere else.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !(name.size() >= 2 && name.at(1) == QLatin1Char(':'));
}

} // namespace

bool RegisterHost(TransferContext &ctx, const QString &body, const QString &peerAddress, QString &currentSenderId)
{
    const QStringList f = body.split(QLatin1Char(';'));
    const QString hostId = f.value(0);
    const QString hostName = f.value(1);
    const QString address = ctx.settings.SenderIPType == QLatin1String("P") ? f.value(2).trimmed() : peerAddress;
    if (f.size() < 4) {
        refusal(QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body,
                QStringLiteral("Subscript out of range"));
        return false;
    }
    if (!IsValidIP(address)) {
        refusal(QStringLiteral("RegisterHost: Invalid IP address, Remote IP="), peerAddress, address, body);
        return false;
    }
    const auto port = wire::parseWholeNumber(f.value(3));
    if (!port || *port < 0 || *port > 65535) {
        refusal(QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body, QStringLiteral("Type mismatch"));
        return false;
    }
    if (f.size() > 4 && f.at(4) != ctx.settings.CompanyID) {
        refusal(QStringLiteral("RegisterHost: Company ID Mismatched - Remote IP="), peerAddress, address, body);
        return false;
    }
    auto row = ctx.store.HostByID(hostId);
    if (!row) {
        refusal(QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body, row.error());
        return false;
    }
    if (!row->has_value()) {
        refusal(QStringLiteral("RegisterHost: Can Not Find Host - Remote IP="), peerAddress, address, body);
        return false;
    }
    if ((*row)->HostIP != address) {
        // A known host from a new address: the Host table learns it.
        if (Status s = ctx.store.RegisterHost(hostId, hostName, address, static_cast<int>(*port)); !s) {
            refusal(QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body, s.error());
            return false;
        }
        currentSenderId = hostId;
        return true;
    }
    auto found = ctx.store.FindHostID(address, static_cast<int>(*port));
    if (!found) {
        refusal(QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body, found.error());
        return false;
    }
    currentSenderId = *found;
    return true;
}

QString ExpandLocalPath(const TransferContext &ctx, const QString &path)
{
    const QString home = ctx.home;
    QString p = path;
    if (p.left(8).toUpper() == QLatin1String("APP.PATH")) {
        p.replace(QStringLiteral("APP.PATH"), home, Qt::CaseInsensitive);
        return QDir::cleanPath(wire::fromWirePath(p));
    }
    const QString updatePath = ctx.settings.ActiveHostUpdatePath;
    if (p.trimmed() == QLatin1String("."))
        p = updatePath;
    if (p.trimmed() == QLatin1String("."))
        return home;
    if (p.startsWith(QLatin1String(".\\")) || p.startsWith(QLatin1String("./"))) {
        const QString base = updatePath == QLatin1String(".") ? home : updatePath;
        p.replace(0, 1, base);
    } else {
        const qsizetype first = p.indexOf(QLatin1Char('%'));
        const qsizetype second = first < 0 ? -1 : p.indexOf(QLatin1Char('%'), first + 1);
        if (second > first) {
            const QString name = p.mid(first + 1, second - first - 1);
            p = p.left(first) + qEnvironmentVariable(name.toLocal8Bit().constData()) + p.mid(second + 1);
        }
    }
    const QString local = wire::fromWirePath(p);
    return local.isEmpty() ? local : QDir::cleanPath(local);
}

NewFileIn newFileInFor(const wire::ItemInfo &info, const QString &senderId, const QString &localPath)
{
    NewFileIn in;
    in.CollID = static_cast<int>(info.CollID);
    in.CollCount = static_cast<int>(info.CollCount);
    in.DataType = info.DataType;
    in.Actions = info.Actions;
    in.FileName = info.FileName;
    in.FileSize = info.FileSize;
    in.LocalPath = localPath;
    in.SenderID = senderId;
    in.SenderFileID = info.SenderFileID;
    in.SendTime = info.SendTime;
    in.Desc = info.Desc;
    return in;
}

QString temporaryFilePath(const TransferContext &ctx, qint64 fileId)
{
    return QDir(ctx.tempPath).filePath(QStringLiteral("FILEID%1").arg(fileId));
}

QString GetReadyToReceiveFileFromClient(TransferContext &ctx, const QString &body, const QString &currentSenderId,
                                        IncomingItem &item)
{
    auto fail = [](const QString &description) {
        WriteLog(QStringLiteral("GetReadyToReceiveFileFromClient:\r\n") + description);
        return QString();
    };
    auto info = wire::ItemInfo::parse(body);
    if (!info)
        return fail(info.error());
    const QString localPath = ExpandLocalPath(ctx, info->RemotePath);
    if (!ctx.roots.contains(localPath))
        return fail(QStringLiteral("the destination '%1' (%2) is outside the folders items may be placed in")
                        .arg(info->RemotePath, localPath));
    if (!isPlainName(info->FileName))
        return fail(QStringLiteral("the name '%1' is not a plain file or folder name").arg(info->FileName));
    if (!ctx.roots.contains(QDir(localPath).filePath(info->FileName)))
        return fail(QStringLiteral("the item '%1' would land outside the allowed folders").arg(info->FileName));

    NewFileIn in = newFileInFor(*info, currentSenderId, localPath);
    in.RemotePath = info->LocalPath;
    auto fileId = ctx.store.RegisterFileToReceive(in);
    if (!fileId)
        return fail(fileId.error());

    item.fileId = *fileId;
    item.fileSize = info->FileSize;
    item.desc = info->Desc;
    return QStringLiteral("%1;%2;%3").arg(info->SenderFileID).arg(*fileId).arg(wire::toWirePath(localPath));
}

bool CheckReceivedFile(TransferContext &ctx, IncomingHandlers &handlers, qint64 fileId, QString &answer)
{
    auto fail = [&](const QString &description) {
        WriteLog(QStringLiteral("CheckReceivedFile:\r\n") + description);
        return false;
    };
    auto row = ctx.store.FileIn(fileId);
    if (!row)
        return fail(row.error());
    if (!row->has_value())
        return fail(QStringLiteral("No current record: there is no received item %1").arg(fileId));
    FileInRow item = **row;
    const QString temp = temporaryFilePath(ctx, fileId);
    const QFileInfo tempInfo(temp);
    if (!tempInfo.isFile())
        return fail(QStringLiteral("File not found: %1").arg(temp));
    const QString destination = QDir(item.LocalPath).filePath(item.FileName);

    if (tempInfo.size() == item.FileSize) {
        if (!ctx.roots.contains(destination))
            return fail(QStringLiteral("the destination %1 is outside the allowed folders").arg(destination));
        if (Status placed = handlers.MoveRecievedFile(temp, destination, item.DataType); !placed)
            return fail(placed.error());
        item.ReceiptTime = ctx.clock.now();
        item.ReceiptTime = item.ReceiptTime.addMSecs(-item.ReceiptTime.time().msec());
        item.Status = InStatus::ReceivedSuccessfully;
        if (Status s = ctx.store.updateFileIn(item); !s)
            return fail(s.error());
        answer = QStringLiteral("%1;%2").arg(item.SenderFileID).arg(wire::formatDateTime(item.ReceiptTime));
        return true;
    }
    item.Status = InStatus::ReceivedWithError;
    if (Status s = ctx.store.updateFileIn(item); !s)
        return fail(s.error());
    answer = QString::number(item.SenderFileID);
    return false;
}

} // namespace dc
