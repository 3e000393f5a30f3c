/*
 * Picks out the fleet hosts that have an UnreachableSince time and orders them by that time. They
 * are shown either as indented text lines, capped at a given count, or as a JSON array.
 * unreachableText gives the one-line description used in the text lines.
 */
#include "app/commands/unreachablehosts.h"

#include "app/commands/jsonoutput.h"
#include "db/store.h"

#include <algorithm>

namespace dc {

namespace {

QString timeText(const QDateTime &t)
{
    // An invalid time prints as '-'.
    return t.isValid() ? t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) : QStringLiteral("-");
}

// Longest unreachable first: those are the ones to look at.
Result<QList<FleetRow>> unreachableHosts(Store &store, const QString &self)
{
    auto rows = store.fleet(self, false);
    if (!rows)
        return rows;
    QList<FleetRow> unreachable;
    for (const FleetRow &r : *rows)
        if (r.UnreachableSince.isValid())
            unreachable.append(r);
    // Ascending UnreachableSince order; stable_sort keeps the fleet's order among hosts
    // unreachable since the same moment.
    std::stable_sort(unreachable.begin(), unreachable.end(), [](const FleetRow &a, const FleetRow &b) {
        return a.UnreachableSince < b.UnreachableSince;
    });
    return unreachable;
}

} // namespace

QString unreachableText(const FleetRow &row)
{
    // Empty for a host that is reachable.
    if (!row.UnreachableSince.isValid())
        return {};
    return QStringLiteral("unreachable since %1, next attempt %2")
        .arg(timeText(row.UnreachableSince), timeText(row.NextAttemptAt));
}

Status printUnreachableHosts(QTextStream &out, Store &store, const QString &self, int limit)
{
    auto hosts = unreachableHosts(store, self);
    if (!hosts)
        return Status::failureOf(hosts);
    if (hosts->isEmpty())
        return {};
    out << "\nCannot be reached now (left alone until their next attempt):\n";
    // Example: 13 hosts with limit 10 print 10 lines, then a line saying 3 more.
    const qsizetype shown = std::min<qsizetype>(hosts->size(), limit);
    for (qsizetype i = 0; i < shown; ++i) {
        const FleetRow &r = hosts->at(i);
        out << "  " << r.HostID;
        if (!r.HostName.isEmpty())
            out << " (" << r.HostName << ")";
        out << ": " << unreachableText(r) << "\n";
    }
    if (hosts->size() > shown)
        out << "  and " << (hosts->size() - shown) << " more ('datacourier fleet' lists every host)\n";
    return {};
}

// Every unreachable host, with no limit.
Result<QJsonArray> unreachableHostsJson(Store &store, const QString &self)
{
    auto hosts = unreachableHosts(store, self);
    if (!hosts)
        return Result<QJsonArray>::failure(hosts.error(), hosts.code());
    QJsonArray list;
    for (const FleetRow &r : *hosts)
        list.append(QJsonObject{{QStringLiteral("hostId"), r.HostID},
                                {QStringLiteral("hostName"), r.HostName},
                                {QStringLiteral("unreachableSince"), jsonTime(r.UnreachableSince)},
                                {QStringLiteral("nextAttemptAt"), jsonTime(r.NextAttemptAt)}});
    return list;
}

} // namespace dc
