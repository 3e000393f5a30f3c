// Row changes that callers make through the updatable commands, and the
// port lock rows.
#include "db/bindvalues.h"
#include "db/configcolumns.h"
#include "db/rowreaders.h"
#include "db/store.h"

#include "db/accesscodes.h"
#include "platform/conversions.h"
#include "platform/secrethash.h"

#include <algorithm>

namespace dc {

namespace {

// Reduces a row-count result to a plain Status and drops the count; it is used where callers need
// only success or the error.
Status asStatus(const Result<int> &r)
{
    return r ? Status() : Status::failureOf(r);
}

// The values are in the same order as the placeholders of kLockKeyWhere and of the Lock insert, so
// one list serves touchLock, insertLock and endLock. A Lock row is matched only by all five values
// together.
QVariantList lockKeyBinds(const LockKey &key)
{
    return {bind::integer(key.ProcessID), bind::integer(key.PortNo), bind::dateTime(key.StartTime),
            bind::text(key.HostName), bind::text(key.HostIP)};
}

// hostKeyRow reads these columns by position, so adding or moving a column means changing both.
const QString kHostKeyColumns =
    QStringLiteral("HostID, KeyFingerprint, KeyState, Protocol, KeyMismatch, LegacySince");

// Only LegacySince goes through sqlToDateTime; the other five columns are read as text.
HostKeyRow hostKeyRow(const QSqlQuery &q)
{
    return {q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
            q.value(4).toString(), sqlToDateTime(q.value(5))};
}

// The leading space lets this be appended straight after a SET clause.
const QString kLockKeyWhere = QStringLiteral(
    " WHERE ProcessID = ? AND PortNo = ? AND StartTime = ? AND HostName = ? AND HostIP = ?");

} // namespace

Status Store::setConfigValue(const QString &column, const QVariant &value)
{
    const ConfigColumn *c = findConfigColumn(column);
    if (!c)
        return Status::failure(QStringLiteral("Config: there is no column %1").arg(column));
    // Passing c->name rather than the caller's text means the exact-name check in setConfigValues
    // is met by whatever name findConfigColumn matched. No ConfigRefusal is collected here.
    return setConfigValues({{QLatin1String(c->name), value}});
}

// Only ActiveHostID and the two access-code columns are set; the codes are stored as hashSecret
// output of each kind's defaultCode.
Status Store::insertConfigRow(const QString &activeHostId)
{
    // A new row starts with the hashes of the default access codes.
    return asStatus(execute(
        QStringLiteral("Config"),
        QStringLiteral("INSERT INTO Config (ActiveHostID, SettingsAccessCode, DeleteAllAccessCode) VALUES (?, ?, ?)"),
        {bind::text(activeHostId),
         hashSecret(QLatin1String(accessCodeColumn(AccessCodeKind::Settings).defaultCode)),
         hashSecret(QLatin1String(accessCodeColumn(AccessCodeKind::DeleteAll).defaultCode))}));
}

Status Store::upsertHost(const HostRow &host)
{
    // Only the four identity fields are passed to RegisterHost; no other HostRow field is written
    // here.
    return RegisterHost(host.HostID, host.HostName, host.HostIP, host.HostPort);
}

// Returns the number of Host rows removed, and 0 when the id matched nothing, which is not an
// error. Both deletes run inside one transaction, and a failure in either comes back through its
// Status.
Result<int> Store::deleteHost(const QString &hostId)
{
    const QString routine = QStringLiteral("Hosts");
    int removed = 0;
    // Its group memberships go with it.
    const Status status = transaction(routine, [&]() -> Status {
        if (auto g = execute(routine, QStringLiteral("DELETE FROM HostGroup WHERE HostID = ?"), {bind::text(hostId)}); !g)
            return Status::failureOf(g);
        auto h = execute(routine, QStringLiteral("DELETE FROM Host WHERE HostID = ?"), {bind::text(hostId)});
        if (!h)
            return Status::failureOf(h);
        // removed is set only inside the lambda and is read only after the transaction reports
        // success.
        removed = *h;
        return {};
    });
    if (!status)
        return Result<int>::failure(status.error(), status.code());
    return removed;
}

namespace {

// An empty string becomes a NULL of text type, so an unset field is stored as NULL and not as ''.
QVariant textOrNull(const QString &s)
{
    return s.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s);
}

// The order matches the Host insert's column list and the first four placeholders of the update; a
// missing HostPort becomes an integer NULL.
QVariantList hostRecordBinds(const HostRecord &host)
{
    return {textOrNull(host.HostID), textOrNull(host.HostName), textOrNull(host.HostIP),
            host.HostPort ? QVariant(*host.HostPort) : QVariant(QMetaType::fromType<int>())};
}

} // namespace

