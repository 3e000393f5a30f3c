#include "db/schema.h"

#include "db/accesscodes.h"
#include "db/groupschema.h"
#include "db/receivelimits.h"
#include "db/schemacatalog.h"
#include "platform/secrethash.h"
#include "db/store.h"

#include <QLockFile>

#include <memory>

namespace dc::schema {

namespace {

struct TableDef {
    const char *name;
    const char *ddl;
};

// The current form of every table. {TOKENS} are filled in per backend.
const TableDef kBaseTables[] = {
    {"Host",
     "CREATE TABLE Host (HostID varchar(50) NOT NULL PRIMARY KEY, HostName varchar(100), "
     "HostIP varchar(50), HostPort int)"},
    {"Config",
     "CREATE TABLE Config (ActiveHostID varchar(50), TransferInvervalInSecond int, "
     "AutoApplyReceivedFiles {BIT}, ProgramBinaryPath varchar(1000), ProgramBinaryName varchar(255), "
     "OldFileAgeInDay int, SyncTimeMinute int NOT NULL DEFAULT 25, "
     "SyncTimeHostID varchar(50) NOT NULL DEFAULT 'BRANCH99', CompanyID varchar(50) NOT NULL DEFAULT '12345678', "
     "ClientByClientTransfer {BIT} NOT NULL DEFAULT 0, AliveSignalClientIDs varchar(255) NULL, "
     "DataCourierHostName varchar(255) NULL, SenderIPType varchar(255) NULL, "
     "ActiveHostUpdatePath varchar(1000), ExtIPSitePriorities varchar(100) NOT NULL DEFAULT '0;1;2;3', "
     "ExtraReceiveRoots varchar(2000) NULL, WireCodePage varchar(50) NOT NULL DEFAULT 'windows-1256', "
     "ExtIPSiteURL0 varchar(255) NULL DEFAULT 'https://api.ipify.org/', "
     "ExtIPSiteURL1 varchar(255) NULL DEFAULT 'http://checkip.amazonaws.com/', "
     "ExtIPSiteURL2 varchar(255) NULL DEFAULT '', ExtIPSiteURL3 varchar(255) NULL DEFAULT '', "
     "SendDataLogin varchar(50) NULL DEFAULT 'iqrj', SendDataPassword varchar(50) NULL DEFAULT 'dbxi', "
     "RecalcLogin varchar(50) NULL DEFAULT 'culj', RecalcPassword varchar(50) NULL DEFAULT 'hfig', "
     "SettingsAccessCode varchar(255) NULL, DeleteAllAccessCode varchar(255) NULL)"},
    {"FileOut",
     "CREATE TABLE FileOut (FileID {IDENTITY}, CollID int, CollCount int, DataType varchar(50), "
     "Status varchar(50), Actions varchar(50), FileName varchar(100), FileSize bigint, SendTime {DATETIME}, "
     "LocalPath varchar(1000), ReceiverID varchar(50), ReceiverFileID bigint, SentTime {DATETIME}, "
     "RemotePath varchar(1000), {DESC} varchar(2000), Priority int NOT NULL DEFAULT 100)"},
    {"FileIn",
     "CREATE TABLE FileIn (FileID {IDENTITY}, CollID int, CollCount int, DataType varchar(50), "
     "Status varchar(50), Actions varchar(50), ActionsResult varchar(2000), FileName varchar(100), "
     "FileSize bigint, ReceiptTime {DATETIME}, LocalPath varchar(1000), SenderID varchar(50), "
     "SenderFileID bigint, SendTime {DATETIME}, RemotePath varchar(1000), {DESC} varchar(2000), "
     "Usable {BIT} NOT NULL DEFAULT 0)"},
    {"FileContent",
     "CREATE TABLE FileContent (FileID bigint NOT NULL, Direction varchar(10) NOT NULL, Compressed {BIT}, "
     "Content {BLOB}, PRIMARY KEY (FileID, Direction))"},
    {"Lock",
     "CREATE TABLE Lock (ProcessID bigint NOT NULL, PortNo int NOT NULL, StartTime {DATETIME} NOT NULL, "
     "HostName varchar(255) NOT NULL, HostIP varchar(50) NOT NULL, LastActiveTime {DATETIME} NULL, "
     "EndTime {DATETIME} NULL, CONSTRAINT PK_Lock PRIMARY KEY (ProcessID, PortNo, StartTime, HostName, HostIP))"},
    // Named groups of hosts (a region, every store of a kind), so one item
    // can be queued for all of them.
    {"HostGroup",
     "CREATE TABLE HostGroup (HostID varchar(50) NOT NULL, GroupName varchar(50) NOT NULL, "
     "PRIMARY KEY (HostID, GroupName))"},
};

struct ColumnDef {
    const char *table;
    const char *column;
    const char *definition;
};

// Columns that start-up needs, in the order older versions added them.
const ColumnDef kStartupColumns[] = {
    {"Config", "SyncTimeMinute", "SyncTimeMinute int NOT NULL DEFAULT 25"},
    {"Config", "SyncTimeHostID", "SyncTimeHostID varchar(50) NOT NULL DEFAULT 'BRANCH99'"},
    {"Config", "CompanyID", "CompanyID varchar(50) NOT NULL DEFAULT '12345678'"},
    {"Config", "ClientByClientTransfer", "ClientByClientTransfer {BIT} NOT NULL DEFAULT 0"},
    {"Config", "AliveSignalClientIDs", "AliveSignalClientIDs varchar(255) NULL"},
    {"Config", "DataCourierHostName", "DataCourierHostName varchar(255) NULL"},
    {"Config", "SenderIPType", "SenderIPType varchar(255) NULL"},
    {"Lock", "LastActiveTime", "LastActiveTime {DATETIME} NULL"},
    {"Lock", "EndTime", "EndTime {DATETIME} NULL"},
};

// Columns of dependable delivery and the safe receiver.
const ColumnDef kDeliveryColumns[] = {
    {"Config", "MaxRefusals", "MaxRefusals int NOT NULL DEFAULT 5"},
    {"Config", "CompressionLevel", "CompressionLevel int NOT NULL DEFAULT 6"},
    {"Config", "RetryDelayMaxSecond", "RetryDelayMaxSecond int NOT NULL DEFAULT 3600"},
    {"FileOut", "Attempts", "Attempts int NOT NULL DEFAULT 0"},
    {"FileOut", "LastFailure", "LastFailure varchar(1000) NULL"},
    {"FileOut", "RetryAfter", "RetryAfter {DATETIME} NULL"},
    {"Config", "DestinationMap", "DestinationMap varchar(2000) NULL"},
    {"Host", "ProgramUpdateTrusted", "ProgramUpdateTrusted {BIT} NOT NULL DEFAULT 0"},
    // The secure protocol: each host's key as pinned by hand or learned at
    // first contact, and the protocol it was last found to speak.
    {"Host", "KeyFingerprint", "KeyFingerprint varchar(100) NULL"},
    {"Host", "KeyState", "KeyState varchar(10) NULL"},
    {"Host", "Protocol", "Protocol varchar(10) NULL"},
    {"Host", "KeyMismatch", "KeyMismatch varchar(200) NULL"},
    {"Config", "AllowLegacyPeers", "AllowLegacyPeers {BIT} NOT NULL DEFAULT 1"},
    {"Config", "RequireKeyPinning", "RequireKeyPinning {BIT} NOT NULL DEFAULT 0"},
    // What this host learns of each partner while it works, for the fleet
    // view: the last contact each way, the address the partner last came
    // from and how often it changed, the clock difference at the last
    // answer, the last failure, and since when it counts as stale.
    {"Host", "LastContactOut", "LastContactOut {DATETIME} NULL"},
    {"Host", "LastContactIn", "LastContactIn {DATETIME} NULL"},
    {"Host", "LastAddress", "LastAddress varchar(50) NULL"},
    {"Host", "AddressChanges", "AddressChanges int NOT NULL DEFAULT 0"},
    {"Host", "AddressChangedAt", "AddressChangedAt {DATETIME} NULL"},
    {"Host", "ClockOffsetSecond", "ClockOffsetSecond bigint NULL"},
    {"Host", "ClockAnsweredAt", "ClockAnsweredAt {DATETIME} NULL"},
    {"Host", "LastFailureAt", "LastFailureAt {DATETIME} NULL"},
    {"Host", "LastFailureReason", "LastFailureReason varchar(1000) NULL"},
    {"Host", "StaleSince", "StaleSince {DATETIME} NULL"},
    {"Config", "StaleAfterSecond", "StaleAfterSecond int NOT NULL DEFAULT 3600"},
    // When this host last found a partner not to answer the secure offer on
    // a connection it made itself; the mark is trusted for a day only.
    {"Host", "LegacySince", "LegacySince {DATETIME} NULL"},
    // How long a copy of the accounting program may run before it is logged.
    {"Config", "ApplyRunLimitSecond", "ApplyRunLimitSecond int NOT NULL DEFAULT 3600"},
    // Sending to many receivers at once, and leaving alone for a while a
    // receiver that cannot be reached: since when it could not be, and
    // when it is tried next.
    {"Config", "MaxOutgoingConnections", "MaxOutgoingConnections int NOT NULL DEFAULT 8"},
    {"Config", "UnreachableRetryMaxSecond", "UnreachableRetryMaxSecond int NOT NULL DEFAULT 600"},
    {"Host", "UnreachableSince", "UnreachableSince {DATETIME} NULL"},
    {"Host", "NextAttemptAt", "NextAttemptAt {DATETIME} NULL"},
    // Rows queued together for several receivers share one source: the file,
    // folder or stored content of the row whose FileID this is (that row
    // carries its own). NULL: the row has its source to itself.
    {"FileOut", "SourceFileID", "SourceFileID bigint NULL"},
};

struct IndexDef {
    const char *name;
    const char *definition;
};

// The waiting view (all receivers and one receiver), the urgent-item query,
// items refused before (only those rows: the index must not compete with
// the waiting view's),
// collections, the duplicate-command check and housekeeping by age.
const IndexDef kIndexes[] = {
    {"IX_FileOut_Waiting", "FileOut (Status, Priority, SendTime)"},
    {"IX_FileOut_ReceiverWaiting", "FileOut (ReceiverID, Status, Priority, SendTime)"},
    {"IX_FileOut_CollID", "FileOut (CollID)"},
    {"IX_FileOut_Retried", "FileOut (Attempts) WHERE Attempts > 0"},
    {"IX_FileOut_Command", "FileOut (DataType, FileName, ReceiverID)"},
    {"IX_FileOut_SendTime", "FileOut (SendTime)"},
    {"IX_FileIn_StatusReceipt", "FileIn (Status, ReceiptTime)"},
    {"IX_FileIn_Sender", "FileIn (SenderID)"},
    {"IX_Lock_Port", "Lock (PortNo)"},
    // The rows that share a source (only those rows), and a group's hosts.
    {"IX_FileOut_Source", "FileOut (SourceFileID) WHERE SourceFileID IS NOT NULL"},
    {"IX_HostGroup_Group", "HostGroup (GroupName)"},
};

QString filesReadyToSendView()
{
    return QStringLiteral(
        "CREATE VIEW FilesReadyToSend AS "
        "SELECT fo.FileID, fo.CollID, fo.CollCount, fo.DataType, fo.Actions, fo.FileName, fo.FileSize, "
        "fo.SendTime, fo.LocalPath, fo.ReceiverID, h.HostName, h.HostIP AS ServerIP, h.HostPort AS ServerPort, "
        "fo.RemotePath, fo.{DESC}, fo.Priority "
        "FROM FileOut fo INNER JOIN Host h ON fo.ReceiverID = h.HostID "
        "WHERE fo.Status = 'RTS'");
}

// Received items that arrived intact and were made usable, until the
// accounting program marks them applied.
QString filesReadyToUseView()
{
    return QStringLiteral(
        "CREATE VIEW FilesReadyToUse AS "
        "SELECT fi.FileID, fi.{DESC}, h.HostName, fi.SendTime, fi.ReceiptTime, fi.FileName, fi.FileSize, "
        "fi.SenderID, fi.DataType, fi.LocalPath "
        "FROM FileIn fi LEFT OUTER JOIN Host h ON fi.SenderID = h.HostID "
        "WHERE fi.Status = 'RDS' AND fi.Usable = 1");
}

QString hostsStatusView(const SqlDialect &d)
{
    return QStringLiteral(
               "CREATE VIEW HostsStatus AS "
               "SELECT h.HostID, h.HostName, COALESCE(r.LastReceiptInMin, 999999) AS LastReceiptInMin, "
               "COALESCE(s.FilesReadyToSend, 0) AS FilesReadyToSend "
               "FROM Host h LEFT OUTER JOIN "
               "(SELECT SenderID, %1 AS LastReceiptInMin FROM FileIn GROUP BY SenderID) r ON r.SenderID = h.HostID "
               "LEFT OUTER JOIN "
               "(SELECT ReceiverID, count(*) AS FilesReadyToSend FROM FileOut WHERE Status = 'RTS' "
               "GROUP BY ReceiverID) s ON s.ReceiverID = h.HostID "
               "WHERE h.HostID <> (SELECT ActiveHostID FROM Config)")
        .arg(d.minutesBetween(QStringLiteral("MAX(COALESCE(ReceiptTime, SendTime))"), d.now));
}

// Other programs of the installation queue items by calling this function,
// as they called the procedure of the same name on the old server.
const char *kRegisterFileToSendFunction = R"SQL(
CREATE FUNCTION RegisterFileToSend(OUT FileID bigint, CollID int, DataType varchar(50),
    Status varchar(50), Actions varchar(50), FileName varchar(100), FileSize bigint,
    SendTime timestamp, LocalPath varchar(1000), ReceiverID varchar(50), RemotePath varchar(1000),
    "Desc" varchar(2000), Priority int)
LANGUAGE plpgsql AS $fn$
#variable_conflict use_column
BEGIN
    IF RegisterFileToSend.CollID IS NOT NULL AND RegisterFileToSend.CollID <> 0 THEN
        PERFORM pg_advisory_xact_lock(RegisterFileToSend.CollID);
    END IF;
    INSERT INTO FileOut (CollID, DataType, Status, Actions, FileName, FileSize, SendTime, LocalPath,
                         ReceiverID, RemotePath, "Desc", Priority)
    VALUES (RegisterFileToSend.CollID, RegisterFileToSend.DataType, RegisterFileToSend.Status,
            RegisterFileToSend.Actions, RegisterFileToSend.FileName, RegisterFileToSend.FileSize,
            date_trunc('second', RegisterFileToSend.SendTime), RegisterFileToSend.LocalPath,
            RegisterFileToSend.ReceiverID, RegisterFileToSend.RemotePath, RegisterFileToSend."Desc",
            COALESCE(RegisterFileToSend.Priority, 100))
    RETURNING FileOut.FileID INTO RegisterFileToSend.FileID;
    IF RegisterFileToSend.CollID IS NOT NULL AND RegisterFileToSend.CollID <> 0 THEN
        UPDATE FileOut SET CollCount = (SELECT count(*) FROM FileOut f WHERE f.CollID = RegisterFileToSend.CollID)
        WHERE FileOut.CollID = RegisterFileToSend.CollID;
    END IF;
END
$fn$)SQL";

Status fromBool(const Result<bool> &r, bool &out)
{
    if (!r)
        return Status::failureOf(r);
    out = *r;
    return {};
}

Status run(Store &store, const QString &routine, const QString &sql)
{
    auto r = store.execute(routine, sql);
    return r ? Status() : Status::failureOf(r);
}

#define DC_TRY(expr)                                                                                                   \
    do {                                                                                                               \
        if (Status s_ = (expr); !s_)                                                                                   \
            return s_;                                                                                                 \
    } while (false)

Status addColumnIfMissing(Store &store, const QString &routine, const QString &table, const QString &column,
                          const QString &definition)
{
    bool exists = false;
    DC_TRY(fromBool(SchemaCatalog(store).columnExists(table, column), exists));
    if (exists)
        return {};
    DC_TRY(run(store, routine, QStringLiteral("ALTER TABLE %1 ADD %2").arg(table, definition)));
    changeLog().append(QStringLiteral("added %1.%2").arg(table, column));
    return {};
}

// Drops and recreates a view (neither backend can change a view's columns
// in place), unless it exists and already has `requiredColumn`.
Status ensureView(Store &store, const QString &routine, const QString &view, const QString &requiredColumn,
                  const QString &createSql, bool replaceOutdated)
{
    SchemaCatalog catalog(store);
    bool exists = false;
    DC_TRY(fromBool(catalog.viewExists(view), exists));
    if (exists) {
        if (!replaceOutdated || requiredColumn.isEmpty())
            return {};
        bool hasColumn = false;
        DC_TRY(fromBool(catalog.columnExists(view, requiredColumn), hasColumn));
        if (hasColumn)
            return {};
    }
    // PostgreSQL keeps what depends on a view (another program's report
    // views) and the rights granted on it only when the view is replaced in
    // place, which it allows as long as columns are only added at the end.
    // A view that cannot be replaced so is dropped and made again.
    if (exists && store.backend() == DatabaseBackend::PostgreSQL) {
        QString replace = createSql;
        replace.replace(QLatin1String("CREATE VIEW"), QLatin1String("CREATE OR REPLACE VIEW"));
        if (run(store, routine, replace)) {
            changeLog().append(QStringLiteral("redefined view ") + view);
            return {};
        }
    }
    const Status replaced = store.transaction(routine, [&]() -> Status {
        if (exists)
            DC_TRY(run(store, routine, QStringLiteral("DROP VIEW %1").arg(view)));
        return run(store, routine, createSql);
    });
    if (!replaced)
        return replaced;
    changeLog().append((exists ? QStringLiteral("redefined view ") : QStringLiteral("created view ")) + view);
    return {};
}

Status ensureRegisterFileToSendFunction(Store &store, const QString &routine)
{
    if (store.backend() != DatabaseBackend::PostgreSQL)
        return {};
    SchemaCatalog catalog(store);
    bool current = false;
    DC_TRY(fromBool(catalog.functionHasParameter(QStringLiteral("RegisterFileToSend"), QStringLiteral("Priority")),
                    current));
    if (current)
        return {};
    const Status created = store.transaction(routine, [&]() -> Status {
        // Older signatures would live on beside the new one as overloads.
        auto old = store.query(routine, QStringLiteral("SELECT p.oid::regprocedure::text FROM pg_proc p "
                                                       "JOIN pg_namespace n ON n.oid = p.pronamespace "
                                                       "WHERE n.nspname = current_schema() "
                                                       "AND p.proname = 'registerfiletosend'"));
        if (!old)
            return Status::failureOf(old);
        QStringList signatures;
        while (old->next())
            signatures << old->value(0).toString();
        old->finish();
        for (const QString &signature : signatures)
            DC_TRY(run(store, routine, QStringLiteral("DROP FUNCTION %1").arg(signature)));
        return run(store, routine, QString::fromUtf8(kRegisterFileToSendFunction));
    });
    if (!created)
        return created;
    changeLog().append(QStringLiteral("created function RegisterFileToSend"));
    return {};
}

// Stores the hash of the default code in a Config row that has no code.
Status fillMissingAccessCode(Store &store, const QString &routine, const AccessCodeColumn &code)
{
    const QString column = QLatin1String(code.column);
    auto missing = store.query(routine, QStringLiteral("SELECT count(*) FROM Config WHERE %1 IS NULL OR %1 = ''")
                                            .arg(column));
    if (!missing)
        return Status::failureOf(missing);
    const qint64 rows = missing->next() ? missing->value(0).toLongLong() : 0;
    missing->finish();
    if (rows == 0)
        return {};
    auto set = store.execute(routine, QStringLiteral("UPDATE Config SET %1 = ? WHERE %1 IS NULL OR %1 = ''").arg(column),
                             {hashSecret(QLatin1String(code.defaultCode))});
    if (!set)
        return Status::failureOf(set);
    changeLog().append(QStringLiteral("stored the default %1").arg(column));
    return {};
}

} // namespace

