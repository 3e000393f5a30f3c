/*
 * End-to-end tests of the host's start and stop, run as separate processes against a temporary
 * home. They cover the port lock a running host keeps in the Lock table and how a second start is
 * refused, and the background maintenance pass. They also cover schema upgrades of an older
 * database, and failures on bad settings that leave the files unchanged. The rest cover the
 * computer-name restriction, stopping after the database is gone, file permissions of the home,
 * and upgrades started by several processes at once.
 */
#include "homefixture.h"
#include "support/freeport.h"
#include "support/hostprocess.h"

#include "db/bindvalues.h"
#include "db/schemacatalog.h"
#include "platform/processinfo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace dc;
using namespace dc::test;

namespace {

// Runs a query and returns the first column of its first row, or a null QVariant when the query
// fails or yields no row. A failed query is also recorded as a non-fatal test failure.
QVariant scalar(Store &store, const QString &sql, const QVariantList &binds = {})
{
    auto q = store.query(QStringLiteral("test"), sql, binds);
    EXPECT_TRUE(q.ok()) << q.error().toStdString();
    return q.ok() && q->next() ? q->value(0) : QVariant();
}

// Executes one statement and fails the test with the store's error text if the statement does not
// succeed.
void exec(Store &store, const QString &sql)
{
    auto r = store.execute(QStringLiteral("test"), sql);
    ASSERT_TRUE(r.ok()) << r.error().toStdString();
}

// A database as an older version left it: three tables of their first
// form, a host, its settings and a waiting item.
void makeOlderDatabase(const TempHome &home)
{
    auto store = openHomeStore(home);
    // The Config and FileOut layouts lack later columns such as Priority, CompanyID and
    // SenderIPType, which the upgrade tests expect to appear.
    for (const char *sql : {
             "CREATE TABLE Host (HostID varchar(50) NOT NULL PRIMARY KEY, HostName varchar(100), "
             "HostIP varchar(50), HostPort int)",
             "CREATE TABLE Config (ActiveHostID varchar(50), TransferInvervalInSecond int, "
             "AutoApplyReceivedFiles INTEGER, ProgramBinaryPath varchar(1000), ProgramBinaryName varchar(255), "
             "OldFileAgeInDay int, SyncTimeMinute int NOT NULL DEFAULT 25, "
             "SyncTimeHostID varchar(50) NOT NULL DEFAULT 'BRANCH99', ClientByClientTransfer INTEGER NOT NULL "
             "DEFAULT 0, AliveSignalClientIDs varchar(255), DataCourierHostName varchar(255), "
             "ActiveHostUpdatePath varchar(1000), ExtIPSitePriorities varchar(100) NOT NULL DEFAULT '0;1;2;3')",
             "CREATE TABLE FileOut (FileID INTEGER PRIMARY KEY AUTOINCREMENT, CollID int, CollCount int, "
             "DataType varchar(50), Status varchar(50), Actions varchar(50), FileName varchar(100), "
             "FileSize bigint, SendTime TEXT, LocalPath varchar(1000), ReceiverID varchar(50), "
             "ReceiverFileID bigint, SentTime TEXT, RemotePath varchar(1000), \"Desc\" varchar(2000))",
             "INSERT INTO Host VALUES ('HQ', 'Head', '127.0.0.1', 0)",
             "INSERT INTO Config (ActiveHostID, TransferInvervalInSecond, AutoApplyReceivedFiles) VALUES ('HQ', 5, 0)",
             "INSERT INTO FileOut (CollID, DataType, Status, FileName, ReceiverID) VALUES (0, 'DATA', 'RTS', 'a', 'HQ')",
         })
        exec(*store, QLatin1String(sql));
    // The host's port is changed to a free one after the insert, which used 0, so that a later
    // start can listen.
    exec(*store, QStringLiteral("UPDATE Host SET HostPort = %1").arg(freePort()));
}

} // namespace