Status Store::insertHostRecord(const HostRecord &host)
{
    return asStatus(execute(QStringLiteral("Hosts"),
                            QStringLiteral("INSERT INTO Host (HostID, HostName, HostIP, HostPort) VALUES (?, ?, ?, ?)"),
                            hostRecordBinds(host)));
}

Status Store::updateHostRecord(const QString &originalHostId, const HostRecord &host)
{
    QVariantList binds = hostRecordBinds(host);
    // binds.at(2) is the new address already passed through textOrNull.
    binds << binds.at(2) << bind::text(originalHostId);
    const QString routine = QStringLiteral("Hosts");
    return transaction(routine, [&]() -> Status {
        auto changed = execute(routine,
                               QStringLiteral("UPDATE Host SET HostID = ?, HostName = ?, HostIP = ?, HostPort = ?, "
                                              "AddressChanges = AddressChanges + CASE WHEN HostIP IS NOT NULL AND "
                                              "HostIP <> ? THEN 1 ELSE 0 END WHERE HostID = ?"),
                               binds);
        if (!changed)
            return Status::failureOf(changed);
        // Zero rows means originalHostId matched nothing; returning a failure makes the whole
        // transaction fail.
        if (*changed == 0)
            return Status::failure(QStringLiteral("Hosts: the host %1 no longer exists").arg(originalHostId));
        // A host given another code keeps its groups.
        if (host.HostID != originalHostId)
            if (auto g = execute(routine, QStringLiteral("UPDATE HostGroup SET HostID = ? WHERE HostID = ?"),
                                 {binds.at(0), bind::text(originalHostId)});
                !g)
                return Status::failureOf(g);
        return {};
    });
}

