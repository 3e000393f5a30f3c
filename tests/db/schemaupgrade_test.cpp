/*
 * Checks that the schema steps bring any database shape up to date and do nothing on a second run.
 * buildOldSchema makes one of three older shapes and fills it with rows that must survive. The
 * upgrade test then runs ensureBaseTables, ApplyDBChanges and repairStartupSchema in that order on
 * every backend and shape combination. It checks the required columns, the PostgreSQL function's
 * Priority parameter, the kept data and the new defaults, and uses schema::changeLog to prove a
 * repeat run changes nothing. SchemaTest starts from the fixture's complete store and covers a
 * custom HostsStatus, queueing through the stored function, a failing step, and a dependent view
 * and grant.
 */
#include "storefixtures.h"

#include "db/schema.h"
#include "db/schemacatalog.h"
#include "db/settings.h"

using namespace dc;
using dc::test::TestDatabase;

namespace {

// Databases as older versions left them, built here statement by statement.
enum class OldSchema { NoLaterAdditions, MissingSomeColumns, MissingPriority };

// Gives the readable part of each instantiated test name. "?" covers values outside the enum.
std::string oldSchemaName(OldSchema s)
{
    switch (s) {
    case OldSchema::NoLaterAdditions: return "NoLaterAdditions";
    case OldSchema::MissingSomeColumns: return "MissingSomeColumns";
    case OldSchema::MissingPriority: return "MissingPriority";
    }
    return "?";
}

// The waiting view as it was before Priority existed; the upgrade must replace it with one that
// has the column.
const char *kOldFilesReadyToSend =
    "CREATE VIEW FilesReadyToSend AS SELECT fo.FileID, fo.CollID, fo.CollCount, fo.DataType, fo.Actions, "
    "fo.FileName, fo.FileSize, fo.SendTime, fo.LocalPath, fo.ReceiverID, h.HostName, h.HostIP AS ServerIP, "
    "h.HostPort AS ServerPort, fo.RemotePath, fo.{DESC} FROM FileOut fo INNER JOIN Host h "
    "ON fo.ReceiverID = h.HostID WHERE fo.Status = 'RTS'";

// The queueing function with eleven parameters and no Priority, as PostgreSQL databases of that
// age had it.
const char *kOldRegisterFileToSend = R"SQL(
CREATE FUNCTION RegisterFileToSend(OUT FileID bigint, CollID int, DataType varchar(50), Status varchar(50),
    Actions varchar(50), FileName varchar(100), FileSize bigint, SendTime timestamp, LocalPath varchar(1000),
    ReceiverID varchar(50), RemotePath varchar(1000), "Desc" varchar(2000))
LANGUAGE sql AS $$
    INSERT INTO FileOut (CollID, DataType, Status, Actions, FileName, FileSize, SendTime, LocalPath, ReceiverID,
                         RemotePath, "Desc")
    VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING FileID
$$)SQL";

// An ASSERT inside this void helper returns only from the helper, so the test checks
// HasFatalFailure after buildOldSchema.
void run(Store &store, const QString &sql)
{
    auto r = store.execute(QStringLiteral("fixture"), sql);
    ASSERT_TRUE(r.ok()) << r.error().toStdString() << "\n" << sql.toStdString();
}