TEST(Startup, HoldsThePortLockRefusesASecondCopyAndStampsTheEndOnSigterm)
{
    TempHome home(TempHome::Contents::Empty);
    const quint16 port = freePort();
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), port).exitCode, 0);

    HostProcess first(home.root(), {QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(first.start()) << first.stderrText().constData();
    auto store = openHomeStore(home);
    // While the first host runs, exactly one open row (EndTime NULL) must carry its process id and
    // port.
    EXPECT_EQ(scalar(*store, QStringLiteral("SELECT count(*) FROM Lock WHERE ProcessID = ? AND PortNo = ? "
                                            "AND EndTime IS NULL"),
                     {first.pid(), int(port)})
                  .toInt(),
              1);

    HostProcess second(home.root(), {QStringLiteral("--no-maintenance")});
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.exitCode(), 1);
    // The refusal names the port and the holder's process id, and appears both on standard error
    // and in today's log.
    const QByteArray report = "There is a report that port " + QByteArray::number(port) + " is listening by process ID "
        + QByteArray::number(first.pid());
    EXPECT_TRUE(second.stderrText().contains(report)) << second.stderrText().constData();
    EXPECT_TRUE(todaysLog(home).contains(report));

    // The id is read before stop, so the query after it uses the id the process ran under.
    const qint64 firstPid = first.pid();
    EXPECT_EQ(first.stop(), 0);
    // A normal stop stamps EndTime on that row, which ends the lock.
    EXPECT_EQ(scalar(*store, QStringLiteral("SELECT count(*) FROM Lock WHERE ProcessID = ? AND EndTime IS NOT NULL"),
                     {firstPid})
                  .toInt(),
              1);

    // With the lock ended, a third start succeeds.
    HostProcess again(home.root(), {QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(again.start()) << again.stderrText().constData();
    EXPECT_EQ(again.stop(), 0);
}

TEST(Startup, OnAServerInAnotherTimeZoneAFreshLockStillHoldsThePort)
{
    // The database's clock runs fourteen hours ahead of this computer's:
    // a lock stamped with this computer's time would look stale at once.
    TestDatabase pg(DatabaseBackend::PostgreSQL);
    DC_REQUIRE_BACKEND(pg);
    {
        // The admin connection lives only in this block, so it closes before the home is set up.
        auto admin = Store::open(TestDatabase::postgresServer());
        ASSERT_TRUE(admin.ok()) << admin.error().toStdString();
        ASSERT_TRUE((*admin)
                        ->execute(QStringLiteral("test"), QStringLiteral("ALTER DATABASE \"%1\" SET TimeZone TO 'Pacific/Kiritimati'")
                                                              .arg(pg.params().databaseName))
                        .ok());
    }
    TempHome home(TempHome::Contents::Empty);
    const quint16 port = freePort();
    // The home uses this PostgreSQL database, whose new sessions take the time zone set above.
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), port, &pg).exitCode, 0);
    HostProcess first(home.root(), {QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(first.start()) << first.stderrText().constData();
    HostProcess second(home.root(), {QStringLiteral("--no-maintenance")});
    // The second start must be refused, which shows that the first host's lock reads as fresh
    // despite the clock difference.
    EXPECT_FALSE(second.start()) << "the running host's lock is fresh";
    EXPECT_TRUE(second.stderrText().contains("There is a report that port " + QByteArray::number(port)))
        << second.stderrText().constData();
    EXPECT_EQ(first.stop(), 0);
}

TEST(Startup, AStaleLockOfADeadProcessDoesNotBlock)
{
    TempHome home(TempHome::Contents::Empty);
    const quint16 port = freePort();
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), port).exitCode, 0);
    {
        auto store = openHomeStore(home);
        // A live-looking row whose process no longer exists (a crash).
        qint64 deadPid = 4'000'000;
        while (isProcessAlive(deadPid))
            ++deadPid;
        // The row carries a fresh heartbeat, so age alone does not free the port; the start must
        // still succeed because its process is gone.
        auto r = store->execute(QStringLiteral("test"),
                                QStringLiteral("INSERT INTO Lock (ProcessID, PortNo, StartTime, HostName, HostIP, LastActiveTime) "
                                               "VALUES (?, ?, ?, 'other-pc', '10.9.9.9', {NOW})"),
                                {deadPid, int(port), bind::dateTime(QDateTime::currentDateTime())});
        ASSERT_TRUE(r.ok()) << r.error().toStdString();
    }
    HostProcess host(home.root(), {QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(host.start()) << host.stderrText().constData();
    EXPECT_EQ(host.stop(), 0);
}

TEST(Startup, LaunchesTheMaintenancePassInTheBackground)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), freePort()).exitCode, 0);
    // An old file in temp; its modification time, set 40 days back below, makes it one that the
    // maintenance pass removes.
    home.writeFile(QStringLiteral("temp/old.zip"), "x");
    {
        QFile f(home.path(QStringLiteral("temp/old.zip")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-40), QFileDevice::FileModificationTime));
    }
    // Started without --no-maintenance, unlike the other tests, so the maintenance pass runs.
    HostProcess host(home.root());
    ASSERT_TRUE(host.start()) << host.stderrText().constData();
    // Polls every 100 ms for up to 300 rounds, about 30 seconds, while the host keeps running.
    for (int i = 0; i < 300 && QFileInfo::exists(home.path(QStringLiteral("temp/old.zip"))); ++i)
        QThread::msleep(100);
    EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("temp/old.zip"))));
    EXPECT_EQ(host.stop(), 0);
}