// All given columns are written in one UPDATE with no WHERE, so every Config row takes the values.
// The pairs are checked in order, and the first bad one stops everything before any SQL runs. An
// empty list succeeds without touching the database.
Status Store::setConfigValues(const QList<QPair<QString, QVariant>> &values, ConfigRefusal *refusal)
{
    if (values.isEmpty())
        return {};
    // The lambda fills refusal, when one was given, with the kind, the name and the value as text,
    // then returns the failure text.
    auto refuse = [refusal](ConfigRefusal::Kind kind, const QString &name, const QVariant &value, QString text) {
        if (refusal)
            *refusal = ConfigRefusal{kind, name, value.toString()};
        return Status::failure(std::move(text));
    };
    QStringList assignments;
    QVariantList binds;
    for (const auto &[name, value] : values) {
        const ConfigColumn *column = findConfigColumn(name);
        // The match must be exact, so a name that findConfigColumn accepts under another spelling
        // is refused here as unknown.
        if (!column || QLatin1String(column->name) != name)
            return refuse(ConfigRefusal::UnknownColumn, name, value, QStringLiteral("Config: there is no column %1").arg(name));
        QVariant bound = value;
        // A number or a yes/no the program reads at every start never
        // becomes empty: a NULL there would stop every later start.
        const bool typed = column->kind == ConfigColumn::Kind::Integer || column->kind == ConfigColumn::Kind::Flag;
        // Whitespace counts as empty: "  " given for an Integer column is refused as Empty.
        if (typed && (value.isNull() || value.toString().trimmed().isEmpty()))
            return refuse(ConfigRefusal::Empty, name, value,
                          QStringLiteral("Config: %1 needs %2; it cannot be empty")
                              .arg(name, column->kind == ConfigColumn::Kind::Flag ? QStringLiteral("true or false")
                                                                                 : QStringLiteral("a whole number")));
        if (column->kind == ConfigColumn::Kind::Flag) {
            // A real bool is taken as it is; anything else goes through legacyToBoolean on its
            // text, and a nullopt there is refused. The stored value is always 1 or 0.
            const auto flag = value.typeId() == QMetaType::Bool ? std::optional<bool>(value.toBool())
                                                                : legacyToBoolean(value.toString());
            if (!flag)
                return refuse(ConfigRefusal::NotYesNo, name, value,
                              QStringLiteral("Config: %1 must be true or false, not '%2'").arg(name, value.toString()));
            bound = *flag ? 1 : 0;
        }
        if (column->kind == ConfigColumn::Kind::Integer && !value.isNull()) {
            // SQLite would keep text in a number column; refuse it the way
            // a typed column does.
            bool ok = false;
            const QString text = value.toString().trimmed();
            // The text is trimmed before parsing, so " 42 " stores 42, while "4.5" or "12abc"
            // fails toLongLong and is refused.
            const qlonglong n = text.toLongLong(&ok);
            if (!ok && !text.isEmpty())
                return refuse(ConfigRefusal::NotWholeNumber, name, value,
                              QStringLiteral("Config: %1 must be a whole number, not '%2'").arg(name, value.toString()));
            bound = text.isEmpty() ? QVariant(QMetaType::fromType<int>()) : QVariant(n);
        }
        // The column name comes from our own table, never from the caller.
        assignments << QStringLiteral("%1 = ?").arg(QLatin1String(column->name));
        binds << bound;
    }
    // For two accepted columns A and B the statement is "UPDATE Config SET A = ?, B = ?", with the
    // checked values bound in the same order.
    return asStatus(execute(QStringLiteral("Config"),
                            QStringLiteral("UPDATE Config SET %1").arg(assignments.join(QStringLiteral(", "))), binds));
}

Result<QList<HostKeyRow>> Store::hostKeys()
{
    // Every host is listed in HostID order; an empty table gives an empty list.
    auto q = query(QStringLiteral("hostKeys"), QStringLiteral("SELECT %1 FROM Host ORDER BY HostID").arg(kHostKeyColumns));
    if (!q)
        return Result<QList<HostKeyRow>>::failure(q.error(), q.code());
    QList<HostKeyRow> rows;
    while (q->next())
        rows.append(hostKeyRow(*q));
    return rows;
}

Result<std::optional<HostKeyRow>> Store::hostKey(const QString &hostId)
{
    using R = Result<std::optional<HostKeyRow>>;
    // A missing host is a success holding an empty optional; only a query error is a failure.
    auto q = query(QStringLiteral("hostKey"), QStringLiteral("SELECT %1 FROM Host WHERE HostID = ?").arg(kHostKeyColumns),
                   {bind::text(hostId)});
    if (!q)
        return R::failure(q.error(), q.code());
    if (!q->next())
        return std::optional<HostKeyRow>();
    return std::optional<HostKeyRow>(hostKeyRow(*q));
}

Status Store::setHostKey(const QString &hostId, const QString &fingerprint, const QString &state)
{
    // An empty fingerprint clears both the fingerprint and the state, whatever state was given.
    // Every successful call also clears KeyMismatch.
    auto changed = execute(QStringLiteral("setHostKey"),
                           QStringLiteral("UPDATE Host SET KeyFingerprint = ?, KeyState = ?, KeyMismatch = NULL "
                                          "WHERE HostID = ?"),
                           {fingerprint.isEmpty() ? bind::nullText() : bind::text(fingerprint),
                            fingerprint.isEmpty() ? bind::nullText() : bind::text(state), bind::text(hostId)});
    if (!changed)
        return Status::failureOf(changed);
    if (*changed == 0)
        return Status::failure(QStringLiteral("setHostKey: there is no host %1").arg(hostId));
    return {};
}