// NoLaterAdditions creates only the earliest tables by hand. The other two shapes build the
// current schema and then remove the newer parts.
void buildOldSchema(Store &store, OldSchema which)
{
    const bool pg = store.backend() == DatabaseBackend::PostgreSQL;
    if (which == OldSchema::NoLaterAdditions) {
        run(store, QStringLiteral("CREATE TABLE Host (HostID varchar(50) NOT NULL PRIMARY KEY, HostName varchar(100), "
                                  "HostIP varchar(50), HostPort int)"));
        // Config has only the earliest columns, so every later setting must come from the
        // upgrade's defaults.
        run(store, QStringLiteral("CREATE TABLE Config (ActiveHostID varchar(50), TransferInvervalInSecond int, "
                                  "AutoApplyReceivedFiles {BIT}, ProgramBinaryPath varchar(1000), "
                                  "ProgramBinaryName varchar(255), OldFileAgeInDay int, ActiveHostUpdatePath varchar(1000))"));
        run(store, QStringLiteral("CREATE TABLE FileOut (FileID {IDENTITY}, CollID int, CollCount int, DataType varchar(50), "
                                  "Status varchar(50), Actions varchar(50), FileName varchar(100), FileSize bigint, "
                                  "SendTime {DATETIME}, LocalPath varchar(1000), ReceiverID varchar(50), "
                                  "ReceiverFileID bigint, SentTime {DATETIME}, RemotePath varchar(1000), {DESC} varchar(2000))"));
        run(store, QStringLiteral("CREATE TABLE FileIn (FileID {IDENTITY}, CollID int, CollCount int, DataType varchar(50), "
                                  "Status varchar(50), Actions varchar(50), ActionsResult varchar(2000), FileName varchar(100), "
                                  "FileSize bigint, ReceiptTime {DATETIME}, LocalPath varchar(1000), SenderID varchar(50), "
                                  "SenderFileID bigint, SendTime {DATETIME}, RemotePath varchar(1000), {DESC} varchar(2000))"));
        run(store, QStringLiteral("CREATE TABLE FileContent (FileID bigint NOT NULL, Direction varchar(10) NOT NULL, "
                                  "Compressed {BIT}, Content {BLOB})"));
        run(store, QString::fromLatin1(kOldFilesReadyToSend));
        // Only PostgreSQL gets the stored function, as SQLite has none.
        if (pg)
            run(store, QString::fromUtf8(kOldRegisterFileToSend));
    } else {
        ASSERT_TRUE(schema::ensureBaseTables(store).ok());
        ASSERT_TRUE(schema::ApplyDBChanges(store).ok());
        if (which == OldSchema::MissingSomeColumns) {
            for (const char *sql : {"ALTER TABLE Config DROP COLUMN CompanyID", "ALTER TABLE Config DROP COLUMN SenderIPType",
                                    "ALTER TABLE Lock DROP COLUMN LastActiveTime", "ALTER TABLE Lock DROP COLUMN EndTime"})
                run(store, QLatin1String(sql));
        } else {
            // That version had no SendToGroup, whose trigger SQLite would
            // keep from losing the column.
            run(store, pg ? QStringLiteral("DROP TRIGGER SendToGroupInsert ON SendToGroup")
                          : QStringLiteral("DROP TRIGGER SendToGroupInsert"));
            // The view and both waiting indexes are dropped before the Priority column, since they
            // depend on it. The old view is then recreated without it.
            for (const char *sql : {"DROP VIEW FilesReadyToSend", "DROP INDEX IX_FileOut_Waiting",
                                    "DROP INDEX IX_FileOut_ReceiverWaiting", "ALTER TABLE FileOut DROP COLUMN Priority"})
                run(store, QLatin1String(sql));
            run(store, QString::fromLatin1(kOldFilesReadyToSend));
            if (pg) {
                // The current function, whose signature ends in an int parameter, must be dropped
                // by exact signature before the eleven-parameter one can take its name.
                run(store, QStringLiteral("DROP FUNCTION RegisterFileToSend(int, varchar, varchar, varchar, varchar, "
                                          "bigint, timestamp, varchar, varchar, varchar, varchar, int)"));
                run(store, QString::fromUtf8(kOldRegisterFileToSend));
            }
        }
    }
    // Data that must survive the upgrade.
    run(store, QStringLiteral("INSERT INTO Host (HostID, HostName, HostIP, HostPort) VALUES ('HQ', 'Head', '10.0.0.1', 7001)"));
    run(store, QStringLiteral("INSERT INTO Host (HostID, HostName, HostIP, HostPort) VALUES ('A', 'Branch', '10.0.0.2', 7002)"));
    // These values, interval 30 and auto-apply 1, are read back through loadSettings after the
    // upgrade.
    run(store, QStringLiteral("INSERT INTO Config (ActiveHostID, TransferInvervalInSecond, AutoApplyReceivedFiles, "
                              "ProgramBinaryPath, ProgramBinaryName, OldFileAgeInDay, ActiveHostUpdatePath) "
                              "VALUES ('HQ', 30, 1, '/opt/ledger', 'ledger.exe', 7, '/srv/in')"));
    // One RTS row for host A whose Desc must survive and which must gain Priority 100.
    run(store, QStringLiteral("INSERT INTO FileOut (CollID, DataType, Status, FileName, SendTime, ReceiverID, {DESC}) "
                              "VALUES (0, 'DATA', 'RTS', 'old.txt', '2025-01-02 03:04:05', 'A', 'kept')"));
}

