// What older installations kept as stored procedures: each runs in one
// transaction with the same inputs and outputs.
#include "db/bindvalues.h"
#include "db/codes.h"
#include "db/rowreaders.h"
#include "db/store.h"

namespace dc {

// Runs insertFileOut in its own transaction and returns the new FileID. On failure it returns the
// error and code instead.
Result<qint64> Store::RegisterFileToSend(const NewFileOut &item)
{
    const QString routine = QStringLiteral("RegisterFileToSend");
    qint64 fileId = 0;
    const Status status = transaction(routine, [&]() -> Status {
        auto id = insertFileOut(routine, item);
        if (!id)
            return Status::failureOf(id);
        fileId = *id;
        return {};
    });
    if (!status)
        return Result<qint64>::failure(status.error(), status.code());
    return fileId;
}

// Has no transaction of its own; RegisterFileToSend and RegisterFileToSendToGroup call it inside
// theirs. On PostgreSQL, pg_advisory_xact_lock is held until that enclosing transaction ends. It
// inserts the row and reads back FileID. When CollID is not 0, it then sets CollCount on every row
// of the collection to the number of rows the collection has. For example, registering the third
// item of collection 42 sets CollCount to 3 on all three rows. A CollID of 0 takes no lock and
// does no recount.
Result<qint64> Store::insertFileOut(const QString &routine, const NewFileOut &item)
{
    using R = Result<qint64>;
    if (backend() == DatabaseBackend::PostgreSQL && item.CollID != 0) {
        // Serialises registrations of one collection so the recount
        // below sees every row that was registered before it.
        if (auto l = query(routine, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {bind::integer(item.CollID)}); !l)
            return R::failure(l.error(), l.code());
    }
    // The twelve values are bound positionally in the same order as the column list, with
    // item.Desc in the eleventh place.
    auto q = query(routine,
                   QStringLiteral("INSERT INTO FileOut (CollID, DataType, Status, Actions, FileName, FileSize, "
                                  "SendTime, LocalPath, ReceiverID, RemotePath, {DESC}, Priority) "
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING FileID"),
                   {bind::integer(item.CollID), bind::text(item.DataType), bind::text(item.Status),
                    bind::text(item.Actions), bind::text(item.FileName), bind::integer(item.FileSize),
                    bind::dateTime(item.SendTime), bind::text(item.LocalPath), bind::text(item.ReceiverID),
                    bind::text(item.RemotePath), bind::text(item.Desc), bind::integer(item.Priority)});
    if (!q)
        return R::failure(q.error(), q.code());
    // No returned row is a failure with a message but no code, so the caller's transaction ends
    // with it.
    if (!q->next())
        return R::failure(routine + QStringLiteral(": the new row's FileID was not returned"));
    const qint64 fileId = q->value(0).toLongLong();
    // Releases the INSERT's result before the UPDATE runs on the same connection.
    q->finish();
    if (item.CollID != 0) {
        auto u = execute(routine,
                         QStringLiteral("UPDATE FileOut SET CollCount = (SELECT count(*) FROM FileOut "
                                        "WHERE CollID = ?) WHERE CollID = ?"),
                         {bind::integer(item.CollID), bind::integer(item.CollID)});
        if (!u)
            return R::failure(u.error(), u.code());
    }
    return fileId;
}

// One INSERT in a transaction. CollCount is taken from the item as given and not recounted, unlike
// outgoing rows. An empty Status is written as NULL rather than as an empty string.
Result<qint64> Store::RegisterFileToReceive(const NewFileIn &item)
{
    const QString routine = QStringLiteral("RegisterFileToReceive");
    qint64 fileId = 0;
    const Status status = transaction(routine, [&]() -> Status {
        auto q = query(routine,
                       QStringLiteral("INSERT INTO FileIn (CollID, CollCount, DataType, Actions, FileName, FileSize, "
                                      "LocalPath, SenderID, SenderFileID, SendTime, RemotePath, {DESC}, Status, "
                                      "ReceiptTime) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING FileID"),
                       {bind::integer(item.CollID), bind::integer(item.CollCount), bind::text(item.DataType),
                        bind::text(item.Actions), bind::text(item.FileName), bind::integer(item.FileSize),
                        bind::text(item.LocalPath), bind::text(item.SenderID), bind::integer(item.SenderFileID),
                        bind::dateTime(item.SendTime), bind::text(item.RemotePath), bind::text(item.Desc),
                        item.Status.isEmpty() ? bind::nullText() : bind::text(item.Status),
                        bind::dateTime(item.ReceiptTime)});
        if (!q)
            return Status::failureOf(q);
        if (!q->next())
            return Status::failure(routine + QStringLiteral(": the new row's FileID was not returned"));
        fileId = q->value(0).toLongLong();
        return {};
    });
    if (!status)
        return Result<qint64>::failure(status.error(), status.code());
    return fileId;
}

// Returns 0 when no FileOut row has this FileID.
Result<qint64> Store::FindReceiverFileID(qint64 fileId)
{
    auto q = query(QStringLiteral("FindReceiverFileID"),
                   QStringLiteral("SELECT ReceiverFileID FROM FileOut WHERE FileID = ?"), {bind::integer(fileId)});
    if (!q)
        return Result<qint64>::failure(q.error(), q.code());
    return q->next() ? rowreaders::int64(q->value(0)) : qint64(0);
}

// When several hosts share the same IP and port, firstRowOnly with ORDER BY returns the lowest
// HostID. An empty string means no host matched.
Result<QString> Store::FindHostID(const QString &hostIp, int hostPort)
{
    auto q = query(QStringLiteral("FindHostID"),
                   QStringLiteral("SELECT HostID FROM Host WHERE HostIP = ? AND HostPort = ? ORDER BY HostID")
                       + dialect().firstRowOnly(),
                   {bind::text(hostIp), bind::integer(hostPort)});
    if (!q)
        return Result<QString>::failure(q.error(), q.code());
    return q->next() ? rowreaders::text(q->value(0)) : QString();
}

Status Store::RegisterHost(const QString &hostId, const QString &hostName, const QString &hostIp, int hostPort)
{
    const QString routine = QStringLiteral("RegisterHost");
    return transaction(routine, [&]() -> Status {
        // Every move of a host's address counts for the fleet view, whoever
        // made it.
        auto u = execute(routine,
                         QStringLiteral("UPDATE Host SET HostName = ?, "
                                        "AddressChanges = AddressChanges + CASE WHEN HostIP IS NOT NULL AND HostIP <> ? "
                                        "THEN 1 ELSE 0 END, "
                                        "AddressChangedAt = CASE WHEN HostIP IS NOT NULL AND HostIP <> ? THEN {NOW} "
                                        "ELSE AddressChangedAt END, "
                                        "HostIP = ?, HostPort = ? WHERE HostID = ?"),
                         {bind::text(hostName), bind::text(hostIp), bind::text(hostIp), bind::text(hostIp),
                          bind::integer(hostPort), bind::text(hostId)});
        if (!u)
            return Status::failureOf(u);
        // At least one updated row means the host was already there, so no insert is needed.
        if (*u > 0)
            return {};
        // A new host starts with whatever AddressChanges and AddressChangedAt the table gives a
        // row these columns are not set for.
        auto i = execute(routine, QStringLiteral("INSERT INTO Host (HostID, HostName, HostIP, HostPort) VALUES (?, ?, ?, ?)"),
                         {bind::text(hostId), bind::text(hostName), bind::text(hostIp), bind::integer(hostPort)});
        return i ? Status() : Status::failureOf(i);
    });
}

// Status and SentTime are always overwritten. ReceiverFileID and RemotePath are overwritten only
// by a non-zero id or a non-empty path. An unknown fileId updates nothing and still returns
// success, since the row count is not checked.
Status Store::UpdateFileOutInfo(qint64 fileId, qint64 receiverFileId, const QString &remotePath,
                                const QString &status, const QDateTime &sentTime)
{
    const QString routine = QStringLiteral("UpdateFileOutInfo");
    return transaction(routine, [&]() -> Status {
        // The zero date-time that the registration step hands over means
        // "not sent yet" and is stored as NULL. The final answer of a file
        // carries neither the receiver's id nor its path; a 0 or an empty
        // path keeps what the registration recorded instead of wiping it.
        auto u = execute(routine,
                         QStringLiteral("UPDATE FileOut SET "
                                        "ReceiverFileID = CASE WHEN ? = 0 THEN ReceiverFileID ELSE ? END, "
                                        "RemotePath = CASE WHEN ? = '' THEN RemotePath ELSE ? END, "
                                        "Status = ?, SentTime = ? WHERE FileID = ?"),
                         {bind::integer(receiverFileId), bind::integer(receiverFileId), bind::text(remotePath),
                          bind::text(remotePath), bind::text(status), bind::dateTime(sentTime), bind::integer(fileId)});
        return u ? Status() : Status::failureOf(u);
    });
}

// Sets Usable to 1. An unknown fileId changes no row and is not reported.
Status Store::MakeFileInUsable(qint64 fileId)
{
    auto u = execute(QStringLiteral("MakeFileInUsable"), QStringLiteral("UPDATE FileIn SET Usable = 1 WHERE FileID = ?"),
                     {bind::integer(fileId)});
    return u ? Status() : Status::failureOf(u);
}

// Sets the received status, the receipt time and Usable in one statement. Anything other than
// exactly one changed row fails. That includes an unknown FileID.
Status Store::MarkFileInReceived(qint64 fileId, const QDateTime &receiptTime)
{
    auto u = execute(QStringLiteral("MarkFileInReceived"),
                     QStringLiteral("UPDATE FileIn SET Status = 'RDS', ReceiptTime = ?, Usable = 1 WHERE FileID = ?"),
                     {bind::dateTime(receiptTime), bind::integer(fileId)});
    if (!u)
        return Status::failureOf(u);
    if (*u != 1)
        return Status::failure(QStringLiteral("MarkFileInReceived: there is no received item %1").arg(fileId));
    return {};
}

// FileIDs in ascending order of rows that are marked received (RDS) but still have Usable = 0.
Result<QList<qint64>> Store::receivedNotUsable()
{
    return idList(QStringLiteral("receivedNotUsable"),
                  QStringLiteral("SELECT FileID FROM FileIn WHERE Status = 'RDS' AND Usable = 0 ORDER BY FileID"));
}

// Returns an empty string when no row matches, which a caller cannot tell apart from a stored
// empty path.
Result<QString> Store::FileInLocalPath(qint64 fileId)
{
    auto q = query(QStringLiteral("FileInLocalPath"), QStringLiteral("SELECT LocalPath FROM FileIn WHERE FileID = ?"),
                   {bind::integer(fileId)});
    if (!q)
        return Result<QString>::failure(q.error(), q.code());
    return q->next() ? rowreaders::text(q->value(0)) : QString();
}

// The sort uses column positions: LastReceiptInMin descending, then FilesReadyToSend descending,
// then HostID ascending. For example, hosts with 90 and 5 minutes since their last receipt are
// listed in that order. Ties on both numbers are broken by HostID.
Result<QList<HostStatusRow>> Store::HostsStatus()
{
    auto q = query(QStringLiteral("HostsStatus"),
                   QStringLiteral("SELECT HostID, HostName, LastReceiptInMin, FilesReadyToSend FROM HostsStatus "
                                  "ORDER BY 3 DESC, 4 DESC, 1"));
    if (!q)
        return Result<QList<HostStatusRow>>::failure(q.error(), q.code());
    QList<HostStatusRow> rows;
    while (q->next())
        rows.append({rowreaders::text(q->value(0)), rowreaders::text(q->value(1)), rowreaders::int64(q->value(2)),
                     rowreaders::int64(q->value(3))});
    return rows;
}

} // namespace dc
