// The statements of the maintenance pass.
#include "db/bindvalues.h"
#include "db/servernotices.h"
#include "db/store.h"

namespace dc {

namespace {

Result<QList<qint64>> ids(Result<QSqlQuery> q)
{
    if (!q)
        return Result<QList<qint64>>::failure(q.error(), q.code());
    QList<qint64> out;
    while (q->next())
        out << q->value(0).toLongLong();
    return out;
}

qint64 pragmaValue(Store &store, const QString &pragma)
{
    auto q = store.query(QStringLiteral("compact"), QStringLiteral("PRAGMA ") + pragma);
    return q && q->next() ? q->value(0).toLongLong() : -1;
}

// At least a tenth of the file (and a megabyte) is free pages.
bool worthCompacting(Store &store)
{
    const qint64 free = pragmaValue(store, QStringLiteral("freelist_count"));
    const qint64 pages = pragmaValue(store, QStringLiteral("page_count"));
    const qint64 pageSize = pragmaValue(store, QStringLiteral("page_size"));
    if (free < 0 || pages <= 0 || pageSize <= 0)
        return true;
    return free * 10 >= pages && free * pageSize >= (1 << 20);
}

} // namespace

Result<QList<qint64>> Store::oldReceivedItems(qint64 days)
{
    const QString age = dialect().daysBetween(QStringLiteral("ReceiptTime"), dialect().now);
    return ids(query(QStringLiteral("CleanupOldItems"),
                     QStringLiteral("SELECT FileID FROM FileIn WHERE (Status IN ('RTR', 'APS') AND %1 > ?) "
                                    "OR (Status IN ('RDS') AND %1 > ?) OR (%1 > ?)")
                         .arg(age),
                     {bind::integer(days), bind::integer(10 * days), bind::integer(30 * days)}));
}

Result<QList<qint64>> Store::oldSentItems(qint64 days)
{
    const QString age = dialect().daysBetween(QStringLiteral("SentTime"), dialect().now);
    return ids(query(QStringLiteral("CleanupOldItems"),
                     QStringLiteral("SELECT FileID FROM FileOut WHERE (Status = 'SSS' AND %1 > ?) OR (%1 > ?)").arg(age),
                     {bind::integer(days), bind::integer(30 * days)}));
}

Result<int> Store::deleteOrphanContent()
{
    // Content that rows queued for many receivers share stays while any of
    // them is left, though the row that held it may be gone.
    return execute(QStringLiteral("CleanupOldItems"),
                   QStringLiteral("DELETE FROM FileContent WHERE (Direction = 'OUT' AND FileID NOT IN "
                                  "(SELECT FileID FROM FileOut) AND FileID NOT IN (SELECT SourceFileID FROM FileOut "
                                  "WHERE SourceFileID IS NOT NULL)) OR (Direction = 'IN' AND FileID NOT IN "
                                  "(SELECT FileID FROM FileIn))"));
}

void Store::compact()
{
    const QString routine = QStringLiteral("CleanupOldItems");
    if (backend() == DatabaseBackend::SQLite) {
        execute(routine, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // VACUUM rewrites the whole file and holds the running host's
        // writes (and so its answers to callers) until it is done: with a
        // long queue that is seconds. It runs only when there is room to
        // give back.
        if (worthCompacting(*this))
            execute(routine, QStringLiteral("VACUUM"));
        return;
    }
    const ServerNoticeSummary summary(routine);
    execute(routine, QStringLiteral("VACUUM"));
}

} // namespace dc