Status Store::setHostProtocol(const QString &hostId, const QString &protocol, const QDateTime &since)
{
    const bool legacy = protocol == QLatin1String("legacy");
    // LegacySince takes since only when the protocol is exactly "legacy"; any other protocol binds
    // a default-constructed QDateTime. There is no row-count check, so an unknown host id still
    // succeeds.
    auto changed = execute(QStringLiteral("setHostProtocol"),
                           QStringLiteral("UPDATE Host SET Protocol = ?, LegacySince = ? WHERE HostID = ?"),
                           {bind::text(protocol), bind::dateTime(legacy ? since : QDateTime()),
                            bind::text(hostId)});
    return changed ? Status() : Status::failureOf(changed);
}

Status Store::forgetHostKey(const QString &hostId)
{
    // This clears all five key columns for the host, Protocol and LegacySince as well as the
    // fingerprint and state.
    auto changed = execute(QStringLiteral("forgetHostKey"),
                           QStringLiteral("UPDATE Host SET KeyFingerprint = NULL, KeyState = NULL, KeyMismatch = NULL, "
                                          "Protocol = NULL, LegacySince = NULL WHERE HostID = ?"),
                           {bind::text(hostId)});
    if (!changed)
        return Status::failureOf(changed);
    if (*changed == 0)
        return Status::failure(QStringLiteral("forgetHostKey: there is no host %1").arg(hostId));
    return {};
}

Status Store::forgetHostLegacy(const QString &hostId)
{
    // Protocol is cleared only when it is 'legacy', so any other recorded protocol survives;
    // LegacySince is always cleared.
    auto changed = execute(QStringLiteral("forgetHostLegacy"),
                           QStringLiteral("UPDATE Host SET Protocol = CASE WHEN Protocol = 'legacy' THEN NULL ELSE "
                                          "Protocol END, LegacySince = NULL WHERE HostID = ?"),
                           {bind::text(hostId)});
    if (!changed)
        return Status::failureOf(changed);
    if (*changed == 0)
        return Status::failure(QStringLiteral("forgetHostLegacy: there is no host %1").arg(hostId));
    return {};
}

Result<bool> Store::confirmHostKey(const QString &hostId)
{
    // The result is true only when a learned key that has a fingerprint became pinned. An unknown
    // host, a key already pinned or a missing fingerprint all give false, not an error.
    auto changed = execute(QStringLiteral("confirmHostKey"),
                           QStringLiteral("UPDATE Host SET KeyState = 'pinned' WHERE HostID = ? AND KeyState = 'learned' "
                                          "AND KeyFingerprint IS NOT NULL"),
                           {bind::text(hostId)});
    if (!changed)
        return Result<bool>::failure(changed.error(), changed.code());
    return *changed > 0;
}

Result<QString> Store::hostWithKey(const QString &fingerprint, const QString &hostId)
{
    // When several other hosts hold the fingerprint, the lowest HostID is returned; when none
    // does, an empty string is returned.
    auto q = query(QStringLiteral("hostWithKey"),
                   QStringLiteral("SELECT HostID FROM Host WHERE KeyFingerprint = ? AND HostID <> ? ORDER BY HostID"),
                   {bind::text(fingerprint), bind::text(hostId)});
    if (!q)
        return Result<QString>::failure(q.error(), q.code());
    return q->next() ? q->value(0).toString() : QString();
}

Status Store::setHostKeyMismatch(const QString &hostId, const QString &what)
{
    // Empty text stores NULL. There is no row-count check, so an unknown host succeeds.
    auto changed = execute(QStringLiteral("setHostKeyMismatch"), QStringLiteral("UPDATE Host SET KeyMismatch = ? WHERE HostID = ?"),
                           {what.isEmpty() ? bind::nullText() : bind::text(what), bind::text(hostId)});
    return changed ? Status() : Status::failureOf(changed);
}