TEST(Startup, UpgradesAnOlderDatabaseAtTheFirstStartAndChangesNothingAtTheNext)
{
    TempHome home;
    makeOlderDatabase(home);
    HostProcess first(home.root(), {QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(first.start()) << first.stderrText().constData();
    EXPECT_EQ(first.stop(), 0);
    // Each schema change writes one "Database: " line to today's log; the older database needs at
    // least four changes.
    const int changesAfterFirst = todaysLog(home).count("Database: ");
    EXPECT_GE(changesAfterFirst, 4);
    {
        auto store = openHomeStore(home);
        SchemaCatalog catalog(*store);
        EXPECT_TRUE(*catalog.columnExists(QStringLiteral("FileOut"), QStringLiteral("Priority")));
        EXPECT_TRUE(*catalog.columnExists(QStringLiteral("Config"), QStringLiteral("CompanyID")));
        EXPECT_TRUE(*catalog.columnExists(QStringLiteral("Config"), QStringLiteral("SenderIPType")));
        EXPECT_TRUE(*catalog.tableExists(QStringLiteral("Lock")));
        // The row inserted before the upgrade gets Priority 100 in the new column.
        EXPECT_EQ(scalar(*store, QStringLiteral("SELECT Priority FROM FileOut")).toInt(), 100);
    }
    HostProcess second(home.root(), {QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(second.start()) << second.stderrText().constData();
    EXPECT_EQ(second.stop(), 0);
    // The second start finds nothing to change, so the count of change lines stays the same.
    EXPECT_EQ(todaysLog(home).count("Database: "), changesAfterFirst);
}

TEST(Startup, BadInputEndsWithAClearMessageAndOverwritesNothing)
{
    struct Case {
        const char *what;
        std::function<void(TempHome &)> prepare;
        const char *expected;
    };
    // Each case breaks one thing, and the expected text is the part of the message that names it.
    const Case cases[] = {
        {"corrupt SQLite file",
         [](TempHome &home) {
             home.writePreConfig("<P><DCDBName>tvnDC.sqlite</DCDBName></P>");
             // 8192 bytes of 'Z' make a file that exists but is not an SQLite database.
             home.writeFile(QStringLiteral("tvnDC.sqlite"), QByteArray(8192, 'Z'));
         },
         "is not a usable SQLite database"},
        {"unreachable PostgreSQL server",
         [](TempHome &home) {
             home.writePreConfig("<P><DCDBType>PostgreSQL</DCDBType><DCServer>127.0.0.1:1</DCServer>"
                                 "<DCDBName>tvnDC</DCDBName><DCDBUser>u</DCDBUser></P>");
         },
         "cannot open the PostgreSQL database"},
        {"Config table with no row",
         [](TempHome &home) {
             ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17105).exitCode, 0);
             exec(*openHomeStore(home), QStringLiteral("DELETE FROM Config"));
         },
         "no active host"},
        {"HostPort that is not a number",
         [](TempHome &home) {
             ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17106).exitCode, 0);
             exec(*openHomeStore(home), QStringLiteral("UPDATE Host SET HostPort = 'abc'"));
         },
         "HostPort 'abc' is not a number"},
        {"NULL in a Boolean setting",
         [](TempHome &home) {
             ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17107).exitCode, 0);
             exec(*openHomeStore(home), QStringLiteral("UPDATE Config SET AutoApplyReceivedFiles = NULL"));
         },
         "AutoApplyReceivedFiles is NULL"},
        {"two Config rows",
         [](TempHome &home) {
             ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17108).exitCode, 0);
             // Copying the only row doubles it, giving the two rows the message counts.
             exec(*openHomeStore(home), QStringLiteral("INSERT INTO Config SELECT * FROM Config"));
         },
         "the table holds 2 rows; it must hold exactly one"},
        {"a mistyped SQLite file name",
         [](TempHome &home) {
             ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17109).exitCode, 0);
             // The name differs from the existing tvnDC.sqlite only in letter case, so the start
             // must refuse it instead of creating a new file.
             home.writePreConfig("<P><DCDBName>tvnDc.sqlite</DCDBName></P>");
         },
         "tvnDc.sqlite does not exist; check DCDBName"},
    };
    for (const Case &c : cases) {
        TempHome home(TempHome::Contents::Empty);
        c.prepare(home);
        // Both files' bytes are taken after preparing and compared after the run, proving the
        // failed start wrote nothing to them.
        const QByteArray dbBefore = home.readFile(QStringLiteral("tvnDC.sqlite"));
        const QByteArray preBefore = home.readFile(QStringLiteral("PreConfig.xml"));
        const auto r = dcIn(home, {QStringLiteral("run"), QStringLiteral("--headless"), QStringLiteral("--no-maintenance")});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_TRUE(r.err.contains(c.expected)) << c.what << ": " << r.err.constData();
        EXPECT_TRUE(r.err.contains("Sub Main: ")) << c.what;
        EXPECT_TRUE(todaysLog(home).contains("Sub Main: ")) << c.what;
        EXPECT_EQ(home.readFile(QStringLiteral("tvnDC.sqlite")), dbBefore) << c.what;
        EXPECT_EQ(home.readFile(QStringLiteral("PreConfig.xml")), preBefore) << c.what;
        // The mistyped name must not appear as a new file after any case.
        EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("tvnDc.sqlite")))) << c.what << ": nothing created";
    }
}