class SchemaUpgradeTest : public ::testing::TestWithParam<std::tuple<DatabaseBackend, OldSchema>> {};

} // namespace

TEST_P(SchemaUpgradeTest, BringsAnOlderDatabaseUpToDateOnceAndKeepsItsData)
{
    // openRaw must leave the database without the Host table, or the first CREATE TABLE in
    // buildOldSchema would fail.
    const auto [backend, which] = GetParam();
    TestDatabase db(backend);
    DC_REQUIRE_BACKEND(db);
    auto store = db.openRaw();
    ASSERT_TRUE(store);
    buildOldSchema(*store, which);
    if (HasFatalFailure())
        return;

    // The three steps run in the order a start uses, and the log must not be empty, since every
    // shape lacks something.
    schema::changeLog().clear();
    ASSERT_TRUE(schema::ensureBaseTables(*store).ok());
    const Status applied = schema::ApplyDBChanges(*store);
    ASSERT_TRUE(applied.ok()) << applied.error().toStdString();
    const Status repaired = schema::repairStartupSchema(*store);
    ASSERT_TRUE(repaired.ok()) << repaired.error().toStdString();
    EXPECT_FALSE(schema::changeLog().isEmpty());

    SchemaCatalog catalog(*store);
    // Each pair is a table or view and a column that some shape lacked; every one must exist
    // afterwards.
    const std::pair<const char *, const char *> required[] = {
        {"Config", "ExtIPSitePriorities"}, {"Config", "SyncTimeMinute"}, {"Config", "SyncTimeHostID"},
        {"Config", "CompanyID"}, {"Config", "ClientByClientTransfer"}, {"Config", "AliveSignalClientIDs"},
        {"Config", "DataCourierHostName"}, {"Config", "SenderIPType"}, {"FileOut", "Priority"},
        {"FilesReadyToSend", "Priority"}, {"Lock", "LastActiveTime"}, {"Lock", "EndTime"}, {"FileIn", "Usable"},
        {"HostsStatus", "LastReceiptInMin"}, {"FilesReadyToUse", "ReceiptTime"},
    };
    for (const auto &[table, column] : required)
        EXPECT_TRUE(*catalog.columnExists(QLatin1String(table), QLatin1String(column))) << table << "." << column;
    if (backend == DatabaseBackend::PostgreSQL) {
        EXPECT_TRUE(*catalog.functionHasParameter(QStringLiteral("RegisterFileToSend"), QStringLiteral("Priority")));
    }

    // The old rows are intact and the new columns carry their defaults.
    auto host = store->ActiveHost();
    ASSERT_TRUE(host.ok()) << host.error().toStdString();
    ASSERT_TRUE(host->has_value());
    auto settings = loadSettings(**host);
    ASSERT_TRUE(settings.ok()) << settings.error().toStdString();
    EXPECT_EQ(settings->TransferInvervalInSecond, 30);
    EXPECT_TRUE(settings->AutoApplyReceivedFiles);
    EXPECT_EQ(settings->CompanyID, QStringLiteral("12345678"));
    // The sync defaults are checked only for the shape where the upgrade adds those columns.
    if (which == OldSchema::NoLaterAdditions) {
        EXPECT_EQ(settings->SyncTimeMinute, 25);
        EXPECT_EQ(settings->SyncTimeHostID, QStringLiteral("BRANCH99"));
    }
    EXPECT_EQ(settings->ExtIPSitePriorities, QStringLiteral("0;1;2;3"));
    auto waiting = store->FilesReadyToSend(QStringLiteral("%"));
    ASSERT_TRUE(waiting.ok()) << waiting.error().toStdString();
    ASSERT_EQ(waiting->size(), 1);
    // The old queued row gets Priority 100 and keeps its Desc.
    EXPECT_EQ(waiting->at(0).Priority, 100);
    EXPECT_EQ(waiting->at(0).Desc, QStringLiteral("kept"));

    // A second start finds nothing to do.
    schema::changeLog().clear();
    ASSERT_TRUE(schema::ensureBaseTables(*store).ok());
    ASSERT_TRUE(schema::ApplyDBChanges(*store).ok());
    ASSERT_TRUE(schema::repairStartupSchema(*store).ok());
    EXPECT_EQ(schema::changeLog(), QStringList());
}