QStringList &changeLog()
{
    static QStringList log;
    return log;
}

Status ensureBaseTables(Store &store)
{
    const QString routine = QStringLiteral("ensureBaseTables");
    SchemaCatalog catalog(store);
    QList<const TableDef *> missing;
    for (const TableDef &t : kBaseTables) {
        bool exists = false;
        DC_TRY(fromBool(catalog.tableExists(QLatin1String(t.name)), exists));
        if (!exists)
            missing.append(&t);
    }
    if (missing.isEmpty())
        return {};
    const Status created = store.transaction(routine, [&]() -> Status {
        for (const TableDef *t : missing)
            DC_TRY(run(store, routine, QString::fromLatin1(t->ddl)));
        return {};
    });
    if (!created)
        return created;
    for (const TableDef *t : missing)
        changeLog().append(QStringLiteral("created table ") + QLatin1String(t->name));
    return {};
}

namespace {

// Held while one process upgrades; the others wait for it and then find
// the work done.
class UpgradeLock {
public:
    explicit UpgradeLock(Store &store) : m_store(store)
    {
        if (store.backend() == DatabaseBackend::SQLite) {
            m_file = std::make_unique<QLockFile>(store.params().sqlitePath + QStringLiteral(".upgrade-lock"));
            m_file->setStaleLockTime(0); // a crashed holder's lock is taken over (its process is gone)
            m_file->lock();
        } else {
            m_store.execute(QStringLiteral("upgrade"), QStringLiteral("SELECT pg_advisory_lock(%1)").arg(kAdvisoryKey));
        }
    }
    ~UpgradeLock()
    {
        if (m_file)
            m_file->unlock();
        else
            m_store.execute(QStringLiteral("upgrade"), QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(kAdvisoryKey));
    }
    UpgradeLock(const UpgradeLock &) = delete;
    UpgradeLock &operator=(const UpgradeLock &) = delete;

private:
    static constexpr qint64 kAdvisoryKey = 0x44434F5552494552; // "DCOURIER"
    Store &m_store;
    std::unique_ptr<QLockFile> m_file;
};

Status recordVersion(Store &store, const QString &routine)
{
    SchemaCatalog catalog(store);
    bool exists = false;
    DC_TRY(fromBool(catalog.tableExists(QStringLiteral("DCSchema")), exists));
    if (!exists)
        DC_TRY(run(store, routine, QStringLiteral("CREATE TABLE DCSchema (Version int NOT NULL)")));
    return store.transaction(routine, [&]() -> Status {
        DC_TRY(run(store, routine, QStringLiteral("DELETE FROM DCSchema")));
        return run(store, routine, QStringLiteral("INSERT INTO DCSchema (Version) VALUES (%1)").arg(kCurrentVersion));
    });
}

} // namespace