TEST(Startup, RunsOnlyOnTheComputerNamedInTheSettings)
{
    struct Case {
        QString allowed;
        bool starts;
    };
    const QString me = localComputerName();
    // An empty name is stored as NULL and lets any computer start. The name in the other letter
    // case is refused, so the comparison is case-sensitive. The ternary picks upper or lower case,
    // whichever differs from the real name.
    const Case cases[] = {{QString(), true}, {me, true}, {me.toUpper() == me ? me.toLower() : me.toUpper(), false},
                          {QStringLiteral("SOME-OTHER-PC"), false}};
    for (const Case &c : cases) {
        TempHome home(TempHome::Contents::Empty);
        ASSERT_EQ(initHome(home, QStringLiteral("HQ"), freePort()).exitCode, 0);
        ASSERT_EQ(dcIn(home, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("DataCourierHostName"),
                              c.allowed.isEmpty() ? QStringLiteral("--null") : c.allowed})
                      .exitCode,
                  0);
        HostProcess host(home.root(), {QStringLiteral("--no-maintenance")});
        EXPECT_EQ(host.start(), c.starts) << c.allowed.toStdString();
        if (c.starts) {
            EXPECT_EQ(host.stop(), 0);
        } else {
            EXPECT_EQ(host.exitCode(), 1);
            // The refusal text ends with the allowed name taken from the settings.
            EXPECT_TRUE(QString::fromUtf8(host.stderrText()).contains(QStringLiteral("فقط از روي يک کامپيوتر - ") + c.allowed));
        }
    }
}