// 2 backends × 3 shapes give six cases, named by backendName and oldSchemaName joined with an
// underscore.
INSTANTIATE_TEST_SUITE_P(
    OldDatabases, SchemaUpgradeTest,
    ::testing::Combine(::testing::Values(DatabaseBackend::SQLite, DatabaseBackend::PostgreSQL),
                       ::testing::Values(OldSchema::NoLaterAdditions, OldSchema::MissingSomeColumns,
                                         OldSchema::MissingPriority)),
    [](const auto &param) {
        return backendName(std::get<0>(param.param)).toStdString() + "_" + oldSchemaName(std::get<1>(param.param));
    });

using dc::test::StoreTest;
// Uses the fixture's store, which already has the full schema.
class SchemaTest : public StoreTest {};

TEST_P(SchemaTest, AnEmptyDatabaseGetsTheWholeSchemaAndASecondRunChangesNothing)
{
    SchemaCatalog catalog(store());
    for (const char *table : {"Host", "Config", "FileOut", "FileIn", "FileContent", "Lock"})
        EXPECT_TRUE(*catalog.tableExists(QLatin1String(table))) << table;
    for (const char *view : {"FilesReadyToSend", "FilesReadyToUse", "HostsStatus"})
        EXPECT_TRUE(*catalog.viewExists(QLatin1String(view))) << view;
    for (const char *index : {"IX_FileOut_Waiting", "IX_FileOut_ReceiverWaiting", "IX_FileIn_StatusReceipt"})
        EXPECT_TRUE(*catalog.indexExists(QLatin1String(index))) << index;

    // On the complete schema all three steps must log nothing.
    schema::changeLog().clear();
    ASSERT_TRUE(schema::ensureBaseTables(store()).ok());
    ASSERT_TRUE(schema::ApplyDBChanges(store()).ok());
    ASSERT_TRUE(schema::repairStartupSchema(store()).ok());
    EXPECT_EQ(schema::changeLog(), QStringList());
}

// A HostsStatus made by someone else, with its own Note column, is still there after
// ApplyDBChanges, so the step does not replace an existing view of that name.
TEST_P(SchemaTest, AnExistingHostsStatusIsLeftAsItIs)
{
    exec(QStringLiteral("DROP VIEW HostsStatus"));
    exec(QStringLiteral("CREATE VIEW HostsStatus AS SELECT HostID, 'custom' AS Note FROM Host"));
    ASSERT_TRUE(schema::ApplyDBChanges(store()).ok());
    EXPECT_TRUE(*SchemaCatalog(store()).columnExists(QStringLiteral("HostsStatus"), QStringLiteral("Note")));
}

// Three calls for collection 7 give three rows that each report CollCount 3, so the count covers
// the whole collection rather than being fixed when each row was queued.
TEST_P(SchemaTest, OtherProgramsQueueThroughTheDatabaseFunction)
{
    if (GetParam() != DatabaseBackend::PostgreSQL)
        GTEST_SKIP() << "SQLite has no stored functions; other programs use 'datacourier queue add'";
    for (int i = 0; i < 3; ++i) {
        const QVariant id = scalar(QStringLiteral("SELECT RegisterFileToSend(7, 'DATA', 'RTS', '', 'f.txt', 10, "
                                                  "'2026-03-05 09:00:00', '/srv', 'A', '.', 'from SQL', 4)"));
        EXPECT_GT(id.toLongLong(), 0);
    }
    auto waiting = store().FilesReadyToSend(QStringLiteral("A"));
    ASSERT_EQ(waiting->size(), 3);
    for (const auto &row : *waiting) {
        EXPECT_EQ(row.CollCount, 3);
        EXPECT_EQ(row.Priority, 4);
        EXPECT_EQ(row.Desc, QStringLiteral("from SQL"));
    }
}