Status ApplyDBChanges(Store &store)
{
    return ApplyDBChangesEachStep(store, {});
}

Status ApplyDBChangesEachStep(Store &store, const std::function<void(const Status &)> &stepFailed)
{
    const QString routine = QStringLiteral("ApplyDBChanges");
    // A step that fails is reported and the next one is tried: one missing
    // right or object must not keep every later addition away.
    Status first;
    auto step = [&](const Status &s) {
        if (s)
            return true;
        if (first)
            first = s;
        if (stepFailed)
            stepFailed(s);
        return false;
    };
    step(addColumnIfMissing(store, routine, QStringLiteral("Config"), QStringLiteral("ExtIPSitePriorities"),
                              QStringLiteral("ExtIPSitePriorities varchar(100) NOT NULL DEFAULT '0;1;2;3'")));
    // An existing HostsStatus is kept whatever its definition.
    step(ensureView(store, routine, QStringLiteral("HostsStatus"), QString(), hostsStatusView(store.dialect()),
                      false));
    step(addColumnIfMissing(store, routine, QStringLiteral("FileOut"), QStringLiteral("Priority"),
                              QStringLiteral("Priority int NOT NULL DEFAULT 100")));
    step(ensureView(store, routine, QStringLiteral("FilesReadyToSend"), QStringLiteral("Priority"),
                      filesReadyToSendView(), true));
    step(ensureRegisterFileToSendFunction(store, routine));
    step(addColumnIfMissing(store, routine, QStringLiteral("Config"), QStringLiteral("ExtraReceiveRoots"),
                              QStringLiteral("ExtraReceiveRoots varchar(2000) NULL")));
    step(addColumnIfMissing(store, routine, QStringLiteral("Config"), QStringLiteral("WireCodePage"),
                              QStringLiteral("WireCodePage varchar(50) NOT NULL DEFAULT 'windows-1256'")));
    // The address providers' base addresses, one column each.
    const char *const providerDefaults[] = {"https://api.ipify.org/", "http://checkip.amazonaws.com/", "", ""};
    for (int i = 0; i < 4; ++i) {
        const QString column = QStringLiteral("ExtIPSiteURL%1").arg(i);
        step(addColumnIfMissing(store, routine, QStringLiteral("Config"), column,
                                  QStringLiteral("%1 varchar(255) NULL DEFAULT '%2'")
                                      .arg(column, QLatin1String(providerDefaults[i]))));
    }
    // The accounting program's login for the commands that start it.
    const char *const ledger[][2] = {{"SendDataLogin", "iqrj"}, {"SendDataPassword", "dbxi"},
                                     {"RecalcLogin", "culj"}, {"RecalcPassword", "hfig"}};
    for (const auto &[column, value] : ledger)
        step(addColumnIfMissing(store, routine, QStringLiteral("Config"), QLatin1String(column),
                                  QStringLiteral("%1 varchar(50) NULL DEFAULT '%2'")
                                      .arg(QLatin1String(column), QLatin1String(value))));
    // The desktop's access codes; a row without one gets the hash of the
    // code the program has always used.
    for (const AccessCodeColumn &code : accessCodeColumns()) {
        step(addColumnIfMissing(store, routine, QStringLiteral("Config"), QLatin1String(code.column),
                                  QStringLiteral("%1 varchar(255) NULL").arg(QLatin1String(code.column))));
        step(fillMissingAccessCode(store, routine, code));
    }
    step(addColumnIfMissing(store, routine, QStringLiteral("FileIn"), QStringLiteral("Usable"),
                              QStringLiteral("Usable {BIT} NOT NULL DEFAULT 0")));
    // Other programs may have their own definition of this view; keep it.
    step(ensureView(store, routine, QStringLiteral("FilesReadyToUse"), QString(), filesReadyToUseView(), false));
    // What other hosts may make this host hold, and which host may replace
    // the accounting program.
    const ReceiveLimits defaults;
    for (const ReceiveLimits::Column &limit : ReceiveLimits::columns())
        step(addColumnIfMissing(store, routine, QStringLiteral("Config"), QLatin1String(limit.name),
                                  QStringLiteral("%1 bigint NOT NULL DEFAULT %2")
                                      .arg(QLatin1String(limit.name))
                                      .arg(defaults.*limit.field)));
    // Refusals of each item with the last reason and when it may go again;
    // where other hosts' folders land; who may replace the accounting program.
    for (const ColumnDef &c : kDeliveryColumns)
        step(addColumnIfMissing(store, routine, QLatin1String(c.table), QLatin1String(c.column),
                                  QLatin1String(c.definition)));
    // One item for a group of hosts, asked for by other programs.
    step(ensureSendToGroup(store, routine));
    SchemaCatalog catalog(store);
    for (const IndexDef &ix : kIndexes) {
        bool exists = false;
        if (!step(fromBool(catalog.indexExists(QLatin1String(ix.name)), exists)) || exists)
            continue;
        if (step(run(store, routine,
                     QStringLiteral("CREATE INDEX %1 ON %2").arg(QLatin1String(ix.name), QLatin1String(ix.definition)))))
            changeLog().append(QStringLiteral("created index ") + QLatin1String(ix.name));
    }
    // The version says the whole schema is there: only after every step.
    if (!first)
        return first;
    return recordVersion(store, routine);
}