TEST(Startup, StopsEvenWhenTheDatabaseIsGone)
{
    TestDatabase pg(DatabaseBackend::PostgreSQL);
    DC_REQUIRE_BACKEND(pg);
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), freePort(), &pg).exitCode, 0);
    HostProcess host(home.root(), {QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(host.start()) << host.stderrText().constData();
    {
        auto server = Store::open(TestDatabase::postgresServer());
        ASSERT_TRUE(server.ok());
        // WITH (FORCE) ends the host's open connections, so the database can be dropped while the
        // host runs.
        ASSERT_TRUE((*server)->execute(QStringLiteral("test"),
                                       QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(pg.params().databaseName))
                        .ok());
    }
    EXPECT_EQ(host.stop(), 0);
    // The host still exits with 0, and its failed lock update is logged with the RegisterPortLock
    // prefix.
    EXPECT_TRUE(todaysLog(home).contains("RegisterPortLock: ")) << todaysLog(home).constData();
}

TEST(Startup, APortTakenByAnotherProgramEndsTheStartWithItsLogLine)
{
    QTcpServer squatter;
    // Port 0 lets the system choose a free port, which this server then holds so the host cannot
    // listen on it.
    ASSERT_TRUE(squatter.listen(QHostAddress::Any, 0));
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), squatter.serverPort()).exitCode, 0);
    const auto r = dcIn(home, {QStringLiteral("run"), QStringLiteral("--headless"), QStringLiteral("--no-maintenance")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(todaysLog(home).contains("Error Initiating Server: ")) << todaysLog(home).constData();
}

TEST(Startup, AStartThatCannotTakeThePortLeavesTheRunningCopysItemsAlone)
{
    // The port is held (by the running copy, here a stand-in) while the
    // lock table shows no live host: a half-received item and an item being
    // sent belong to the copy that runs and must survive the failed start.
    QTcpServer running;
    ASSERT_TRUE(running.listen(QHostAddress::Any, 0));
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), running.serverPort()).exitCode, 0);
    qint64 receiving = 0, sending = 0;
    {
        auto store = openHomeStore(home);
        NewFileIn in;
        in.DataType = QStringLiteral("DATA");
        in.FileName = QStringLiteral("half.bin");
        in.LocalPath = home.path(QStringLiteral("DataTransfer"));
        in.SenderID = QStringLiteral("B");
        // Both rows are made through the store as a running host would leave them, and their ids
        // key the checks after the failed start.
        receiving = *store->RegisterFileToReceive(in);
        NewFileOut out;
        out.DataType = QStringLiteral("COMMAND");
        out.Status = QStringLiteral("RGS");
        out.FileName = QStringLiteral("X");
        out.ReceiverID = QStringLiteral("B");
        sending = *store->RegisterFileToSend(out);
    }
    // A partial download in temp, named FILEID followed by the receiving id.
    home.writeFile(QStringLiteral("temp/FILEID%1").arg(receiving), "half of it");
    const auto r = dcIn(home, {QStringLiteral("run"), QStringLiteral("--headless"), QStringLiteral("--no-maintenance")});
    EXPECT_EQ(r.exitCode, 1);
    auto store = openHomeStore(home);
    // The failed start must leave the other copy's work in place: the row, the partial file and
    // the RGS status all stay.
    EXPECT_TRUE(store->FileIn(receiving)->has_value()) << "the half-received item's row";
    EXPECT_EQ(home.readFile(QStringLiteral("temp/FILEID%1").arg(receiving)), QByteArray("half of it"));
    EXPECT_EQ(store->FileOut(sending)->value().Status, QStringLiteral("RGS")) << "the item being sent";
}