Result<bool> Store::programUpdateTrusted(const QString &hostId)
{
    // An unknown host reads as false, not as an error; any nonzero integer reads as true.
    auto q = query(QStringLiteral("HostByID"), QStringLiteral("SELECT ProgramUpdateTrusted FROM Host WHERE HostID = ?"),
                   {bind::text(hostId)});
    if (!q)
        return Result<bool>::failure(q.error(), q.code());
    return q->next() && q->value(0).toInt() != 0;
}

Status Store::setProgramUpdateTrusted(const QString &hostId, bool trusted)
{
    // The flag is stored as 1 or 0, and an unknown host is reported as a failure.
    auto changed = execute(QStringLiteral("Hosts"), QStringLiteral("UPDATE Host SET ProgramUpdateTrusted = ? WHERE HostID = ?"),
                           {bind::integer(trusted ? 1 : 0), bind::text(hostId)});
    if (!changed)
        return Status::failureOf(changed);
    if (*changed == 0)
        return Status::failure(QStringLiteral("there is no host %1").arg(hostId));
    return {};
}

Status Store::setHostAddress(const QString &hostId, const QString &hostIp)
{
    // The address is bound as text even when empty, and an unknown host changes nothing without
    // failing.
    return asStatus(execute(QStringLiteral("HostByID"), QStringLiteral("UPDATE Host SET HostIP = ? WHERE HostID = ?"),
                            {bind::text(hostIp), bind::text(hostId)}));
}

Status Store::updateFileIn(const FileInRow &r)
{
    // Every listed column is overwritten from r, with the row found by FileID. The description
    // column appears as the {DESC} token in the text rather than a fixed name, and r.Desc is still
    // bound in that position.
    return asStatus(execute(
        QStringLiteral("FileIn"),
        QStringLiteral("UPDATE FileIn SET CollID = ?, CollCount = ?, DataType = ?, Status = ?, Actions = ?, "
                       "ActionsResult = ?, FileName = ?, FileSize = ?, ReceiptTime = ?, LocalPath = ?, SenderID = ?, "
                       "SenderFileID = ?, SendTime = ?, RemotePath = ?, {DESC} = ? WHERE FileID = ?"),
        {bind::integer(r.CollID), bind::integer(r.CollCount), bind::text(r.DataType), bind::text(r.Status),
         bind::text(r.Actions), bind::text(r.ActionsResult), bind::text(r.FileName), bind::integer(r.FileSize),
         bind::dateTime(r.ReceiptTime), bind::text(r.LocalPath), bind::text(r.SenderID), bind::integer(r.SenderFileID),
         bind::dateTime(r.SendTime), bind::text(r.RemotePath), bind::text(r.Desc), bind::integer(r.FileID)}));
}

Result<int> Store::deleteFileInRow(qint64 fileId)
{
    // Returns the number of rows removed, 0 when there is no such row. FileContent rows are not
    // touched here.
    return execute(QStringLiteral("FileIn"), QStringLiteral("DELETE FROM FileIn WHERE FileID = ?"), {bind::integer(fileId)});
}

Result<int> Store::deleteFileOutRow(qint64 fileId)
{
    return execute(QStringLiteral("FileOut"), QStringLiteral("DELETE FROM FileOut WHERE FileID = ?"), {bind::integer(fileId)});
}

Status Store::setFileOutStatus(qint64 fileId, const QString &status)
{
    return asStatus(execute(QStringLiteral("FileOut"), QStringLiteral("UPDATE FileOut SET Status = ? WHERE FileID = ?"),
                            {bind::text(status), bind::integer(fileId)}));
}

