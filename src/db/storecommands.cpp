// The named data commands: fixed statements with positional parameters.
#include "db/bindvalues.h"
#include "db/codes.h"
#include "db/configcolumns.h"
#include "db/rowreaders.h"
#include "db/store.h"

namespace dc {

namespace {

// Runs a query's outcome through a row reader and keeps every row in the order the database
// returns them. A failed query becomes a failed result with the same error text and code. A query
// that matches nothing gives an empty list, not a failure.
template <typename Row, typename Read>
Result<QList<Row>> collect(Result<QSqlQuery> q, Read read)
{
    if (!q)
        return Result<QList<Row>>::failure(q.error(), q.code());
    QList<Row> rows;
    while (q->next())
        rows.append(read(*q));
    return rows;
}

// Like collect, but reads only the first row. No row gives an empty optional, not a failure, and
// later rows are never read, so a statement that wants a particular row needs its own ORDER BY.
template <typename Row, typename Read>
Result<std::optional<Row>> first(Result<QSqlQuery> q, Read read)
{
    using R = Result<std::optional<Row>>;
    if (!q)
        return R::failure(q.error(), q.code());
    if (!q->next())
        return R(std::nullopt);
    return R(std::optional<Row>(read(*q)));
}

// Only a positive count gets a LIMIT, so 5 gives " LIMIT 5". A count of 0 or below adds nothing,
// and every matching row comes back.
QString limitClause(int limit)
{
    return limit > 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString();
}

// A stretch of the waiting list: a condition with its values.
struct Stretch {
    QString where;
    QVariantList binds;
};

// The rows after a place in the order Priority, SendTime, FileID (or from
// it), as consecutive stretches. Each stretch is one range of the waiting
// indexes, so the database seeks to the place instead of reading the list
// up to it (a single OR of these conditions would make it read and sort
// every later row). A missing SendTime sorts first on SQLite and last on
// PostgreSQL; the stretches follow each.
QList<Stretch> stretchesAfter(const WaitingFrom &from, bool nullsFirst)
{
    // Take a place at Priority 2, SendTime T and FileID 50, not inclusive, on PostgreSQL. The
    // stretches are: Priority = 2 AND SendTime = T AND FileID > 50; then Priority = 2 AND SendTime
    // > T; then Priority = 2 AND SendTime IS NULL; then Priority > 2. On SQLite the IS NULL
    // stretch is dropped, because missing times already came before T.
    const WaitingKey &k = from.key;
    const QVariant p = bind::integer(k.Priority);
    // The first stretch finishes the place's own priority and time. With a missing SendTime it
    // tests IS NULL and binds no time, so the two appends below carry different value lists.
    const QString sameTime = QStringLiteral("Priority = ? AND SendTime %1 AND FileID %2 ?")
                                 .arg(k.SendTime.isNull() ? QStringLiteral("IS NULL") : QStringLiteral("= ?"),
                                      from.inclusive ? QStringLiteral(">=") : QStringLiteral(">"));
    QList<Stretch> out;
    if (k.SendTime.isNull())
        out.append({sameTime, {p, bind::integer(k.FileID)}});
    else
        out.append({sameTime, {p, k.SendTime, bind::integer(k.FileID)}});
    if (!k.SendTime.isNull()) {
        out.append({QStringLiteral("Priority = ? AND SendTime > ?"), {p, k.SendTime}});
        if (!nullsFirst)
            out.append({QStringLiteral("Priority = ? AND SendTime IS NULL"), {p}});
    } else if (nullsFirst) {
        // With a missing SendTime on SQLite, the place sits among the first rows of its priority,
        // so every timed row of that priority still follows it. On PostgreSQL missing times come
        // last, so nothing of that priority is left after the first stretch.
        out.append({QStringLiteral("Priority = ? AND SendTime IS NOT NULL"), {p}});
    }
    // Every larger Priority number comes after the whole of this one, whatever its times.
    out.append({QStringLiteral("Priority > ?"), {p}});
    return out;
}

} // namespace

Result<QList<HostRow>> Store::Hosts()
{
    return collect<HostRow>(query(QStringLiteral("Hosts"),
                                  QStringLiteral("SELECT HostID, HostName, HostIP, HostPort FROM Host ORDER BY HostID")),
                            rowreaders::host);
}

// Finds an incoming file already recorded with the same sender, sender file number, name, size and
// send time, in status 'RDS', 'RTR' or 'APS'. When several match, ORDER BY FileID makes first
// return the lowest FileID.
Result<std::optional<FileInRow>> Store::receivedAlready(const QString &senderId, qint64 senderFileId,
                                                        const QString &fileName, qint64 fileSize,
                                                        const QDateTime &sendTime)
{
    return first<FileInRow>(
        query(QStringLiteral("FileIn"),
              QStringLiteral("SELECT %1 FROM FileIn WHERE SenderID = ? AND SenderFileID = ? AND FileName = ? "
                             "AND FileSize = ? AND SendTime = ? AND Status IN ('RDS', 'RTR', 'APS') "
                             "ORDER BY FileID")
                  .arg(rowreaders::fileInColumns(dialect().desc)),
              {bind::text(senderId), bind::integer(senderFileId), bind::text(fileName), bind::integer(fileSize),
               bind::dateTime(sendTime)}),
        rowreaders::fileIn);
}

Result<std::optional<FileInRow>> Store::FileIn(qint64 fileId)
{
    return first<FileInRow>(
        query(QStringLiteral("FileIn"),
              QStringLiteral("SELECT %1 FROM FileIn WHERE (FileID = ?)").arg(rowreaders::fileInColumns(dialect().desc)),
              {bind::integer(fileId)}),
        rowreaders::fileIn);
}

Result<std::optional<FileOutRow>> Store::FileOut(qint64 fileId)
{
    return first<FileOutRow>(
        query(QStringLiteral("FileOut"),
              QStringLiteral("SELECT %1 FROM FileOut WHERE (FileID = ?)").arg(rowreaders::fileOutColumns(dialect().desc)),
              {bind::integer(fileId)}),
        rowreaders::fileOut);
}

namespace {

// The terms of a ReceiverChoice, for a query whose receiver column is
// `column`.
void addChoice(const ReceiverChoice &choice, const QString &column, QStringList &where, QVariantList &binds)
{
    // Excludes busy receivers with one placeholder per id. For busy ids A and B this gives "column
    // NOT IN (?,?)" and binds A then B. An empty list adds no term. Each term's values are
    // appended right after the term, so binds stay in placeholder order.
    if (!choice.busy.isEmpty()) {
        QStringList marks;
        for (const QString &id : choice.busy) {
            marks << QStringLiteral("?");
            binds << bind::text(id);
        }
        where << QStringLiteral("%1 NOT IN (%2)").arg(column, marks.join(QLatin1Char(',')));
    }
    // With a valid now, a receiver is left out while its Host row has a NextAttemptAt later than
    // now. A host whose NextAttemptAt is null passes.
    if (choice.now.isValid()) {
        where << QStringLiteral("NOT EXISTS (SELECT 1 FROM Host hb WHERE hb.HostID = %1 AND hb.NextAttemptAt > ?)")
                     .arg(column);
        binds << bind::dateTime(choice.now);
    }
    // With a valid contactSince, a receiver stays only if its Host row shows an outgoing or
    // incoming contact at or after that time. The time is bound twice, once for each placeholder.
    if (choice.contactSince.isValid()) {
        where << QStringLiteral("EXISTS (SELECT 1 FROM Host hc WHERE hc.HostID = %1 AND (hc.LastContactOut >= ? "
                                "OR hc.LastContactIn >= ?))")
                     .arg(column);
        binds << bind::dateTime(choice.contactSince) << bind::dateTime(choice.contactSince);
    }
}

} // namespace

Result<QList<ReadyToSendRow>> Store::FilesReadyToSend(const QString &receiverId, int limit, const QDateTime &dueAt,
                                                      const std::optional<WaitingFrom> &from,
                                                      const ReceiverChoice &choice)
{
    // An empty receiver id or "%" means every receiver, and then no ReceiverID term is added.
    const bool all = receiverId.isEmpty() || receiverId == QLatin1String("%");
    QStringList where;
    QVariantList binds;
    if (!all) {
        where << QStringLiteral("(ReceiverID = ?)");
        binds << bind::text(receiverId);
    }
    // Only with a valid dueAt: an item is held back while its FileOut row has a RetryAfter later
    // than dueAt.
    if (dueAt.isValid()) {
        // Items refused before wait out their delay.
        where << QStringLiteral("NOT EXISTS (SELECT 1 FROM FileOut d WHERE d.FileID = FilesReadyToSend.FileID "
                                "AND d.RetryAfter > ?)");
        binds << bind::dateTime(dueAt);
    }
    // The choice terms come after the receiver and due terms, and addChoice appends their values
    // in the same order.
    addChoice(choice, QStringLiteral("FilesReadyToSend.ReceiverID"), where, binds);
    // Builds one statement in waiting-list order from the given terms and values. It is called
    // once when there is no starting place, or once per stretch with that stretch's condition
    // added.
    auto select = [&](const QStringList &terms, const QVariantList &values, int count) {
        QString sql = QStringLiteral("SELECT %1 FROM FilesReadyToSend").arg(rowreaders::readyToSendColumns(dialect().desc));
        if (!terms.isEmpty())
            sql += QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
        sql += QStringLiteral(" ORDER BY Priority, SendTime, FileID") + limitClause(count);
        return collect<ReadyToSendRow>(query(QStringLiteral("FilesReadyToSend"), sql, values), rowreaders::readyToSend);
    };
    if (!from)
        return select(where, binds, limit);
    QList<ReadyToSendRow> rows;
    // Stretches are read in order and their rows appended. Each stretch lies wholly after the one
    // before, so the joined list stays in Priority, SendTime, FileID order. SQLite is passed as
    // the backend where a missing SendTime sorts first.
    for (const Stretch &stretch : stretchesAfter(*from, backend() == DatabaseBackend::SQLite)) {
        // Each stretch asks only for the rows still needed. With limit 10 and 4 rows from the
        // first stretch, the second gets LIMIT 6. A limit of 0 or below gives wanted 0, which adds
        // no LIMIT, so every stretch returns all its rows.
        const int wanted = limit > 0 ? limit - int(rows.size()) : 0;
        auto part = select(where + QStringList{QLatin1Char('(') + stretch.where + QLatin1Char(')')},
                           binds + stretch.binds, wanted);
        // A failing stretch fails the whole call, and the rows already gathered are dropped.
        if (!part)
            return part;
        rows += *part;
        // Stops once the limit is reached, so later stretches are never queried.
        if (limit > 0 && rows.size() >= limit)
            break;
    }
    return rows;
}

Result<std::optional<ReadyToSendRow>> Store::FileReadyToSend(qint64 fileId)
{
    return first<ReadyToSendRow>(
        query(QStringLiteral("FilesReadyToSend"),
              QStringLiteral("SELECT %1 FROM FilesReadyToSend WHERE FileID = ?").arg(rowreaders::readyToSendColumns(dialect().desc)),
              {bind::integer(fileId)}),
        rowreaders::readyToSend);
}

Result<QList<qint64>> Store::waitingFileIds(const QString &receiverId)
{
    const bool all = receiverId.isEmpty() || receiverId == QLatin1String("%");
    const QString order = QStringLiteral(" ORDER BY Priority, SendTime, FileID");
    // Same receiver rule and same order as FilesReadyToSend, but only the FileIDs are read.
    auto q = all ? query(QStringLiteral("FilesReadyToSend"), QStringLiteral("SELECT FileID FROM FilesReadyToSend") + order)
                 : query(QStringLiteral("FilesReadyToSend"),
                         QStringLiteral("SELECT FileID FROM FilesReadyToSend WHERE ReceiverID = ?") + order,
                         {bind::text(receiverId)});
    return collect<qint64>(std::move(q), [](const QSqlQuery &r) { return rowreaders::int64(r.value(0)); });
}

Result<qint64> Store::countFilesReadyToSend(const QString &receiverId)
{
    const bool all = receiverId.isEmpty() || receiverId == QLatin1String("%");
    // The rows of the waiting view, counted in the index that holds the
    // receiver and status (through the view the database may look up every
    // row of the table for its receiver: seconds at a million rows).
    const QString sql = QStringLiteral("SELECT count(*) FROM FileOut WHERE Status = 'RTS' "
                                       "AND ReceiverID IN (SELECT HostID FROM Host)");
    auto q = all ? query(QStringLiteral("countFilesReadyToSend"), sql)
                 : query(QStringLiteral("countFilesReadyToSend"), sql + QStringLiteral(" AND ReceiverID = ?"),
                         {bind::text(receiverId)});
    if (!q)
        return Result<qint64>::failure(q.error(), q.code());
    // A query that yields no row counts as 0.
    return q->next() ? rowreaders::int64(q->value(0)) : 0;
}

Result<qint64> Store::countFilesReadyToUse()
{
    auto q = query(QStringLiteral("countFilesReadyToUse"), QStringLiteral("SELECT count(*) FROM FilesReadyToUse"));
    if (!q)
        return Result<qint64>::failure(q.error(), q.code());
    return q->next() ? rowreaders::int64(q->value(0)) : 0;
}

Result<QList<ReadyToUseRow>> Store::FilesReadyToUse(int limit, qint64 afterId)
{
    QVariantList binds;
    QString sql = QStringLiteral("SELECT FileID, {DESC}, HostName, SendTime, ReceiptTime, FileName, FileSize "
                                 "FROM FilesReadyToUse");
    // Pages by FileID. A positive afterId returns only later files, so passing the last FileID of
    // one page fetches the next page. A value of 0 or below starts from the first file.
    if (afterId > 0) {
        sql += QStringLiteral(" WHERE FileID > ?");
        binds << bind::integer(afterId);
    }
    sql += QStringLiteral(" ORDER BY FileID") + limitClause(limit);
    return collect<ReadyToUseRow>(
        query(QStringLiteral("FilesReadyToUse"), sql, binds),
        [](const QSqlQuery &q) {
            // The reader takes columns by position, so it must follow the select list above.
            ReadyToUseRow r;
            r.FileID = rowreaders::int64(q.value(0));
            r.Desc = rowreaders::text(q.value(1));
            r.HostName = rowreaders::text(q.value(2));
            r.SendTime = sqlToDateTime(q.value(3));
            r.ReceiptTime = sqlToDateTime(q.value(4));
            r.FileName = rowreaders::text(q.value(5));
            r.FileSize = rowreaders::int64(q.value(6));
            return r;
        });
}

Result<std::optional<ActiveHostValues>> Store::ActiveHost()
{
    return first<ActiveHostValues>(
        query(QStringLiteral("ActiveHost"),
              QStringLiteral(
                  "SELECT h.HostID, h.HostName, h.HostIP, h.HostPort, c.TransferInvervalInSecond, "
                  "c.AutoApplyReceivedFiles, c.ProgramBinaryPath, c.ProgramBinaryName, c.OldFileAgeInDay, "
                  "c.SyncTimeMinute, c.SyncTimeHostID, c.CompanyID, c.ClientByClientTransfer, "
                  "c.AliveSignalClientIDs, c.DataCourierHostName, c.SenderIPType, c.ActiveHostUpdatePath, "
                  "c.ExtIPSitePriorities FROM Config c INNER JOIN Host h ON c.ActiveHostID = h.HostID")),
        [](const QSqlQuery &q) {
            ActiveHostValues v;
            // Values are taken by position and must match the 18 columns of the select list. The
            // inner join yields no row, and so an empty optional, when Config is empty or its
            // ActiveHostID names no host.
            for (int i = 0; i < 18; ++i)
                v.values.append(q.value(i));
            return v;
        });
}

Result<QList<QPair<QString, QVariant>>> Store::Config()
{
    using R = Result<QList<QPair<QString, QVariant>>>;
    QStringList names;
    // Column names come from configColumns, and each value is paired with its name by position, so
    // the pairs follow that list's order.
    for (const ConfigColumn &c : configColumns())
        names << QLatin1String(c.name);
    auto q = query(QStringLiteral("Config"),
                   QStringLiteral("SELECT %1 FROM Config").arg(names.join(QStringLiteral(", "))) + dialect().firstRowOnly());
    if (!q)
        return R::failure(q.error(), q.code());
    QList<QPair<QString, QVariant>> row;
    // An empty Config table gives an empty list, not a failure.
    if (!q->next())
        return R(row);
    for (int i = 0; i < names.size(); ++i)
        row.append({names.at(i), q->value(i)});
    return R(row);
}

Result<int> Store::configRowCount()
{
    auto q = query(QStringLiteral("Config"), QStringLiteral("SELECT count(*) FROM Config"));
    if (!q)
        return Result<int>::failure(q.error(), q.code());
    return q->next() ? q->value(0).toInt() : 0;
}

Result<std::optional<HostRow>> Store::HostByID(const QString &hostId)
{
    return first<HostRow>(query(QStringLiteral("HostByID"),
                                QStringLiteral("SELECT HostID, HostName, HostIP, HostPort FROM Host WHERE HostID = ?"),
                                {bind::text(hostId)}),
                          rowreaders::host);
}

Result<int> Store::ChangeFileOutStatus(const QString &status, qint64 fileId, int collId)
{
    // Sets the status of the file and of every file in its collection. The CollID <> 0 test stops
    // a collId of 0 from matching every file without a collection. So collId 0 changes only the
    // given FileID, while collId 12 also changes each row with CollID 12.
    return execute(QStringLiteral("ChangeFileOutStatus"),
                   QStringLiteral("UPDATE FileOut SET Status = ? WHERE FileID = ? OR (CollID <> 0 AND CollID = ?)"),
                   {bind::text(status), bind::integer(fileId), bind::integer(collId)});
}

Result<int> Store::DeleteFileContent(qint64 fileId, const QString &direction)
{
    return execute(QStringLiteral("DeleteFileContent"),
                   QStringLiteral("DELETE FROM FileContent WHERE FileID = ? AND Direction = ?"),
                   {bind::integer(fileId), bind::text(direction)});
}

Result<QList<SyncTimeValue>> Store::SyncTimeValues()
{
    // A fixed list of four choices built by the statement itself, with IDs -1, 15, 25 and 35, each
    // with its text. No table is read.
    return collect<SyncTimeValue>(
        query(QStringLiteral("SyncTimeValues"),
              QStringLiteral("SELECT -1 AS ID , 'غير فعال' AS Name UNION ALL "
                             "SELECT 15 AS ID , 'در دقيقه 15 هر ساعت' AS Name UNION ALL "
                             "SELECT 25 AS ID , 'در دقيقه 25 هر ساعت' AS Name UNION ALL "
                             "SELECT 35 AS ID , 'در دقيقه 35 هر ساعت' AS Name ")),
        [](const QSqlQuery &q) { return SyncTimeValue{q.value(0).toInt(), q.value(1).toString()}; });
}

Result<QList<OtherHostRow>> Store::OtherHosts()
{
    // The ring of receivers follows this order, so it is made stable.
    return collect<OtherHostRow>(
        query(QStringLiteral("OtherHosts"),
              QStringLiteral("SELECT Host.HostID, Host.HostName, Host.HostIP, Host.HostPort, Config.SyncTimeHostID "
                             "FROM Config INNER JOIN Host ON Config.ActiveHostID <> Host.HostID ORDER BY Host.HostID")),
        [](const QSqlQuery &q) {
            // Fields in select-list order: id, name, address, port, then Config's SyncTimeHostID,
            // repeated on every row.
            return OtherHostRow{rowreaders::text(q.value(0)), rowreaders::text(q.value(1)),
                                rowreaders::text(q.value(2)), rowreaders::int32(q.value(3)),
                                rowreaders::text(q.value(4))};
        });
}

Result<int> Store::DeleteWaitingCommand(const QString &command, const QString &receiverId)
{
    // Deletes COMMAND rows with this name for this receiver in any status except 'SSS'.
    // FindWaitingCommand below sees only status 'RTS'.
    return execute(QStringLiteral("DeleteWaitingCommand"),
                   QStringLiteral("DELETE FROM FileOut WHERE (DataType = 'COMMAND') AND (FileName = ?) "
                                  "AND (Status <> 'SSS') AND (ReceiverID = ?)"),
                   {bind::text(command), bind::text(receiverId)});
}

Result<QList<FileOutRow>> Store::FindWaitingCommand(const QString &command, const QString &receiverId)
{
    return collect<FileOutRow>(
        query(QStringLiteral("FindWaitingCommand"),
              QStringLiteral("SELECT %1 FROM FileOut WHERE (DataType = 'COMMAND') AND (FileName = ?) "
                             "AND (Status = 'RTS') AND (ReceiverID = ?)")
                  .arg(rowreaders::fileOutColumns(dialect().desc)),
              {bind::text(command), bind::text(receiverId)}),
        rowreaders::fileOut);
}

Result<std::optional<LockRow>> Store::LastPortListen(int port)
{
    const SqlDialect &d = dialect();
    // Returns the newest open lock on the port: no EndTime, and no more than
    // kPortLockLifetimeSeconds between its last activity and now. Its start time is used when no
    // activity was recorded. Rows with activity sort first, latest first.
    return first<LockRow>(
        query(QStringLiteral("LastPortListen"),
              QStringLiteral("SELECT ProcessID, PortNo, StartTime, HostName, HostIP, LastActiveTime, EndTime "
                             "FROM Lock WHERE (PortNo = ?) AND %1 <= %2 AND EndTime IS NULL "
                             "ORDER BY LastActiveTime DESC NULLS LAST, StartTime DESC")
                      .arg(d.secondsBetween(QStringLiteral("COALESCE(LastActiveTime, StartTime)"), d.now))
                      .arg(kPortLockLifetimeSeconds)
                  + d.firstRowOnly(),
              {bind::integer(port)}),
        rowreaders::lock);
}

Result<QString> Store::FindUrgentReceiverID(int limit, const ReceiverChoice &choice)
{
    // An item is urgent when it is unsent, in status 'RTS' and has a Priority no larger than
    // limit. With limit 1, items of priority 0 and 1 count, and priority 2 does not.
    QStringList where{QStringLiteral("fo.SentTime IS NULL AND fo.Status = 'RTS' AND fo.Priority <= ?")};
    QVariantList binds{bind::integer(limit)};
    if (choice.now.isValid()) {
        // Only what may go now: not an item waiting out a refusal.
        where << QStringLiteral("(fo.RetryAfter IS NULL OR fo.RetryAfter <= ?)");
        binds << bind::dateTime(choice.now);
    }
    addChoice(choice, QStringLiteral("fo.ReceiverID"), where, binds);
    auto q = query(QStringLiteral("FindUrgentReceiverID"),
                   // Only receivers that are hosts: an item for one that is not
                   // (removed, mistyped) must not hold the ring for ever.
                   QStringLiteral("SELECT fo.ReceiverID FROM FileOut fo INNER JOIN Host h ON fo.ReceiverID = h.HostID "
                                  "WHERE %1 ORDER BY fo.Priority, fo.SendTime, fo.FileID")
                           .arg(where.join(QStringLiteral(" AND ")))
                       + dialect().firstRowOnly(),
                   binds);
    if (!q)
        return Result<QString>::failure(q.error(), q.code());
    // An empty string means no receiver has an urgent item.
    return q->next() ? rowreaders::text(q->value(0)) : QString();
}

Result<bool> Store::LowerItemPriority(qint64 fileId)
{
    // Raising the Priority number moves the item later in every Priority-ordered read. The guard
    // stops once the item passes kUrgentPriorityLimit, so later calls change nothing.
    auto r = execute(QStringLiteral("LowerItemPriority"),
                     QStringLiteral("UPDATE FileOut SET Priority = Priority + 1 WHERE Priority <= ? AND FileID = ?"),
                     {bind::integer(kUrgentPriorityLimit), bind::integer(fileId)});
    if (!r)
        return Result<bool>::failure(r.error(), r.code());
    // True only when a row changed. An unknown FileID, or an item already past the limit, gives
    // false.
    return *r > 0;
}

} // namespace dc
