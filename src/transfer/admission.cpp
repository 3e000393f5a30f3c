/*
 * Handles the receiving side of a transfer. RegisterHost admits an introduced sender and picks the
 * host id its items go under. GetReadyToReceiveFileFromClient registers each announced item once
 * its size, destination, name and disk space pass, and CheckReceivedFile places what arrived and
 * settles the item's row. Destinations go through mapForeignDestination and ExpandLocalPath and
 * are then judged by the context's roots. Everything shares the TransferContext: its store for
 * host and item rows, settings for limits and paths, and peerLog and clock for refusals. Received
 * data waits under temporaryFilePath or stagedEntriesPath, named from the row id registration
 * returned, until CheckReceivedFile compares its size.
 */
#include "transfer/admission.h"
#include "platform/childpath.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/ipaddress.h"
#include "transfer/incominghandlers.h"
#include "transfer/peerlog.h"
#include "transfer/wirecodec.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

#include <algorithm>

namespace dc {

namespace {

// Writes one peer-log record per refused introduction. The record is keyed by the raw peer
// address; its text holds the address actually checked (declared or connection) and the body, both
// passed through peerText, with the error appended last.
void refusal(TransferContext &ctx, const QString &prefix, const QString &peer, const QString &address,
             const QString &body, const QString &error = {})
{
    ctx.peerLog.write(ctx.clock.now(), peer, prefix,
                      prefix + peer + QStringLiteral(" Registered IP=") + peerText(address, 64)
                          + QStringLiteral("\r\nData: ") + peerText(body) + QStringLiteral("\r\n") + error);
}

// A received name may not lead anywhere else.
bool isPlainName(const QString &name)
{
    // Refuses empty, "." and "..", either separator, a drive prefix such as "C:" in the first two
    // characters, and control characters below 0x20 or 0x7f. The name can then only be one entry
    // placed directly in the destination.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && !(name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        && std::none_of(name.cbegin(), name.cend(), [](QChar ch) { return ch.unicode() < 0x20 || ch.unicode() == 0x7f; });
}

} // namespace

bool RegisterHost(TransferContext &ctx, const QString &body, const QString &peerAddress, QString &currentSenderId,
                  bool keyProven)
{
    // Missing fields read as empty through value(), so the id and address can be taken before the
    // field count is checked.
    const QStringList f = body.split(QLatin1Char(';'));
    const QString hostId = f.value(0);
    const QString hostName = f.value(1);
    // Whether the claimed host is one that only a key can prove: it has one
    // on record or spoke securely before. Such a host is never moved by what
    // a peer declares, only by where its proven connection comes from.
    bool claimedKeyed = keyProven;
    // Without a proven key, a host counts as keyed when its stored key row has a fingerprint or
    // the protocol "secure". A failed lookup or a missing row leaves it unkeyed.
    if (!keyProven)
        if (auto key = ctx.store.hostKey(hostId); key && key->has_value())
            claimedKeyed = !(*key)->KeyFingerprint.isEmpty() || (*key)->Protocol == QLatin1String("secure");
    // The declared address in field 2 replaces the connection's address only when SenderIPType is
    // "P" and the host is not keyed. A keyed host is always judged by where it connects from.
    const bool declared = ctx.settings.SenderIPType == QLatin1String("P") && !claimedKeyed;
    const QString address = declared ? f.value(2).trimmed() : peerAddress;
    // The field count is checked after the address is chosen, so the log line still shows which
    // address would have been used.
    if (f.size() < 4) {
        refusal(ctx, QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body,
                QStringLiteral("Subscript out of range"));
        return false;
    }
    if (!IsValidIP(address)) {
        refusal(ctx, QStringLiteral("RegisterHost: Invalid IP address, Remote IP="), peerAddress, address, body);
        return false;
    }
    // The port must parse as a whole number from 0 to 65535; it is later narrowed to int for the
    // store.
    const auto port = wire::parseWholeNumber(f.value(3));
    if (!port || *port < 0 || *port > 65535) {
        refusal(ctx, QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body, QStringLiteral("Type mismatch"));
        return false;
    }
    // The company ID is optional: only a fifth field that differs from the setting is refused.
    if (f.size() > 4 && f.at(4) != ctx.settings.CompanyID) {
        refusal(ctx, QStringLiteral("RegisterHost: Company ID Mismatched - Remote IP="), peerAddress, address, body);
        return false;
    }
    // Only hosts already in the Host table are admitted; a store error and an unknown id are
    // logged differently.
    auto row = ctx.store.HostByID(hostId);
    if (!row) {
        refusal(ctx, QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body, row.error());
        return false;
    }
    if (!row->has_value()) {
        refusal(ctx, QStringLiteral("RegisterHost: Can Not Find Host - Remote IP="), peerAddress, address, body);
        return false;
    }
    if (!keyProven && claimedKeyed) {
        // The key check refuses these before; this is the last line.
        refusal(ctx, QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body,
                QStringLiteral("a host with a key is admitted only over the secure protocol"));
        return false;
    }
    // A changed address is written back with the declared name and port, and the claimed host
    // becomes the sender. A keyed host reaches this only with its proven connection's address.
    if ((*row)->HostIP != address) {
        // A known host from a new address: the Host table learns it.
        if (Status s = ctx.store.RegisterHost(hostId, hostName, address, static_cast<int>(*port)); !s) {
            refusal(ctx, QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body, s.error());
            return false;
        }
        currentSenderId = hostId;
        return true;
    }
    // A connection whose key was proven is the host that key belongs to;
    // nothing the peer declares picks another one.
    if (keyProven) {
        currentSenderId = hostId;
        return true;
    }
    // In clear, at the registered address, the address and port are looked up to see whether they
    // belong to another host.
    auto found = ctx.store.FindHostID(address, static_cast<int>(*port));
    if (!found) {
        refusal(ctx, QStringLiteral("RegisterHost: Remote IP="), peerAddress, address, body, found.error());
        return false;
    }
    // A known host at its registered address that announces another port
    // is still the host it says it is. In clear, the address and port pick
    // another host only when that host could be admitted in clear itself:
    // a port never lends a stranger a keyed host's identity.
    currentSenderId = hostId;
    if (!found->isEmpty() && *found != hostId) {
        auto other = ctx.store.hostKey(*found);
        // A failed or empty key lookup counts as keyed here, the opposite of the check above. So
        // any doubt keeps the claimed host instead of switching to the other one.
        const bool otherKeyed = !other || !other->has_value() || !(*other)->KeyFingerprint.isEmpty()
            || (*other)->Protocol == QLatin1String("secure");
        if (!otherKeyed)
            currentSenderId = *found;
    }
    return true;
}

std::optional<QString> mapForeignDestination(const QString &map, const QString &path)
{
    // Turns slashes into backslashes and drops trailing backslashes, but never below three
    // characters. For example, "D:\" keeps its root backslash while "D:\In\" becomes "D:\In".
    auto windowsForm = [](QString p) {
        p.replace(QLatin1Char('/'), QLatin1Char('\\'));
        while (p.size() > 3 && p.endsWith(QLatin1Char('\\')))
            p.chop(1);
        return p;
    };
    const QString wanted = windowsForm(path.trimmed());
    const bool drive = wanted.size() >= 2 && wanted.at(0).isLetter() && wanted.at(1) == QLatin1Char(':');
    const bool share = wanted.startsWith(QLatin1String("\\\\"));
    // A path with neither a drive letter nor a leading double backslash is local and is returned
    // untrimmed, exactly as given.
    if (!drive && !share)
        return path;
    QString bestLocal;
    qsizetype bestLength = -1;
    for (const QString &entry : map.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Entries without "=", or with nothing before it, are skipped.
        if (eq <= 0)
            continue;
        const QString foreign = windowsForm(entry.left(eq).trimmed());
        const QString local = entry.mid(eq + 1).trimmed();
        // A match is the whole path or a prefix that ends at a separator. So "D:\In" matches
        // "D:\In\x" but not "D:\Inbox", while a root such as "D:\" ends in a backslash itself.
        const bool matches = wanted.compare(foreign, Qt::CaseInsensitive) == 0
            || (wanted.startsWith(foreign, Qt::CaseInsensitive)
                && (foreign.endsWith(QLatin1Char('\\')) || wanted.at(foreign.size()) == QLatin1Char('\\')));
        // The longest foreign prefix wins, and on equal length the earlier entry stays. With
        // "D:\=/a;D:\In=/b", the path "d:\in\x" takes the /b entry, followed by the rest "\x" as
        // fromWirePath turns it.
        if (matches && foreign.size() > bestLength) {
            bestLength = foreign.size();
            const QString rest = wanted.mid(foreign.size());
            bestLocal = QDir::cleanPath(local + QLatin1Char('/') + wire::fromWirePath(rest));
        }
    }
    // A foreign path that no entry matched gives nullopt, which the caller reports as a
    // destination still to be mapped.
    if (bestLength < 0)
        return std::nullopt;
    return bestLocal;
}

QString ExpandLocalPath(const TransferContext &ctx, const QString &path)
{
    const QString home = ctx.home;
    QString p = path;
    // Every case-insensitive "APP.PATH" is replaced by the home, and the "." and %VAR% rules below
    // are not applied.
    if (p.left(8).toUpper() == QLatin1String("APP.PATH")) {
        p.replace(QStringLiteral("APP.PATH"), home, Qt::CaseInsensitive);
        return QDir::cleanPath(wire::fromWirePath(p));
    }
    const QString updatePath = ctx.settings.ActiveHostUpdatePath;
    // "." stands for ActiveHostUpdatePath, and for the home when that setting is itself ".". An
    // empty setting carries on as an empty path.
    if (p.trimmed() == QLatin1String("."))
        p = updatePath;
    if (p.trimmed() == QLatin1String("."))
        return home;
    // Only the leading "." is replaced and the separator is kept. For example, ".\in" with update
    // path /srv/up becomes "/srv/up\in" before fromWirePath.
    if (p.startsWith(QLatin1String(".\\")) || p.startsWith(QLatin1String("./"))) {
        const QString base = updatePath == QLatin1String(".") ? home : updatePath;
        p.replace(0, 1, base);
    } else {
        // Only the first %NAME% pair is expanded, and an unset variable expands to nothing. A lone
        // "%" is left as it is.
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

// Copies the announced fields, narrowing the collection id and count to int. RemotePath is left
// for the caller, which sets it from the sender's own path.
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

QString stagedEntriesPath(const TransferContext &ctx, qint64 fileId)
{
    // Not a FILEID* file: nothing that looks for items' files takes it.
    return temporaryFilePath(ctx, fileId) + QStringLiteral(".d");
}

// Removes both the single temporary file and the staged folder, whichever of them exists.
void removeTemporaryData(const TransferContext &ctx, qint64 fileId)
{
    QFile::remove(temporaryFilePath(ctx, fileId));
    QDir(stagedEntriesPath(ctx, fileId)).removeRecursively();
}

// The expanded-size limit is converted from megabytes to bytes; the other limits carry over as
// they are, and kRatioFloor keeps its constant.
ArchiveLimits archiveLimitsOf(const ReceiveLimits &limits)
{
    ArchiveLimits a;
    a.maxExpandedBytes = limits.MaxExpandedSizeMB * kMegabyte;
    a.maxExpansionRatio = limits.MaxExpansionRatio;
    a.maxEntries = limits.MaxArchiveEntries;
    a.maxPathDepth = limits.MaxPathDepth;
    a.maxPathLength = limits.MaxPathLength;
    return a;
}

QString GetReadyToReceiveFileFromClient(TransferContext &ctx, const QString &body, const AdmittedSender &sender,
                                        IncomingItem &item, qint64 bytesPromised, bool *locked, bool *noRoom)
{
    // Both flags are cleared first, so they are set only by a refusal in this call.
    if (locked)
        *locked = false;
    if (noRoom)
        *noRoom = false;
    // Each refusal is logged under the peer address and returns the empty answer, which means the
    // item is not taken.
    auto fail = [&](const QString &kind, const QString &description) {
        ctx.peerLog.write(ctx.clock.now(), sender.address, QStringLiteral("GetReadyToReceiveFileFromClient ") + kind,
                          QStringLiteral("GetReadyToReceiveFileFromClient:\r\n") + description);
        return QString();
    };
    // The store has told the lock once; each refused sender needs no line.
    auto lockedOut = [&] {
        if (locked)
            *locked = true;
        return QString();
    };
    auto info = wire::ItemInfo::parse(body);
    if (!info)
        return fail(QStringLiteral("parse"), info.error() + QStringLiteral(": ") + peerText(body));
    const ReceiveLimits &limits = ctx.settings.limits;
    // The size is checked before any lookup. For example, MaxItemSizeMB 100 refuses 104857601
    // bytes.
    if (info->FileSize > limits.MaxItemSizeMB * kMegabyte)
        return fail(QStringLiteral("size"), QStringLiteral("the item '%1' announces %2 bytes, more than the %3 MB allowed")
                                                .arg(peerText(info->FileName))
                                                .arg(info->FileSize)
                                                .arg(limits.MaxItemSizeMB));
    // A resend of an item this host holds already, whose final answer the
    // sender never got: no second row, no second placement.
    auto held = ctx.store.receivedAlready(sender.hostId, info->SenderFileID, info->FileName, info->FileSize,
                                          info->SendTime);
    // Only a lock failure stops here. Any other lookup error falls through, and the item is
    // registered anew.
    if (!held && isLockFailure(held.code()))
        return lockedOut(); // it may be held already: a second row would be a duplicate
    if (held && held->has_value()) {
        const FileInRow &row = **held;
        WriteLog(QStringLiteral("GetReadyToReceiveFileFromClient: item %1 from %2 was received before as %3; its "
                                "receipt is confirmed again")
                     .arg(info->SenderFileID)
                     .arg(sender.hostId)
                     .arg(row.FileID),
                 true);
        // The item is filled from the earlier row, so the answer and the final receipt repeat the
        // first id, path and receipt time.
        item.fileId = row.FileID;
        item.fileSize = info->FileSize;
        item.desc = info->Desc;
        item.dataType = info->DataType;
        item.alreadyHeld = true;
        item.senderFileId = row.SenderFileID;
        item.receiptTime = row.ReceiptTime;
        return QStringLiteral("%1;%2;%3").arg(info->SenderFileID).arg(row.FileID).arg(wire::toWirePath(row.LocalPath));
    }
    // The order is: map foreign paths, expand, then require the result under a configured root,
    // all before the name is looked at.
    const std::optional<QString> mapped = mapForeignDestination(ctx.settings.DestinationMap, info->RemotePath);
    if (!mapped)
        return fail(QStringLiteral("foreign destination"),
                    QStringLiteral("the destination '%1' is a folder of another computer; map it to a folder of this "
                                   "host with the setting DestinationMap (for example "
                                   "\"datacourier config set DestinationMap '%1=/srv/in'\")")
                        .arg(peerText(info->RemotePath)));
    const QString localPath = ExpandLocalPath(ctx, *mapped);
    if (!ctx.roots.contains(localPath))
        return fail(QStringLiteral("destination"),
                    QStringLiteral("the destination '%1' (%2) is outside the folders items may be placed in")
                        .arg(peerText(info->RemotePath), peerText(localPath)));
    // The name is checked before joining, so the target stays directly inside localPath. The roots
    // then judge the full target with the sender's trust in program updates.
    if (!isPlainName(info->FileName))
        return fail(QStringLiteral("name"),
                    QStringLiteral("the name '%1' is not a plain file or folder name").arg(peerText(info->FileName)));
    const QString target = childPath(localPath, info->FileName);
    if (const QString why = ctx.roots.whyRefused(target, sender.programUpdatesTrusted); !why.isEmpty())
        return fail(QStringLiteral("target"), QStringLiteral("the item '%1' is refused: %2")
                                                  .arg(peerText(info->FileName), peerText(why, 400)));
    // The temporary file and what it unpacks to must fit, beside what other
    // connections are receiving, with room to spare.
    const qint64 needed = info->FileSize + bytesPromised + limits.MinFreeDiskMB * kMegabyte;
    // The temp folder and the destination must each hold the item, what other connections still
    // expect and the reserve. For example, a 50 MB item with 30 MB promised and MinFreeDiskMB 100
    // needs 180 MB. Unknown free space (-1) never refuses.
    for (const QString &folder : {ctx.tempPath, localPath}) {
        const qint64 free = freeDiskSpace(folder);
        if (free >= 0 && free < needed && noRoom)
            *noRoom = true;
        if (free >= 0 && free < needed)
            return fail(QStringLiteral("space"),
                        QStringLiteral("the item '%1' of %2 bytes does not fit: %3 bytes are free under %4 and %5 "
                                       "must stay free")
                            .arg(peerText(info->FileName))
                            .arg(info->FileSize)
                            .arg(free)
                            .arg(folder)
                            .arg(limits.MinFreeDiskMB * kMegabyte));
    }

    NewFileIn in = newFileInFor(*info, sender.hostId, localPath);
    in.RemotePath = info->LocalPath;
    // A row is written here and nowhere else. A lock failure reports locked with nothing
    // registered; other store errors are logged.
    auto fileId = ctx.store.RegisterFileToReceive(in);
    if (!fileId && isLockFailure(fileId.code()))
        return lockedOut();
    if (!fileId)
        return fail(QStringLiteral("store"), fileId.error());

    item.fileId = *fileId;
    item.fileSize = info->FileSize;
    item.desc = info->Desc;
    item.dataType = info->DataType;
    return QStringLiteral("%1;%2;%3").arg(info->SenderFileID).arg(*fileId).arg(wire::toWirePath(localPath));
}

qint64 freeDiskSpace(const QString &path)
{
    QString existing = QDir::cleanPath(path);
    // Walks up to the nearest existing folder, since the destination may not exist yet. Reaching a
    // path that is its own parent gives -1.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return -1;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

bool CheckReceivedFile(TransferContext &ctx, IncomingHandlers &handlers, qint64 fileId, bool programUpdatesTrusted,
                       QString &answer, bool plainFile, const QList<ArchiveEntry> *staged)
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
    // A staged folder must be a directory and a single temporary file must be a file; the other
    // form counts as not found.
    const QString temp = staged ? stagedEntriesPath(ctx, fileId) : temporaryFilePath(ctx, fileId);
    const QFileInfo tempInfo(temp);
    if (staged ? !tempInfo.isDir() : !tempInfo.isFile())
        return fail(QStringLiteral("File not found: %1").arg(temp));
    const QString destination = childPath(item.LocalPath, item.FileName);
    // For a staged folder, the held size is the sum of its file entries as they lie on disk, with
    // folders counting 0.
    qint64 held = tempInfo.size();
    if (staged) {
        held = 0;
        for (const ArchiveEntry &e : *staged)
            held += e.folder ? 0 : QFileInfo(childPath(temp, e.name)).size();
    }

    // Only an exact size match places the item. More bytes or fewer both mark the row
    // ReceivedWithError and answer with the SenderFileID alone.
    if (held == item.FileSize) {
        const Placement placement{fileId,    temp,
                                  destination, item.DataType,
                                  programUpdatesTrusted, plainFile,
                                  staged ? std::optional<QList<ArchiveEntry>>(*staged) : std::nullopt};
        // A placement failure returns before the row is touched, so the row keeps its earlier
        // status.
        if (Status placed = handlers.MoveRecievedFile(placement); !placed)
            return fail(placed.error());
        item.ReceiptTime = ctx.clock.now();
        // Milliseconds are dropped, so the stored and answered receipt time has whole seconds,
        // e.g. 12:00:05.734 becomes 12:00:05.000.
        item.ReceiptTime = item.ReceiptTime.addMSecs(-item.ReceiptTime.time().msec());
        // The placed files are on the disk now (placement syncs them); the
        // row says so, and the item is usable, in the same commit.
        if (Status s = ctx.store.MarkFileInReceived(fileId, item.ReceiptTime); !s)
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