Status Store::storeFileContent(qint64 fileId, const QString &direction, bool compressed, const QByteArray &content)
{
    const QString routine = QStringLiteral("FileContent");
    // DeleteFileContent runs first inside the same transaction, so the insert replaces any earlier
    // content for this file and direction.
    return transaction(routine, [&]() -> Status {
        if (auto d = DeleteFileContent(fileId, direction); !d)
            return Status::failureOf(d);
        return asStatus(execute(routine,
                                QStringLiteral("INSERT INTO FileContent (FileID, Direction, Compressed, Content) "
                                               "VALUES (?, ?, ?, ?)"),
                                {bind::integer(fileId), bind::text(direction), compressed ? 1 : 0, content}));
    });
}

Result<std::optional<QByteArray>> Store::fileContent(qint64 fileId, const QString &direction, bool *compressed)
{
    using R = Result<std::optional<QByteArray>>;
    // An item queued for many receivers reads the content its first row
    // holds (see SourceFileID); any other item its own.
    auto q = direction == QLatin1String("OUT")
        ? query(QStringLiteral("FileContent"),
                QStringLiteral("SELECT Compressed, Content FROM FileContent WHERE Direction = ? AND FileID = "
                               "COALESCE((SELECT SourceFileID FROM FileOut WHERE FileID = ?), ?)"),
                {bind::text(direction), bind::integer(fileId), bind::integer(fileId)})
        : query(QStringLiteral("FileContent"),
                QStringLiteral("SELECT Compressed, Content FROM FileContent WHERE FileID = ? AND Direction = ?"),
                {bind::integer(fileId), bind::text(direction)});
    if (!q)
        return R::failure(q.error(), q.code());
    if (!q->next())
        return R(std::nullopt);
    // *compressed is written only when a row is found and a pointer was given; with no row it is
    // left as it was.
    if (compressed)
        *compressed = rowreaders::int32(q->value(0)) != 0;
    return R(std::optional<QByteArray>(q->value(1).toByteArray()));
}

namespace {

// A page of a table, newest first: at most `limit` rows (0: all) below
// `beforeId` (0: from the newest).
QString newestFirst(const QString &table, const QString &columns, int limit, qint64 beforeId, QVariantList &binds)
{
    // For example, FileOut with limit 50 and beforeId 900 gives "SELECT cols FROM FileOut WHERE
    // FileID < ? ORDER BY FileID DESC LIMIT 50" and appends 900 to binds. A limit of zero or below
    // means all rows.
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(columns, table);
    if (beforeId > 0) {
        sql += QStringLiteral(" WHERE FileID < ?");
        binds << bind::integer(beforeId);
    }
    // The limit is put into the text as a number, not bound.
    return sql + QStringLiteral(" ORDER BY FileID DESC") + (limit > 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString());
}

} // namespace

// To get the next page, pass the smallest FileID of the previous page as beforeId.
Result<QList<FileOutRow>> Store::allFileOut(int limit, qint64 beforeId)
{
    QVariantList binds;
    auto q = query(QStringLiteral("FileOut"),
                   newestFirst(QStringLiteral("FileOut"), rowreaders::fileOutColumns(dialect().desc), limit, beforeId, binds), binds);
    if (!q)
        return Result<QList<FileOutRow>>::failure(q.error(), q.code());
    QList<FileOutRow> rows;
    while (q->next())
        rows.append(rowreaders::fileOut(*q));
    return rows;
}

Result<QList<FileInRow>> Store::allFileIn(int limit, qint64 beforeId)
{
    QVariantList binds;
    auto q = query(QStringLiteral("FileIn"),
                   newestFirst(QStringLiteral("FileIn"), rowreaders::fileInColumns(dialect().desc), limit, beforeId, binds), binds);
    if (!q)
        return Result<QList<FileInRow>>::failure(q.error(), q.code());
    QList<FileInRow> rows;
    while (q->next())
        rows.append(rowreaders::fileIn(*q));
    return rows;
}

namespace {

// Rows of (text, count), as GROUP BY queries give them.
Result<QList<QPair<QString, qint64>>> counts(Result<QSqlQuery> q)
{
    // A failed query becomes a failure with the same error and code. A NULL in the first column is
    // read through rowreaders::text.
    if (!q)
        return Result<QList<QPair<QString, qint64>>>::failure(q.error(), q.code());
    QList<QPair<QString, qint64>> rows;
    while (q->next())
        rows.append({rowreaders::text(q->value(0)), q->value(1).toLongLong()});
    return rows;
}

} // namespace

