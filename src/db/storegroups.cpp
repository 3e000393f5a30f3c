// Host groups, and items queued once for many receivers that share one
// source.
#include "db/bindvalues.h"
#include "db/codes.h"
#include "db/rowreaders.h"
#include "db/store.h"

namespace dc {

// Reads every HostGroup row as a (HostID, GroupName) pair, sorted by host and then by group name.
// An empty table gives an empty list. A failed query returns its error and code unchanged.
Result<QList<QPair<QString, QString>>> Store::hostGroups()
{
    using R = Result<QList<QPair<QString, QString>>>;
    auto q = query(QStringLiteral("HostGroup"),
                   QStringLiteral("SELECT HostID, GroupName FROM HostGroup ORDER BY HostID, GroupName"));
    if (!q)
        return R::failure(q.error(), q.code());
    QList<QPair<QString, QString>> pairs;
    while (q->next())
        pairs.append({rowreaders::text(q->value(0)), rowreaders::text(q->value(1))});
    return pairs;
}

// Returns true only when this call wrote a new membership row. It returns false when the pair was
// already there. If no Host row has this id, it fails with a message, and nothing is inserted for
// an unknown host. The check and the insert run in one transaction. The lambda reports through the
// captured `added`, which the method reads only when the transaction succeeded.
Result<bool> Store::addHostToGroup(const QString &hostId, const QString &group)
{
    const QString routine = QStringLiteral("HostGroup");
    bool added = false;
    const Status status = transaction(routine, [&]() -> Status {
        auto host = query(routine, QStringLiteral("SELECT 1 FROM Host WHERE HostID = ?"), {bind::text(hostId)});
        if (!host)
            return Status::failureOf(host);
        // No row back means no host with this id, so the membership would point at nothing.
        if (!host->next())
            return Status::failure(QStringLiteral("there is no host %1").arg(hostId));
        // Ends the existence check's read before the INSERT runs on the same connection inside the
        // transaction.
        host->finish();
        // INSERT … SELECT … WHERE NOT EXISTS makes a repeated add write zero rows instead of a
        // duplicate pair. The host and group are bound twice because the placeholders are
        // positional: once for the values and once for the NOT EXISTS test.
        auto inserted = execute(routine,
                                QStringLiteral("INSERT INTO HostGroup (HostID, GroupName) SELECT ?, ? WHERE NOT EXISTS "
                                               "(SELECT 1 FROM HostGroup WHERE HostID = ? AND GroupName = ?)"),
                                {bind::text(hostId), bind::text(group), bind::text(hostId), bind::text(group)});
        if (!inserted)
            return Status::failureOf(inserted);
        // For example, adding ("h1", "east") a second time inserts 0 rows, so the result is false
        // rather than an error.
        added = *inserted > 0;
        return {};
    });
    if (!status)
        return Result<bool>::failure(status.error(), status.code());
    return added;
}

// Removing a pair that is not there is not an error: it deletes 0 rows and returns false. Whether
// the host exists is not checked. Any deleted row gives true.
Result<bool> Store::removeHostFromGroup(const QString &hostId, const QString &group)
{
    auto removed = execute(QStringLiteral("HostGroup"),
                           QStringLiteral("DELETE FROM HostGroup WHERE HostID = ? AND GroupName = ?"),
                           {bind::text(hostId), bind::text(group)});
    if (!removed)
        return Result<bool>::failure(removed.error(), removed.code());
    return *removed > 0;
}

// Receivers are read from Host and sorted by HostID. A HostGroup entry whose host has no Host row
// is therefore left out. A group with no members, or only the excluded host, gives an empty list.
Result<QStringList> Store::groupReceivers(const QString &group)
{
    // The same members as the trigger of SendToGroup takes.
    const QString notThisHost =
        QStringLiteral("h.HostID NOT IN (SELECT c.ActiveHostID FROM Config c WHERE c.ActiveHostID IS NOT NULL)");
    // The literal "*" selects every host and ignores HostGroup entirely. Any other string,
    // including an empty one, is matched exactly as a GroupName.
    const bool everyHost = group == QLatin1String("*");
    auto q = everyHost
        ? query(QStringLiteral("groupReceivers"),
                QStringLiteral("SELECT h.HostID FROM Host h WHERE %1 ORDER BY h.HostID").arg(notThisHost))
        : query(QStringLiteral("groupReceivers"),
                QStringLiteral("SELECT h.HostID FROM Host h WHERE %1 AND h.HostID IN "
                               "(SELECT g.HostID FROM HostGroup g WHERE g.GroupName = ?) ORDER BY h.HostID")
                    .arg(notThisHost),
                {bind::text(group)});
    if (!q)
        return Result<QStringList>::failure(q.error(), q.code());
    QStringList receivers;
    while (q->next())
        receivers << rowreaders::text(q->value(0));
    return receivers;
}

// Writes the first FileOut row through insertFileOut. If content is given, it stores that content
// under the row's FileID with direction Out. It then records the row and group in SendToGroup.
// Finally it returns, in ascending order, the FileIDs of the FileOut rows whose SourceFileID is
// the first row's id. If none exist at that point, the list is empty.
Result<QList<qint64>> Store::RegisterFileToSendToGroup(const NewFileOut &item, const QString &group,
                                                       const std::optional<StoredContent> &content)
{
    const QString routine = QStringLiteral("RegisterFileToSendToGroup");
    QList<qint64> ids;
    // Each step returns on its first failure. The method then returns that error and code instead
    // of ids, so ids are handed out only when the transaction reports success.
    const Status status = transaction(routine, [&]() -> Status {
        auto first = insertFileOut(routine, item);
        if (!first)
            return Status::failureOf(first);
        if (content) {
            auto stored = execute(routine,
                                  QStringLiteral("INSERT INTO FileContent (FileID, Direction, Compressed, Content) "
                                                 "VALUES (?, ?, ?, ?)"),
                                  {bind::integer(*first), bind::text(Direction::Out), content->compressed ? 1 : 0,
                                   content->bytes});
            if (!stored)
                return Status::failureOf(stored);
        }
        // The SendToGroup row is written after the content, so the content row already exists by
        // the time this insert runs.
        auto spread = execute(routine, QStringLiteral("INSERT INTO SendToGroup (FileID, GroupName) VALUES (?, ?)"),
                              {bind::integer(*first), bind::text(group)});
        if (!spread)
            return Status::failureOf(spread);
        // Read after the SendToGroup insert and inside the same transaction, so this query sees
        // rows written earlier in it.
        auto rows = query(routine, QStringLiteral("SELECT FileID FROM FileOut WHERE SourceFileID = ? ORDER BY FileID"),
                          {bind::integer(*first)});
        if (!rows)
            return Status::failureOf(rows);
        while (rows->next())
            ids << rows->value(0).toLongLong();
        return {};
    });
    if (!status)
        return Result<QList<qint64>>::failure(status.error(), status.code());
    return ids;
}

// Returns 0 when no FileOut row has this FileID.
Result<qint64> Store::sourceFileIdOf(qint64 fileId)
{
    auto q = query(QStringLiteral("FileOut"), QStringLiteral("SELECT SourceFileID FROM FileOut WHERE FileID = ?"),
                   {bind::integer(fileId)});
    if (!q)
        return Result<qint64>::failure(q.error(), q.code());
    return q->next() ? rowreaders::int64(q->value(0)) : qint64(0);
}

// Deletes one FileOut row that shares a source. It returns true when no FileOut row with that
// SourceFileID remains. In that case, and only if the caller passes storedContent, it also deletes
// the source's Out content. For example, with three rows sharing source 7, the first two deletes
// return false and the third returns true and removes the content. A FileID with no row fails with
// the "No current record" message.
Result<bool> Store::deleteSharingFileOutRow(qint64 fileId, qint64 sourceFileId, bool storedContent)
{
    const QString routine = QStringLiteral("FileOut");
    bool last = false;
    const Status status = transaction(routine, [&]() -> Status {
        // Two rows of one source removed at the same time must not each see
        // the other and leave the source behind. The rows' locks order them
        // on PostgreSQL; on SQLite the first write takes the file's write
        // lock, so the delete comes before the count.
        if (backend() == DatabaseBackend::PostgreSQL) {
            auto locked = query(routine, QStringLiteral("SELECT FileID FROM FileOut WHERE SourceFileID = ? FOR UPDATE"),
                                {bind::integer(sourceFileId)});
            if (!locked)
                return Status::failureOf(locked);
            // Only the query's result is released here. On PostgreSQL, row locks taken by FOR
            // UPDATE last until the transaction ends.
            locked->finish();
        }
        auto deleted = execute(routine, QStringLiteral("DELETE FROM FileOut WHERE FileID = ?"), {bind::integer(fileId)});
        if (!deleted)
            return Status::failureOf(deleted);
        // Zero rows deleted means the item is already gone. Failing here keeps the count below
        // from treating the call as the last one.
        if (*deleted == 0)
            return Status::failure(QStringLiteral("No current record: there is no item %1 to send").arg(fileId));
        auto others = query(routine, QStringLiteral("SELECT count(*) FROM FileOut WHERE SourceFileID = ?"),
                            {bind::integer(sourceFileId)});
        if (!others)
            return Status::failureOf(others);
        // If the count returns no row, last stays false. A count of 1 or more also means false,
        // since siblings still need the content.
        last = others->next() && others->value(0).toLongLong() == 0;
        others->finish();
        if (last && storedContent) {
            auto content = execute(routine, QStringLiteral("DELETE FROM FileContent WHERE FileID = ? AND Direction = ?"),
                                   {bind::integer(sourceFileId), bind::text(Direction::Out)});
            if (!content)
                return Status::failureOf(content);
        }
        return {};
    });
    if (!status)
        return Result<bool>::failure(status.error(), status.code());
    return last;
}

} // namespace dc
