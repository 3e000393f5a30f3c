/*
 * Picks the partners that have just gone quiet and records that moment in the store, so each one
 * is reported once until its mark is cleared.
 */
#include "app/fleetwatch.h"

#include "db/store.h"

namespace dc {

bool isStale(const FleetRow &row, const QDateTime &now, int staleAfterSecond)
{
    const QDateTime last = row.lastContact();
    return last.isValid() && last.secsTo(now) > staleAfterSecond;
}

Result<QList<FleetRow>> newlyStale(Store &store, const QString &self, const QDateTime &now, int staleAfterSecond)
{
    auto rows = store.fleet(self, false);
    if (!rows)
        return rows;
    QList<FleetRow> stale;
    for (FleetRow &r : *rows) {
        // A partner that already has StaleSince was reported on an earlier look and is skipped.
        if (!isStale(r, now, staleAfterSecond) || r.StaleSince.isValid())
            continue;
        auto marked = store.markStale(r.HostID, now);
        if (!marked)
            return Result<QList<FleetRow>>::failure(marked.error(), marked.code());
        // A row goes into the result only when the store says it set the mark; false leaves it
        // out.
        if (*marked) {
            r.StaleSince = now;
            stale.append(r);
        }
    }
    return stale;
}

} // namespace dc