Result<QList<QPair<QString, qint64>>> Store::fileOutCountsByStatus()
{
    // Gives one pair per distinct Status, sorted by Status.
    return counts(query(QStringLiteral("FileOut"),
                        QStringLiteral("SELECT Status, count(*) FROM FileOut GROUP BY Status ORDER BY Status")));
}

Result<QList<QPair<QString, qint64>>> Store::waitingForUnknownHosts()
{
    // Counts items with Status 'RTS' whose ReceiverID has no Host row, one pair per receiver in
    // ReceiverID order.
    return counts(query(QStringLiteral("FileOut"),
                        QStringLiteral("SELECT ReceiverID, count(*) FROM FileOut WHERE Status = 'RTS' "
                                       "AND ReceiverID NOT IN (SELECT HostID FROM Host) GROUP BY ReceiverID ORDER BY 1")));
}

Status Store::deferFileOut(qint64 fileId, const QDateTime &retryAfter)
{
    // Only RetryAfter changes; Status and Attempts are left as they are.
    return asStatus(execute(QStringLiteral("FileOut"), QStringLiteral("UPDATE FileOut SET RetryAfter = ? WHERE FileID = ?"),
                            {bind::dateTime(retryAfter), bind::integer(fileId)}));
}

Status Store::noteLocalFailure(qint64 fileId, const QString &reason, const QDateTime &retryAfter)
{
    // The reason is cut to its first 1000 characters. Attempts is not raised, unlike in
    // recordRefusal.
    return asStatus(execute(QStringLiteral("FileOut"),
                            QStringLiteral("UPDATE FileOut SET LastFailure = ?, RetryAfter = ? WHERE FileID = ?"),
                            {bind::text(reason.left(1000)), bind::dateTime(retryAfter), bind::integer(fileId)}));
}

Result<int> Store::recordRefusal(qint64 fileId, const QString &reason)
{
    // The new Attempts value is read back in a second query. A missing row updates nothing and
    // reads nothing, so the result is 0.
    auto changed = execute(QStringLiteral("FileOut"),
                           QStringLiteral("UPDATE FileOut SET Attempts = Attempts + 1, LastFailure = ? WHERE FileID = ?"),
                           {bind::text(reason.left(1000)), bind::integer(fileId)});
    if (!changed)
        return Result<int>::failure(changed.error(), changed.code());
    auto q = query(QStringLiteral("FileOut"), QStringLiteral("SELECT Attempts FROM FileOut WHERE FileID = ?"),
                   {bind::integer(fileId)});
    if (!q)
        return Result<int>::failure(q.error(), q.code());
    return q->next() ? q->value(0).toInt() : 0;
}

Result<QList<Store::TroubledItem>> Store::troubledItems()
{
    // The two branches need Status in ('RJT', 'RGS') and Status = 'RTS', so they never overlap and
    // UNION ALL cannot give the same row twice.
    auto q = query(QStringLiteral("FileOut"),
                   // Two index ranges (a long queue has few troubled items);
                   // one WHERE with OR would read every waiting row, and so
                   // would an ORDER BY, which the planner meets by reading
                   // the table in FileID order. The few rows are sorted here.
                   QStringLiteral("SELECT FileID, ReceiverID, FileName, Status, Attempts, LastFailure, RetryAfter "
                                  "FROM FileOut WHERE Status IN ('RJT', 'RGS') "
                                  "UNION ALL "
                                  "SELECT FileID, ReceiverID, FileName, Status, Attempts, LastFailure, RetryAfter "
                                  "FROM FileOut WHERE Attempts > 0 AND %1 = 'RTS'")
                       // SQLite would take the status index for that term
                       // and read every waiting row; "+" keeps it to the
                       // index of retried items.
                       .arg(backend() == DatabaseBackend::SQLite ? QStringLiteral("+Status") : QStringLiteral("Status")));
    if (!q)
        return Result<QList<TroubledItem>>::failure(q.error(), q.code());
    QList<TroubledItem> items;
    while (q->next())
        items.append({q->value(0).toLongLong(), rowreaders::text(q->value(1)), rowreaders::text(q->value(2)),
                      rowreaders::text(q->value(3)), q->value(4).toInt(), rowreaders::text(q->value(5)),
                      sqlToDateTime(q->value(6))});
    // The sort restores the FileID order that the query does not ask for.
    std::sort(items.begin(), items.end(), [](const TroubledItem &a, const TroubledItem &b) { return a.FileID < b.FileID; });
    return items;
}