Result<int> storedVersion(Store &store)
{
    SchemaCatalog catalog(store);
    auto exists = catalog.tableExists(QStringLiteral("DCSchema"));
    if (!exists)
        return Result<int>::failure(exists.error(), exists.code());
    if (!*exists)
        return 0;
    auto q = store.query(QStringLiteral("storedVersion"), QStringLiteral("SELECT max(Version) FROM DCSchema"));
    if (!q)
        return Result<int>::failure(q.error(), q.code());
    return q->next() ? q->value(0).toInt() : 0;
}

Status upgrade(Store &store, const std::function<void(const Status &)> &upgradeFailed)
{
    if (auto version = storedVersion(store); version && *version >= kCurrentVersion)
        return {};
    const UpgradeLock lock(store);
    // Another process may have finished the work while this one waited.
    if (auto version = storedVersion(store); version && *version >= kCurrentVersion)
        return {};
    DC_TRY(ensureBaseTables(store));
    ApplyDBChangesEachStep(store, upgradeFailed);
    return repairStartupSchema(store);
}

Status requireCurrent(Store &store)
{
    auto version = storedVersion(store);
    if (!version)
        return Status::failureOf(version);
    if (*version >= kCurrentVersion)
        return {};
    return Status::failure(QStringLiteral(
        "the database was made by an older version of DataCourier and is not brought up to date by this command; "
        "'datacourier run' (or 'datacourier maintenance') brings it up to date"));
}

Status repairStartupSchema(Store &store)
{
    const QString routine = QStringLiteral("repairStartupSchema");
    for (const ColumnDef &c : kStartupColumns)
        DC_TRY(addColumnIfMissing(store, routine, QLatin1String(c.table), QLatin1String(c.column),
                                  QLatin1String(c.definition)));
    return {};
}

} // namespace dc::schema