TEST(Startup, TheHomeItsDatabaseAndLogsAreTheOwnersOnlyAndAnOlderHomeIsClosedWithALogLine)
{
#ifdef Q_OS_UNIX
    // Lists every home path that cannot be stat-ed, or whose mode grants any permission to group
    // or others (mask 077), each with its mode in octal. An empty list means all the paths are
    // owner-only.
    auto looseFiles = [](const TempHome &home) {
        QStringList open;
        QStringList paths{home.root(), home.preConfigPath(), home.tempPath(), home.path(QStringLiteral("tvnDC.sqlite"))};
        // The SQLite journal files are checked only when they exist.
        for (const char *suffix : {"-wal", "-shm"})
            if (QFileInfo::exists(home.path(QStringLiteral("tvnDC.sqlite")) + QLatin1String(suffix)))
                paths << home.path(QStringLiteral("tvnDC.sqlite")) + QLatin1String(suffix);
        for (const QFileInfo &log : QDir(home.tempPath()).entryInfoList({QStringLiteral("*.log")}, QDir::Files))
            paths << log.filePath();
        for (const QString &path : paths) {
            struct stat st {};
            if (::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 077) != 0)
                open << QStringLiteral("%1 %2").arg(path).arg(st.st_mode & 0777, 0, 8);
        }
        return open;
    };
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), freePort()).exitCode, 0);
    EXPECT_EQ(looseFiles(home), QStringList()) << "as init made them";
    {
        HostProcess host(home.root(), {QStringLiteral("--no-maintenance")});
        ASSERT_TRUE(host.start()) << host.stderrText().constData();
        EXPECT_EQ(host.stop(), 0);
    }
    EXPECT_EQ(looseFiles(home), QStringList()) << "after a run (log, database journal)";
    // A home created with tight modes gives no reason for the warning line.
    EXPECT_FALSE(todaysLog(home).contains("others could read"));

    // A home of an older version: everything readable by all.
    for (const QString &path : {home.root(), home.tempPath()})
        ::chmod(QFile::encodeName(path).constData(), 0755);
    for (const QString &path : {home.preConfigPath(), home.path(QStringLiteral("tvnDC.sqlite"))})
        ::chmod(QFile::encodeName(path).constData(), 0644);
    {
        HostProcess host(home.root(), {QStringLiteral("--no-maintenance")});
        ASSERT_TRUE(host.start()) << host.stderrText().constData();
        EXPECT_EQ(host.stop(), 0);
    }
    // After the next run all those paths are owner-only again, and the log says the home was
    // opened up.
    EXPECT_EQ(looseFiles(home), QStringList());
    EXPECT_TRUE(todaysLog(home).contains("others could read")) << todaysLog(home).constData();
#endif
}

TEST(Startup, AnOlderDatabaseIsUpgradedOnceByOneOfSeveralProcessesAndOtherCommandsRefuseItUntilThen)
{
    TempHome home;
    makeOlderDatabase(home);
    // The listing refuses the older schema and leaves it as it is, which the check below confirms.
    const auto refused = dcIn(home, {QStringLiteral("queue"), QStringLiteral("list")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("'datacourier run'")) << refused.err.constData();
    EXPECT_FALSE(*SchemaCatalog(*openHomeStore(home)).columnExists(QStringLiteral("FileOut"), QStringLiteral("Priority")))
        << "a listing changes no schema";

    // Four upgrades at once: one does the work, the others find it done.
    QList<QProcess *> passes;
    // The four maintenance processes are started without waiting, so they run at the same time
    // against the same home.
    for (int i = 0; i < 4; ++i) {
        auto *p = new QProcess;
        p->start(datacourierPath(), {QStringLiteral("--home"), home.root(), QStringLiteral("maintenance")});
        passes << p;
    }
    for (QProcess *p : passes) {
        // Each gets up to 60 seconds and must exit with 0, whether it did the upgrade or found it
        // done; the process objects are deleted here.
        EXPECT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().constData();
        delete p;
    }
    // One log line for the new column shows the upgrade ran once, and no process logged anything
    // under ApplyDBChanges.
    EXPECT_EQ(todaysLog(home).count("Database: added FileOut.Priority"), 1) << todaysLog(home).constData();
    EXPECT_FALSE(todaysLog(home).contains("ApplyDBChanges")) << todaysLog(home).constData();
    const auto listed = dcIn(home, {QStringLiteral("queue"), QStringLiteral("list")});
    EXPECT_EQ(listed.exitCode, 0) << listed.err.constData();
    // The waiting item from makeOlderDatabase, with status RTS and type DATA, shows up in the
    // listing once the schema is current.
    EXPECT_TRUE(listed.out.contains("RTS") || listed.out.contains("DATA")) << listed.out.constData();
}