Result<bool> Store::retrySetAside(qint64 fileId)
{
    // Only 'RJT' items are reset. The result is false when the item does not exist or has another
    // status.
    auto changed = execute(QStringLiteral("FileOut"),
                           QStringLiteral("UPDATE FileOut SET Status = 'RTS', Attempts = 0, LastFailure = NULL, "
                                          "RetryAfter = NULL WHERE FileID = ? AND Status = 'RJT'"),
                           {bind::integer(fileId)});
    if (!changed)
        return Result<bool>::failure(changed.error(), changed.code());
    return *changed > 0;
}

Result<int> Store::requeueInterruptedSends()
{
    // "SSE" without a sent time is the moment between a failed final answer
    // and the item's return to the queue; with a time it is a settled answer.
    return execute(QStringLiteral("FileOut"),
                   // Written so the status index finds the few rows; an OR of
                   // the two cases would read the whole table.
                   QStringLiteral("UPDATE FileOut SET Status = 'RTS' "
                                  "WHERE Status IN ('RGS', 'SSE') AND (Status = 'RGS' OR SentTime IS NULL)"));
}

Result<QList<qint64>> Store::unsettledFileIn()
{
    // IS NULL is needed because NULL <> 'COMMAND' is not true; without it, rows with no DataType
    // would be left out.
    return idList(QStringLiteral("FileIn"),
                  QStringLiteral("SELECT FileID FROM FileIn WHERE (Status IS NULL OR Status = '') "
                                 "AND (DataType IS NULL OR DataType <> 'COMMAND') ORDER BY FileID"));
}

// The first column of each row is read as qint64, in the order the query gives.
Result<QList<qint64>> Store::idList(const QString &routine, const QString &sql)
{
    auto q = query(routine, sql);
    if (!q)
        return Result<QList<qint64>>::failure(q.error(), q.code());
    QList<qint64> ids;
    while (q->next())
        ids << q->value(0).toLongLong();
    return ids;
}

Result<int> Store::touchLock(const LockKey &key)
{
    // Returns the number of rows touched, 0 when no Lock row has this exact key. {NOW} is a token
    // in the text, not a bound value.
    return execute(QStringLiteral("RegisterPortLock"),
                   QStringLiteral("UPDATE Lock SET LastActiveTime = {NOW}") + kLockKeyWhere, lockKeyBinds(key));
}

Status Store::insertLock(const LockKey &key)
{
    // Only the five key columns are given; LastActiveTime and EndTime take whatever the table
    // defines.
    return asStatus(execute(QStringLiteral("RegisterPortLock"),
                            QStringLiteral("INSERT INTO Lock (ProcessID, PortNo, StartTime, HostName, HostIP) "
                                           "VALUES (?, ?, ?, ?, ?)"),
                            lockKeyBinds(key)));
}

Result<int> Store::endLock(const LockKey &key)
{
    // The row is kept with its EndTime set rather than deleted; the count is 0 when no row has
    // this key.
    return execute(QStringLiteral("RegisterPortLock"), QStringLiteral("UPDATE Lock SET EndTime = {NOW}") + kLockKeyWhere,
                   lockKeyBinds(key));
}

} // namespace dc
