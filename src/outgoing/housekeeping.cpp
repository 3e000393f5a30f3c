#include "outgoing/housekeeping.h"

#include "db/servernotices.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "transfer/itemremoval.h"

namespace dc {

namespace {

Result<QList<qint64>> ids(Store &store, const QString &routine, const QString &sql, const QVariantList &binds)
{
    auto q = store.query(routine, sql, binds);
    if (!q)
        return Result<QList<qint64>>::failure(q.error(), q.code());
    QList<qint64> out;
    while (q->next())
        out << q->value(0).toLongLong();
    return out;
}

qint64 pragmaValue(Store &store, const QString &routine, const QString &pragma)
{
    auto q = store.query(routine, QStringLiteral("PRAGMA ") + pragma);
    return q && q->next() ? q->value(0).toLongLong() : -1;
}

// At least a tenth of the file (and a megabyte) is free pages.
bool worthCompacting(Store &store, const QString &routine)
{
    const qint64 free = pragmaValue(store, routine, QStringLiteral("freelist_count"));
    const qint64 pages = pragmaValue(store, routine, QStringLiteral("page_count"));
    const qint64 pageSize = pragmaValue(store, routine, QStringLiteral("page_size"));
    if (free < 0 || pages <= 0 || pageSize <= 0)
        return true;
    return free * 10 >= pages && free * pageSize >= (1 << 20);
}

} // namespace

Status CleanupOldItems(TransferContext &ctx)
{
    const QString routine = QStringLiteral("CleanupOldItems");
    Store &store = ctx.store;
    auto config = store.Config();
    if (!config)
        return Status::failureOf(config);
    qint64 n = 0;
    for (const auto &[column, value] : *config)
        if (column == QLatin1String("OldFileAgeInDay"))
            n = value.toLongLong();

    const SqlDialect &d = store.dialect();
    const QString receiptAge = d.daysBetween(QStringLiteral("ReceiptTime"), d.now);
    auto received = ids(store, routine,
                        QStringLiteral("SELECT FileID FROM FileIn WHERE (Status IN ('RTR', 'APS') AND %1 > ?) "
                                       "OR (Status IN ('RDS') AND %1 > ?) OR (%1 > ?)")
                            .arg(receiptAge),
                        {n, 10 * n, 30 * n});
    if (!received)
        return Status::failureOf(received);
    for (qint64 id : *received)
        DeleteFileIn(ctx, id);

    const QString sentAge = d.daysBetween(QStringLiteral("SentTime"), d.now);
    auto sent = ids(store, routine,
                    QStringLiteral("SELECT FileID FROM FileOut WHERE (Status = 'SSS' AND %1 > ?) OR (%1 > ?)").arg(sentAge),
                    {n, 30 * n});
    if (!sent)
        return Status::failureOf(sent);
    for (qint64 id : *sent)
        DeleteFileOut(ctx, id);

    // From here on errors do not matter: a later run tries again.
    store.execute(routine, QStringLiteral("DELETE FROM FileContent WHERE (Direction = 'OUT' AND FileID NOT IN "
                                          "(SELECT FileID FROM FileOut)) OR (Direction = 'IN' AND FileID NOT IN "
                                          "(SELECT FileID FROM FileIn))"));
    if (store.backend() == DatabaseBackend::SQLite) {
        store.execute(routine, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // VACUUM rewrites the whole file and holds the running host's
        // writes (and so its answers to callers) until it is done: with a
        // long queue that is seconds. It runs only when there is room to
        // give back.
        if (worthCompacting(store, routine))
            store.execute(routine, QStringLiteral("VACUUM"));
    } else {
        const ServerNoticeSummary summary(routine);
        store.execute(routine, QStringLiteral("VACUUM"));
    }
    return {};
}

} // namespace dc
