// What the host learns of its partners while it works, for the fleet view.
#include "db/bindvalues.h"
#include "db/rowreaders.h"
#include "db/store.h"

#include <QHash>

namespace dc {

namespace {

// Reasons come from sockets and peers: one line, and no longer than the column.
QString reasonText(const QString &reason)
{
    // Turns line breaks and runs of whitespace into single spaces and trims the ends. A longer
    // text keeps 997 characters plus "...", so the stored reason is at most 1000 characters.
    QString text = reason.simplified();
    if (text.size() > 1000)
        text = text.left(997) + QStringLiteral("...");
    return text;
}

} // namespace

Status Store::noteContactOut(const QString &hostId, const QDateTime &now, const QDateTime &theirTime)
{
    // If the reply time is invalid or dated on or before 30 December 1899, only the contact is
    // recorded and the clock columns keep their old values. Either way, the contact clears the
    // stale, unreachable and next-attempt marks.
    if (!theirTime.isValid() || theirTime.date() <= QDate(1899, 12, 30)) {
        auto changed = execute(QStringLiteral("noteContactOut"),
                               QStringLiteral("UPDATE Host SET LastContactOut = ?, StaleSince = NULL, UnreachableSince = NULL, "
                                              "NextAttemptAt = NULL WHERE HostID = ?"),
                               {bind::dateTime(now), bind::text(hostId)});
        return changed ? Status() : Status::failureOf(changed);
    }
    // Both times are local wall-clock times as the two hosts read them.
    const qint64 offset = now.secsTo(theirTime);
    auto changed = execute(QStringLiteral("noteContactOut"),
                           QStringLiteral("UPDATE Host SET LastContactOut = ?, StaleSince = NULL, UnreachableSince = NULL, "
                                          "NextAttemptAt = NULL, ClockOffsetSecond = ?, ClockAnsweredAt = ? WHERE HostID = ?"),
                           {bind::dateTime(now), bind::integer(offset), bind::dateTime(now), bind::text(hostId)});
    return changed ? Status() : Status::failureOf(changed);
}

// Values are bound in placeholder order: now, the address for the counter test, the address for
// the date test, now again, the address to store, and the host id. A host last seen at A that now
// comes from B gets its counter raised by one and AddressChangedAt set to now. A repeat of A, or a
// first address, changes neither.
Status Store::noteContactIn(const QString &hostId, const QString &address, const QDateTime &now)
{
    // A change is counted only against an address seen before: the first
    // contact is no change.
    auto changed = execute(
        QStringLiteral("noteContactIn"),
        QStringLiteral("UPDATE Host SET LastContactIn = ?, StaleSince = NULL, UnreachableSince = NULL, "
                       "NextAttemptAt = NULL, "
                       "AddressChanges = AddressChanges + CASE WHEN LastAddress IS NOT NULL AND LastAddress <> ? "
                       "THEN 1 ELSE 0 END, "
                       "AddressChangedAt = CASE WHEN LastAddress IS NOT NULL AND LastAddress <> ? THEN ? "
                       "ELSE AddressChangedAt END, "
                       "LastAddress = ? WHERE HostID = ?"),
        {bind::dateTime(now), bind::text(address), bind::text(address), bind::dateTime(now), bind::text(address),
         bind::text(hostId)});
    return changed ? Status() : Status::failureOf(changed);
}

Status Store::noteFailure(const QString &hostId, const QString &reason, const QDateTime &now)
{
    // Stores the reason after reasonText shortens it. Each call overwrites the previous failure,
    // so only the latest is kept.
    auto changed = execute(QStringLiteral("noteFailure"),
                           QStringLiteral("UPDATE Host SET LastFailureAt = ?, LastFailureReason = ? WHERE HostID = ?"),
                           {bind::dateTime(now), bind::text(reasonText(reason)), bind::text(hostId)});
    return changed ? Status() : Status::failureOf(changed);
}

Status Store::noteUnreachable(const QString &hostId, const QDateTime &now, const QDateTime &nextAttempt)
{
    // COALESCE keeps the time of the first failed attempt across repeated calls, while
    // NextAttemptAt is replaced every time. Both are cleared by noteContactOut and noteContactIn.
    auto changed = execute(QStringLiteral("noteUnreachable"),
                           QStringLiteral("UPDATE Host SET UnreachableSince = COALESCE(UnreachableSince, ?), "
                                          "NextAttemptAt = ? WHERE HostID = ?"),
                           {bind::dateTime(now), bind::dateTime(nextAttempt), bind::text(hostId)});
    return changed ? Status() : Status::failureOf(changed);
}

Result<QDateTime> Store::unreachableSince(const QString &hostId)
{
    using R = Result<QDateTime>;
    auto q = query(QStringLiteral("unreachableSince"), QStringLiteral("SELECT UnreachableSince FROM Host WHERE HostID = ?"),
                   {bind::text(hostId)});
    if (!q)
        return R::failure(q.error(), q.code());
    return q->next() ? sqlToDateTime(q->value(0)) : QDateTime();
}

Result<QDateTime> Store::lastContact(const QString &hostId)
{
    using R = Result<QDateTime>;
    auto q = query(QStringLiteral("lastContact"),
                   QStringLiteral("SELECT LastContactOut, LastContactIn FROM Host WHERE HostID = ?"), {bind::text(hostId)});
    if (!q)
        return R::failure(q.error(), q.code());
    // An unknown host gives an invalid time. Otherwise the two contact times go into a FleetRow,
    // and its lastContact gives the result.
    if (!q->next())
        return QDateTime();
    FleetRow r;
    r.LastContactOut = sqlToDateTime(q->value(0));
    r.LastContactIn = sqlToDateTime(q->value(1));
    return r.lastContact();
}

Result<QList<FleetRow>> Store::fleet(const QString &self, bool countItems)
{
    using R = Result<QList<FleetRow>>;
    // Lists every host except self, in HostID order. Item counts are filled only when countItems
    // is set.
    auto q = query(QStringLiteral("fleet"),
                   QStringLiteral("SELECT HostID, HostName, HostIP, HostPort, Protocol, LastContactOut, LastContactIn, "
                                  "LastAddress, AddressChanges, AddressChangedAt, ClockOffsetSecond, ClockAnsweredAt, "
                                  "LastFailureAt, LastFailureReason, StaleSince, KeyState, KeyFingerprint, KeyMismatch, "
                                  "UnreachableSince, NextAttemptAt "
                                  "FROM Host WHERE HostID <> ? "
                                  "ORDER BY HostID"),
                   {bind::text(self)});
    if (!q)
        return R::failure(q.error(), q.code());
    QList<FleetRow> rows;
    while (q->next()) {
        FleetRow r;
        r.HostID = rowreaders::text(q->value(0));
        r.HostName = rowreaders::text(q->value(1));
        r.HostIP = rowreaders::text(q->value(2));
        r.HostPort = q->value(3).toInt();
        r.Protocol = rowreaders::text(q->value(4));
        r.LastContactOut = sqlToDateTime(q->value(5));
        r.LastContactIn = sqlToDateTime(q->value(6));
        r.LastAddress = rowreaders::text(q->value(7));
        r.AddressChanges = q->value(8).toInt();
        r.AddressChangedAt = sqlToDateTime(q->value(9));
        // A null offset leaves ClockOffsetSecond untouched instead of reading it as 0.
        if (!q->value(10).isNull())
            r.ClockOffsetSecond = q->value(10).toLongLong();
        r.ClockAnsweredAt = sqlToDateTime(q->value(11));
        r.LastFailureAt = sqlToDateTime(q->value(12));
        r.LastFailureReason = rowreaders::text(q->value(13));
        r.StaleSince = sqlToDateTime(q->value(14));
        // KeyState is kept only when KeyFingerprint (column 16) is non-empty. The fingerprint
        // itself is not copied into the row.
        r.KeyState = rowreaders::text(q->value(16)).isEmpty() ? QString() : rowreaders::text(q->value(15));
        r.KeyMismatch = rowreaders::text(q->value(17));
        r.UnreachableSince = sqlToDateTime(q->value(18));
        r.NextAttemptAt = sqlToDateTime(q->value(19));
        rows.append(r);
    }
    if (!countItems)
        return rows;
    // Maps each HostID to its place in rows so the grouped counts below can be written back.
    // Groups for receivers not listed, self included, are skipped.
    QHash<QString, qsizetype> at;
    for (qsizetype i = 0; i < rows.size(); ++i)
        at.insert(rows.at(i).HostID, i);

    // Per receiver through its waiting index: a long queue is read once
    // per host in index order, not sorted.
    for (FleetRow &r : rows) {
        // Runs one count query for each listed host.
        auto w = query(QStringLiteral("fleet"),
                       QStringLiteral("SELECT COUNT(*), MIN(SendTime) FROM FileOut WHERE ReceiverID = ? AND Status = 'RTS'"),
                       {bind::text(r.HostID)});
        if (!w)
            return R::failure(w.error(), w.code());
        if (w->next()) {
            r.Waiting = w->value(0).toLongLong();
            r.OldestWaiting = sqlToDateTime(w->value(1));
        }
    }
    // Refused and set-aside items are few and have indexes of their own.
    auto t = query(QStringLiteral("fleet"),
                   QStringLiteral("SELECT ReceiverID, 'retrying', COUNT(*) FROM FileOut WHERE Attempts > 0 AND %1 = 'RTS' "
                                  "GROUP BY ReceiverID "
                                  "UNION ALL "
                                  "SELECT ReceiverID, 'aside', COUNT(*) FROM FileOut WHERE Status = 'RJT' GROUP BY ReceiverID")
                       // "+" keeps SQLite on the index of retried items
                       // instead of reading every waiting row.
                       .arg(backend() == DatabaseBackend::SQLite ? QStringLiteral("+Status") : QStringLiteral("Status")));
    if (!t)
        return R::failure(t.error(), t.code());
    // The second column names the group: 'retrying' rows fill Retrying and 'aside' rows fill
    // SetAside.
    while (t->next()) {
        const auto i = at.find(rowreaders::text(t->value(0)));
        if (i == at.end())
            continue;
        FleetRow &r = rows[*i];
        (t->value(1).toString() == QLatin1String("retrying") ? r.Retrying : r.SetAside) = t->value(2).toLongLong();
    }
    return rows;
}

Result<bool> Store::markStale(const QString &hostId, const QDateTime &since)
{
    auto changed = execute(QStringLiteral("markStale"),
                           QStringLiteral("UPDATE Host SET StaleSince = ? WHERE HostID = ? AND StaleSince IS NULL"),
                           {bind::dateTime(since), bind::text(hostId)});
    if (!changed)
        return Result<bool>::failure(changed.error(), changed.code());
    // True only when this call set StaleSince. A host already stale keeps its first time and gives
    // false, as does an unknown host.
    return *changed > 0;
}

} // namespace dc