// Emptying DCSchema makes every step run again. FilesReadyToUse is now a table the view step
// cannot replace, and IX_FileOut_Retried is missing.
TEST_P(SchemaTest, AStepThatFailsIsReportedAndTheLaterStepsAreStillDone)
{
    // Another program's table where the received-items view belongs, and a
    // later index missing.
    exec(QStringLiteral("DROP VIEW FilesReadyToUse"));
    exec(QStringLiteral("CREATE TABLE FilesReadyToUse (x int)"));
    exec(QStringLiteral("DROP INDEX IX_FileOut_Retried"));
    exec(QStringLiteral("DELETE FROM DCSchema"));
    QStringList failures;
    // ApplyDBChangesEachStep passes each failing step to the callback and carries on. The overall
    // result still fails.
    const Status s = schema::ApplyDBChangesEachStep(store(), [&](const Status &f) { failures << f.error(); });
    EXPECT_FALSE(s.ok());
    ASSERT_EQ(failures.size(), 1) << failures.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(failures.first().contains(QLatin1String("FilesReadyToUse"), Qt::CaseInsensitive))
        << failures.first().toStdString();
    EXPECT_TRUE(*SchemaCatalog(store()).indexExists(QStringLiteral("IX_FileOut_Retried"))) << "a later step still ran";
    // The stored version stays 0 after a step failed, so the whole upgrade is attempted again at
    // the next start.
    EXPECT_EQ(*schema::storedVersion(store()), 0) << "an unfinished upgrade is tried again at the next start";
    exec(QStringLiteral("DROP TABLE FilesReadyToUse"));
}

// On PostgreSQL, replacing FilesReadyToSend must not drop the report view built on it or the
// SELECT right granted on it.
TEST_P(SchemaTest, AViewThatDependsOnTheWaitingViewAndARightGrantedOnItSurviveItsUpgrade)
{
    if (GetParam() != DatabaseBackend::PostgreSQL)
        GTEST_SKIP() << "SQLite has no rights, and its views are resolved when they are read";
    // The waiting view as an older version made it (no Priority), a report
    // of the accounting program on top of it, and a reader's right on it.
    exec(QStringLiteral("DROP VIEW FilesReadyToSend"));
    exec(QStringLiteral("CREATE VIEW FilesReadyToSend AS SELECT fo.FileID, fo.CollID, fo.CollCount, fo.DataType, "
                        "fo.Actions, fo.FileName, fo.FileSize, fo.SendTime, fo.LocalPath, fo.ReceiverID, h.HostName, "
                        "h.HostIP AS ServerIP, h.HostPort AS ServerPort, fo.RemotePath, fo.\"Desc\" "
                        "FROM FileOut fo INNER JOIN Host h ON fo.ReceiverID = h.HostID WHERE fo.Status = 'RTS'"));
    exec(QStringLiteral("CREATE VIEW LedgerWaitingReport AS SELECT FileID, ReceiverID FROM FilesReadyToSend"));
    // A role every server has (the test login may not create roles).
    exec(QStringLiteral("GRANT SELECT ON FilesReadyToSend TO pg_monitor"));
    exec(QStringLiteral("DELETE FROM DCSchema"));

    // upgrade gets a callback that fails the test on any step failure, so the only acceptable
    // result is a clean run.
    ASSERT_TRUE(schema::upgrade(store(), [](const Status &s) { ADD_FAILURE() << s.error().toStdString(); }).ok());
    SchemaCatalog catalog(store());
    EXPECT_TRUE(*catalog.columnExists(QStringLiteral("FilesReadyToSend"), QStringLiteral("Priority")));
    EXPECT_TRUE(*catalog.viewExists(QStringLiteral("LedgerWaitingReport")));
    // has_table_privilege takes the lower-case name, since PostgreSQL folds unquoted identifiers
    // such as FilesReadyToSend to lower case.
    EXPECT_TRUE(scalar(QStringLiteral("SELECT has_table_privilege('pg_monitor', 'filesreadytosend', 'SELECT')")).toBool());
    EXPECT_EQ(*schema::storedVersion(store()), schema::kCurrentVersion);
    // Removes the report view and the grant so the fixture's database is left as the test found
    // it.
    exec(QStringLiteral("DROP VIEW LedgerWaitingReport"));
    exec(QStringLiteral("REVOKE ALL ON FilesReadyToSend FROM pg_monitor"));
}

DC_BOTH_BACKENDS(SchemaTest);
