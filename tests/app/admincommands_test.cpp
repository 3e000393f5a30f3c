/*
 * Runs the command-line administration tool through dcIn against throwaway homes and checks both
 * its output and the rows behind it. The parameterized tests run once per backend: PostgreSQL
 * homes get a TestDatabase, while SQLite homes pass null and keep their own database. Exit codes
 * follow one rule across commands: 0 for success, 2 for arguments refused as usage errors, and 1
 * for well-formed requests that the data refuses.
 */
#include "homefixture.h"

#include "db/codes.h"
#include "platform/networkadapters.h"
#include "support/freeport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>

using namespace dc;
using namespace dc::test;

class AdminCommandsTest : public ::testing::TestWithParam<DatabaseBackend> {};

// Three queue adds with the same --coll value must each record a CollCount equal to the number of
// items sharing that collection.
TEST_P(AdminCommandsTest, ThreeQueuedItemsOfOneCollectionAllCountThree)
{
    TestDatabase pg(GetParam());
    DC_REQUIRE_BACKEND(pg);
    // Null for SQLite, so the helpers use the database inside the home itself.
    const TestDatabase *db = GetParam() == DatabaseBackend::PostgreSQL ? &pg : nullptr;
    TempHome home(TempHome::Contents::Empty);
    const auto init = initHome(home, QStringLiteral("HQ"), 17201, db);
    ASSERT_EQ(init.exitCode, 0) << init.err.constData();
    // The config file's bytes must not contain the plain test password followed by a newline.
    EXPECT_FALSE(home.readFile(QStringLiteral("PreConfig.xml")).contains("dctest\n")) << "password stored encoded";
    ASSERT_EQ(dcIn(home, {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("BRANCH01"),
                          QStringLiteral("Branch one"), QStringLiteral("127.0.0.1"), QStringLiteral("17202")})
                  .exitCode,
              0);
    QList<qint64> ids;
    for (int i = 0; i < 3; ++i) {
        const auto r = dcIn(home, {QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"),
                                   QStringLiteral("BRANCH01"), QStringLiteral("--command"), QStringLiteral("RECALC_PERSON"),
                                   QStringLiteral("--coll"), QStringLiteral("7")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        // queue add prints the new item's id alone on standard output.
        ids << r.out.trimmed().toLongLong();
    }
    auto store = openHomeStore(home, db);
    for (qint64 id : ids)
        EXPECT_EQ(store->FileOut(id)->value().CollCount, 3) << id;

    const auto list = dcIn(home, {QStringLiteral("queue"), QStringLiteral("list")});
    EXPECT_EQ(list.exitCode, 0);
    // One header line plus one line per waiting item.
    EXPECT_EQ(list.out.trimmed().split('\n').size(), 1 + 3) << list.out.constData();
    const auto status = dcIn(home, {QStringLiteral("status")});
    EXPECT_EQ(status.exitCode, 0) << status.err.constData();
    EXPECT_TRUE(status.out.contains("BRANCH01")) << status.out.constData();
    // Newly queued items carry the status RTS in the status report.
    EXPECT_TRUE(status.out.contains("RTS")) << status.out.constData();
}

TEST_P(AdminCommandsTest, UnreachableHostsShowSinceWhenAndTheirNextAttemptInStatusAndFleet)
{
    TestDatabase pg(GetParam());
    DC_REQUIRE_BACKEND(pg);
    const TestDatabase *db = GetParam() == DatabaseBackend::PostgreSQL ? &pg : nullptr;
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), freePort(), db).exitCode, 0);
    // Eleven of twelve branches could not be reached, BR11 the longest
    // (an hour), each lower number a minute less; BR12 can be reached. BR01
    // was last heard from two days ago, so it is stale as well.
    const QDateTime now = QDateTime::currentDateTime();
    // Milliseconds are dropped so that times survive formatting to seconds and parsing back
    // unchanged.
    const QDateTime whole(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    // since(11) is 3600 seconds back, and each lower number is 60 seconds later, so since(1) is
    // 3000 seconds back. next(i) is 300 + i seconds ahead, which keeps each host's time distinct.
    auto since = [&](int i) { return whole.addSecs(-3600 + 60 * (11 - i)); };
    auto next = [&](int i) { return whole.addSecs(300 + i); };
    // Zero-padded to two digits: id(3) is "BR03".
    auto id = [](int i) { return QStringLiteral("BR%1").arg(i, 2, 10, QLatin1Char('0')); };
    {
        auto store = openHomeStore(home, db);
        for (int i = 1; i <= 12; ++i) {
            ASSERT_TRUE(store->upsertHost({id(i), QStringLiteral("Branch %1").arg(i), QStringLiteral("127.0.0.1"), freePort()}).ok());
            if (i == 1) {
                // A last contact two days old makes BR01 stale as well as unreachable.
                ASSERT_TRUE(store->noteContactIn(id(i), QStringLiteral("127.0.0.1"), whole.addDays(-2)).ok());
            }
            if (i <= 11) {
                // BR12 is never marked, so it stays reachable.
                ASSERT_TRUE(store->noteUnreachable(id(i), since(i), next(i)).ok());
            }
        }
    }
    // The time format that the text output must use.
    auto text = [](const QDateTime &t) { return t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")); };
    auto unreachable = [&](int i) {
        return QStringLiteral("unreachable since %1, next attempt %2").arg(text(since(i)), text(next(i)));
    };
    auto run = [&](const QStringList &args) {
        const auto r = dcIn(home, args);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out);
    };

    // status: the ten longest unreachable, longest first, and a count of
    // the rest; fleet: every host, its state and the same words.
    const QString status = run({QStringLiteral("status")});
    // Exactly ten are listed, although eleven hosts are unreachable.
    EXPECT_EQ(status.count(QStringLiteral(": unreachable since ")), 10) << status.toStdString();
    // BR11, unreachable longest, must come before BR10.
    EXPECT_LT(status.indexOf(QStringLiteral("  BR11 (Branch 11): ") + unreachable(11)),
              status.indexOf(QStringLiteral("  BR10 (Branch 10): ") + unreachable(10)))
        << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("  BR02 (Branch 2): ") + unreachable(2))) << status.toStdString();
    // BR01 is unreachable for the shortest time, so it is the eleventh and falls into "and 1 more"
    // instead of being listed.
    EXPECT_FALSE(status.contains(QStringLiteral("BR01 (Branch 1): unreachable"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("  and 1 more"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("BR12 (Branch 12): unreachable"))) << status.toStdString();

    const QStringList fleet = run({QStringLiteral("fleet")}).split(QLatin1Char('\n'));
    auto rowOf = [&](const QString &host) {
        for (const QString &line : fleet)
            if (line.startsWith(host + QLatin1Char(' ')))
                return line.simplified();
        ADD_FAILURE() << "no row for " << host.toStdString() << " in " << fleet.join(QLatin1Char('\n')).toStdString();
        return QString();
    };
    // A stale host stays stale (what monitoring looks for) and tells its
    // wait all the same.
    const struct {
        int host;
        const char *state;
        bool waits;
    } states[] = {{1, "stale", true}, {2, "unreachable", true}, {12, "never", false}};
    for (const auto &c : states) {
        const QString row = rowOf(id(c.host));
        EXPECT_TRUE(row.startsWith(id(c.host) + QLatin1Char(' ') + QLatin1String(c.state) + QLatin1Char(' '))) << row.toStdString();
        // A waiting host's row must contain its exact unreachable text. Any other row must not
        // contain the word unreachable at all.
        EXPECT_EQ(row.contains(c.waits ? unreachable(c.host) : QStringLiteral("unreachable")), c.waits) << row.toStdString();
    }

    // --json: every unreachable host in status, and both times per host in
    // fleet (null for one that can be reached).
    auto json = [&](const QStringList &args) { return QJsonDocument::fromJson(run(args).toUtf8()).object(); };
    // A JSON null or a missing value parses to an invalid QDateTime, which equals QDateTime().
    auto timeOf = [](const QJsonValue &v) { return QDateTime::fromString(v.toString(), Qt::ISODate); };
    const QJsonArray listed = json({QStringLiteral("status"), QStringLiteral("--json")}).value(QStringLiteral("unreachable")).toArray();
    // The JSON form is not cut at ten: all eleven are listed.
    ASSERT_EQ(listed.size(), 11);
    for (int k = 0; k < 11; ++k) {
        // k = 0 gives BR11, k = 10 gives BR01.
        const int i = 11 - k; // longest first
        const QJsonObject h = listed.at(k).toObject();
        EXPECT_EQ(h.value(QStringLiteral("hostId")).toString(), id(i));
        EXPECT_EQ(h.value(QStringLiteral("hostName")).toString(), QStringLiteral("Branch %1").arg(i));
        EXPECT_EQ(timeOf(h.value(QStringLiteral("unreachableSince"))), since(i)) << id(i).toStdString();
        EXPECT_EQ(timeOf(h.value(QStringLiteral("nextAttemptAt"))), next(i)) << id(i).toStdString();
    }
    QHash<QString, QJsonObject> hosts;
    for (const QJsonValue &h : json({QStringLiteral("fleet"), QStringLiteral("--json")}).value(QStringLiteral("hosts")).toArray())
        hosts.insert(h.toObject().value(QStringLiteral("hostId")).toString(), h.toObject());
    ASSERT_EQ(hosts.size(), 12);
    for (const auto &c : states) {
        const QJsonObject h = hosts[id(c.host)];
        EXPECT_EQ(h.value(QStringLiteral("state")).toString(), QLatin1String(c.state));
        EXPECT_EQ(timeOf(h.value(QStringLiteral("unreachableSince"))), c.waits ? since(c.host) : QDateTime()) << c.host;
        EXPECT_EQ(timeOf(h.value(QStringLiteral("nextAttemptAt"))), c.waits ? next(c.host) : QDateTime()) << c.host;
        // A reachable host's times are explicit JSON nulls, not absent keys.
        EXPECT_EQ(h.value(QStringLiteral("unreachableSince")).isNull(), !c.waits) << c.host;
    }
}

// Instances are named after the backend, so each backend shows as its own test.
INSTANTIATE_TEST_SUITE_P(Backends, AdminCommandsTest,
                         ::testing::Values(DatabaseBackend::SQLite, DatabaseBackend::PostgreSQL),
                         [](const auto &param) { return backendName(param.param).toStdString(); });

// A second init fails with exit code 1 and leaves the config file's bytes as they were. With
// --force, init keeps the queued item and the single Config row but takes the new port.
TEST(AdminCommands, InitRefusesAnExistingHomeUnlessForcedAndKeepsTheData)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17210).exitCode, 0);
    ASSERT_EQ(dcIn(home, {QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("HQ"),
                          QStringLiteral("--command"), QStringLiteral("X")})
                  .exitCode,
              0);
    const QByteArray before = home.readFile(QStringLiteral("PreConfig.xml"));
    // A different host id, to show that nothing from it is taken.
    const auto again = initHome(home, QStringLiteral("OTHER"), 17211);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("--force"));
    EXPECT_EQ(home.readFile(QStringLiteral("PreConfig.xml")), before);

    const auto forced = dcIn(home, {QStringLiteral("init"), QStringLiteral("--host-id"), QStringLiteral("HQ"),
                                    QStringLiteral("--host-name"), QStringLiteral("Head"), QStringLiteral("--port"),
                                    QStringLiteral("17212"), QStringLiteral("--force")});
    EXPECT_EQ(forced.exitCode, 0) << forced.err.constData();
    auto store = openHomeStore(home);
    EXPECT_EQ(store->allFileOut()->size(), 1);
    EXPECT_EQ(*store->configRowCount(), 1);
    EXPECT_EQ(store->HostByID(QStringLiteral("HQ"))->value().HostPort, 17212);
}

TEST(AdminCommands, WrongArgumentsAreRefusedWithUsageStatus)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17220).exitCode, 0);
    // Each of these fails with exit code 2 before anything is done. The cases are an IP octet of
    // 300, port 0, missing arguments, an unknown subcommand or key, non-numeric or non-yes/no
    // values, minute 60, --null for CompanyID, queue add without --command or --to, and a word as
    // the priority.
    const QStringList bad[] = {
        {QStringLiteral("init"), QStringLiteral("--host-id"), QStringLiteral("X")},
        {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B"), QStringLiteral("n"), QStringLiteral("300.1.1.1"), QStringLiteral("80")},
        {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B"), QStringLiteral("n"), QStringLiteral("10.0.0.1"), QStringLiteral("0")},
        {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B"), QStringLiteral("n")},
        {QStringLiteral("host"), QStringLiteral("frobnicate")},
        {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("NoSuchKey"), QStringLiteral("1")},
        {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("TransferInvervalInSecond"), QStringLiteral("ten")},
        {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("AutoApplyReceivedFiles"), QStringLiteral("perhaps")},
        {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("SyncTimeMinute"), QStringLiteral("60")},
        {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("CompanyID"), QStringLiteral("--null")},
        {QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("HQ")},
        {QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--command"), QStringLiteral("X")},
        {QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("HQ"), QStringLiteral("--command"), QStringLiteral("X"), QStringLiteral("--priority"), QStringLiteral("high")},
    };
    for (const QStringList &args : bad) {
        const auto r = dcIn(home, args);
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString() << ": " << r.err.constData();
        EXPECT_FALSE(r.err.isEmpty());
    }
    // These are well-formed but refused by the data, so they exit with 1: removing the active
    // host, an unknown host or receiver, and a missing file.
    const QStringList failing[] = {
        {QStringLiteral("host"), QStringLiteral("remove"), QStringLiteral("HQ")},       // the active host
        {QStringLiteral("host"), QStringLiteral("remove"), QStringLiteral("NOBODY")},
        {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("ActiveHostID"), QStringLiteral("NOBODY")},
        {QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("NOBODY"), QStringLiteral("--command"), QStringLiteral("X")},
        {QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("HQ"), QStringLiteral("--file"), QStringLiteral("/no/such/file")},
    };
    for (const QStringList &args : failing) {
        const auto r = dcIn(home, args);
        EXPECT_EQ(r.exitCode, 1) << args.join(QLatin1Char(' ')).toStdString() << ": " << r.err.constData();
    }
    // None of the refused queue adds left a row behind.
    EXPECT_TRUE(openHomeStore(home)->allFileOut()->isEmpty());
}

TEST(AdminCommands, ConfigValuesAreCheckedAndStored)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17230).exitCode, 0);
    struct Case {
        const char *key;
        const char *value;
        const char *shown;
    };
    // "True" is stored and shown as 1, -1 is accepted for SyncTimeMinute, and keys match
    // regardless of case, as "companyid" shows.
    const Case cases[] = {{"TransferInvervalInSecond", "12", "12"},
                          {"ClientByClientTransfer", "True", "1"},
                          {"AutoApplyReceivedFiles", "0", "0"},
                          {"SyncTimeMinute", "-1", "-1"},
                          {"companyid", "87654321", "87654321"},
                          {"AliveSignalClientIDs", "A,B", "A,B"}};
    for (const Case &c : cases) {
        ASSERT_EQ(dcIn(home, {QStringLiteral("config"), QStringLiteral("set"), QLatin1String(c.key), QLatin1String(c.value)})
                      .exitCode,
                  0)
            << c.key;
        const auto r = dcIn(home, {QStringLiteral("config"), QStringLiteral("get"), QLatin1String(c.key)});
        EXPECT_EQ(r.out.trimmed(), QByteArray(c.shown)) << c.key;
    }
}

TEST(AdminCommands, QueueAddRecordsEachKindOfItem)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17240).exitCode, 0);
    ASSERT_EQ(dcIn(home, {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B1"), QStringLiteral("b"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("17241")})
                  .exitCode,
              0);
    home.writeFile(QStringLiteral("out/report.txt"), "12345");
    home.writeFile(QStringLiteral("out/folder/inner.txt"), "x");
    // The explicit length of 9 keeps the leading NUL bytes; without it the array would end at the
    // first NUL.
    home.writeFile(QStringLiteral("content.bin"), QByteArray("\0\1\2binary", 9));
    auto add = [&](QStringList extra) {
        const auto r = dcIn(home, QStringList{QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"),
                                              QStringLiteral("B1")} + extra);
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return r.out.trimmed().toLongLong();
    };
    const qint64 file = add({QStringLiteral("--file"), home.path(QStringLiteral("out/report.txt")),
                             QStringLiteral("--priority"), QStringLiteral("3"), QStringLiteral("--desc"),
                             QStringLiteral("گزارش")});
    const qint64 folder = add({QStringLiteral("--folder"), home.path(QStringLiteral("out/folder")),
                               QStringLiteral("--remote-path"), QStringLiteral("APP.PATH\\In")});
    const qint64 content = add({QStringLiteral("--content"), home.path(QStringLiteral("content.bin"))});
    const qint64 command = add({QStringLiteral("--command"), QStringLiteral("SEND_DATA|12|2024")});

    auto store = openHomeStore(home);
    const FileOutRow f = store->FileOut(file)->value();
    EXPECT_EQ(f.DataType, QStringLiteral("DATA"));
    EXPECT_EQ(f.FileName, QStringLiteral("report.txt"));
    // LocalPath holds the absolute folder containing the file, while FileName holds just the name.
    EXPECT_EQ(f.LocalPath, QDir(home.path(QStringLiteral("out"))).absolutePath());
    EXPECT_EQ(f.FileSize, 5);
    EXPECT_EQ(f.Priority, 3);
    EXPECT_EQ(f.Desc, QStringLiteral("گزارش"));
    EXPECT_EQ(f.Status, QStringLiteral("RTS"));
    const FileOutRow d = store->FileOut(folder)->value();
    EXPECT_EQ(d.DataType, QStringLiteral("FOLDER"));
    EXPECT_EQ(d.FileName, QStringLiteral("folder"));
    EXPECT_EQ(d.RemotePath, QStringLiteral("APP.PATH\\In"));
    const FileOutRow c = store->FileOut(content)->value();
    // --content stores the bytes in the database, and LocalPath marks this with "DB".
    EXPECT_EQ(c.LocalPath, QStringLiteral("DB"));
    EXPECT_EQ(c.Status, QStringLiteral("RTS"));
    // The stored bytes, NUL bytes included, come back unchanged under the OUT side.
    EXPECT_EQ(store->fileContent(content, QStringLiteral("OUT"))->value(), QByteArray("\0\1\2binary", 9));
    const FileOutRow m = store->FileOut(command)->value();
    EXPECT_EQ(m.DataType, QStringLiteral("COMMAND"));
    // A command item runs the text given, which is held in FileName, and records size 0.
    EXPECT_EQ(m.Actions, QStringLiteral("RUN"));
    EXPECT_EQ(m.FileName, QStringLiteral("SEND_DATA|12|2024"));
    EXPECT_EQ(m.FileSize, 0);
}

TEST(AdminCommands, NetinfoPrintsTheProcessTheAddressesAndTheProviders)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17250).exitCode, 0);
    // The first provider is a port nobody listens on: a quick failure.
    ASSERT_EQ(dcIn(home, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("ExtIPSiteURL0"),
                          QStringLiteral("http://127.0.0.1:1/")})
                  .exitCode,
              0);
    QElapsedTimer timer;
    timer.start();
    const auto r = dcIn(home, {QStringLiteral("netinfo")});
    // The failed provider must not hold the command for long.
    EXPECT_LT(timer.elapsed(), 10000);
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString out = QString::fromUtf8(r.out);
    EXPECT_TRUE(out.startsWith(QStringLiteral("Process ID : "))) << r.out.constData();
    EXPECT_TRUE(out.contains(QStringLiteral("\nStart Time : ")));
    EXPECT_TRUE(out.contains(QStringLiteral("External (Public) IP Address (from http")));
    EXPECT_TRUE(out.contains(QStringLiteral("Internal IP and MAC Addresses: ")));
    // With no adapter, the output stops after the internal-address heading.
    if (GetNetworkAdapters().isEmpty())
        return; // without an adapter the text ends here, as the window's did
    EXPECT_TRUE(out.contains(QStringLiteral(" -> ")));
    EXPECT_TRUE(out.contains(QStringLiteral("Current Order: ")));
    for (const char *name : {"IPify", "AmazonAWS", "TalvernSite", "TvnSite"})
        EXPECT_TRUE(out.contains(QLatin1String(name) + QStringLiteral(" Failure Counter : "))) << name;
    // The refused first provider counts as a failure against IPify, whose counter stands at 1.
    EXPECT_TRUE(out.contains(QStringLiteral("IPify Failure Counter : 1")));
}

// With a 7-day age limit, maintenance must remove the 9-day-old applied row and its file, keep the
// 3-day-old one, and drop stored content that no row refers to.
TEST(AdminCommands, MaintenanceRemovesExactlyTheOldRowsWithTheirFiles)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17260).exitCode, 0);
    ASSERT_EQ(dcIn(home, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("OldFileAgeInDay"),
                          QStringLiteral("7")})
                  .exitCode,
              0);
    auto store = openHomeStore(home);
    // Receipt times are set from the database's clock, the same clock the age is measured against.
    const QDateTime now = *store->databaseNow();
    auto received = [&](const QString &status, int daysAgo, const QString &name) {
        NewFileIn in;
        in.DataType = QStringLiteral("DATA");
        in.FileName = name;
        in.LocalPath = home.path(QStringLiteral("DataTransfer"));
        const qint64 id = *store->RegisterFileToReceive(in);
        FileInRow row = store->FileIn(id)->value();
        row.Status = status;
        row.ReceiptTime = now.addDays(-daysAgo);
        store->updateFileIn(row);
        home.writeFile(QStringLiteral("DataTransfer/") + name, "x");
        return id;
    };
    const qint64 oldApplied = received(QStringLiteral("APS"), 9, QStringLiteral("old.txt"));
    const qint64 young = received(QStringLiteral("APS"), 3, QStringLiteral("young.txt"));
    // Content for id 999, which has no FileIn row.
    ASSERT_TRUE(store->storeFileContent(999, QStringLiteral("IN"), false, "orphan").ok());
    // The test's store is closed before the command opens the same database.
    store.reset();

    ASSERT_EQ(dcIn(home, {QStringLiteral("maintenance")}).exitCode, 0);
    store = openHomeStore(home);
    EXPECT_FALSE(store->FileIn(oldApplied)->has_value());
    EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("DataTransfer/old.txt"))));
    EXPECT_TRUE(store->FileIn(young)->has_value());
    EXPECT_TRUE(QFileInfo::exists(home.path(QStringLiteral("DataTransfer/young.txt"))));
    EXPECT_FALSE(store->fileContent(999, QStringLiteral("IN"))->has_value());
}

TEST(AdminCommands, QueueRemoveAndClearAndReceivedRemove)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17270).exitCode, 0);
    for (const char *h : {"A", "B"})
        ASSERT_EQ(dcIn(home, {QStringLiteral("host"), QStringLiteral("add"), QLatin1String(h), QLatin1String(h),
                              QStringLiteral("127.0.0.1"), QStringLiteral("1")})
                      .exitCode,
                  0);
    home.writeFile(QStringLiteral("src/folder/f.txt"), "x");
    auto add = [&](const QStringList &what) {
        return dcIn(home, QStringList{QStringLiteral("queue"), QStringLiteral("add")} + what).out.trimmed();
    };
    const QByteArray folder = add({QStringLiteral("--to"), QStringLiteral("A"), QStringLiteral("--folder"),
                                   home.path(QStringLiteral("src/folder"))});
    add({QStringLiteral("--to"), QStringLiteral("A"), QStringLiteral("--command"), QStringLiteral("X")});
    add({QStringLiteral("--to"), QStringLiteral("B"), QStringLiteral("--command"), QStringLiteral("Y")});
    add({QStringLiteral("--to"), QStringLiteral("B"), QStringLiteral("--command"), QStringLiteral("Z")});

    EXPECT_EQ(dcIn(home, {QStringLiteral("queue"), QStringLiteral("remove"), QString::fromLatin1(folder)}).exitCode, 0);
    // Removing a FOLDER item also deletes its source folder.
    EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("src/folder")))) << "a FOLDER item takes its source along";
    const auto cleared = dcIn(home, {QStringLiteral("queue"), QStringLiteral("clear"), QStringLiteral("--to"), QStringLiteral("B")});
    EXPECT_EQ(cleared.exitCode, 0);
    // Clearing for B removes only B's two items, and the output reports the count.
    EXPECT_TRUE(cleared.out.contains("2 waiting items removed"));
    auto store = openHomeStore(home);
    ASSERT_EQ(store->allFileOut()->size(), 1);
    EXPECT_EQ(store->allFileOut()->first().ReceiverID, QStringLiteral("A"));

    NewFileIn in;
    in.FileName = QStringLiteral("got.txt");
    in.LocalPath = home.path(QStringLiteral("DataTransfer"));
    const qint64 id = *store->RegisterFileToReceive(in);
    // Received and placed (by a version that kept no record of placements).
    FileInRow row = store->FileIn(id)->value();
    row.Status = QStringLiteral("RDS");
    row.ReceiptTime = QDateTime::currentDateTime();
    ASSERT_TRUE(store->updateFileIn(row).ok());
    home.writeFile(QStringLiteral("DataTransfer/got.txt"), "x");
    // The store is closed before the command runs.
    store.reset();
    EXPECT_EQ(dcIn(home, {QStringLiteral("received"), QStringLiteral("remove"), QString::number(id)}).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("DataTransfer/got.txt"))));
    // An unknown id is well formed but refused, so the exit code is 1.
    EXPECT_EQ(dcIn(home, {QStringLiteral("received"), QStringLiteral("remove"), QStringLiteral("12345")}).exitCode, 1);
}

TEST(AdminCommands, AHostWithWaitingItemsIsRemovedOnlyWhenForcedAndItsItemsStayVisible)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17250).exitCode, 0);
    ASSERT_EQ(dcIn(home, {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B1"), QStringLiteral("b"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("17251")})
                  .exitCode,
              0);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(dcIn(home, {QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("B1"),
                              QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")})
                      .exitCode,
                  0);
    const auto refused = dcIn(home, {QStringLiteral("host"), QStringLiteral("remove"), QStringLiteral("B1")});
    EXPECT_EQ(refused.exitCode, 1);
    // Without --force, the refusal names the number of waiting items and the host.
    EXPECT_TRUE(refused.err.contains("2 item(s) wait to be sent to B1")) << refused.err.constData();
    EXPECT_EQ(dcIn(home, {QStringLiteral("host"), QStringLiteral("remove"), QStringLiteral("B1"), QStringLiteral("--force")})
                  .exitCode,
              0);
    const auto status = dcIn(home, {QStringLiteral("status")});
    // After a forced removal, the waiting items remain and status lists their receiver as no
    // longer a host.
    EXPECT_TRUE(status.out.contains("Waiting for receivers that are not hosts")) << status.out.constData();
    EXPECT_TRUE(status.out.contains("\"B1\"")) << status.out.constData();
}

TEST(AdminCommands, ListingsStreamInOrderAndStopAtTheirLimit)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17230).exitCode, 0);
    ASSERT_EQ(dcIn(home, {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B"), QStringLiteral("b"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("17231")})
                  .exitCode,
              0);
    // More rows than one page the listings read, in an order that is not
    // the order of their ids; a few already sent.
    const int waiting = 2100;
    {
        auto store = openHomeStore(home);
        // Rows for x from 1 to 2100 + 2100/99 = 2121. Every hundredth x (21 rows) is SSS, leaving
        // exactly 2100 RTS rows. Send times cycle every 37 seconds and priorities over three
        // values, so the waiting order differs from id order. datetime() is a SQLite function.
        ASSERT_TRUE(store->execute(QStringLiteral("test"),
                                   QStringLiteral("INSERT INTO FileOut (CollID, CollCount, DataType, Status, FileName, "
                                                  "FileSize, SendTime, ReceiverID, Priority) "
                                                  "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                                                  "SELECT 0, 0, 'COMMAND', CASE WHEN x % 100 = 0 THEN 'SSS' ELSE 'RTS' END, "
                                                  "'X', 0, datetime('2026-01-01', '+' || (x % 37) || ' seconds'), 'B', "
                                                  "100 + x % 3 FROM c")
                                       .arg(waiting + waiting / 99))
                        .ok());
        // Three received rows, fewer than the received listing's default limit.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(store->execute(QStringLiteral("test"),
                                       QStringLiteral("INSERT INTO FileIn (DataType, Status, FileName, FileSize, SenderID) "
                                                      "VALUES ('DATA', 'RDS', 'in%1', 1, 'B')").arg(i))
                            .ok());
    }
    auto store = openHomeStore(home);
    // The store's own waiting order serves as the reference for the listings.
    const QList<qint64> order = *store->waitingFileIds(QStringLiteral("B"));
    ASSERT_EQ(order.size(), waiting);
    // Counts every row, sent ones included, or gives -1 if the query fails.
    const qint64 everything = [&] {
        auto q = store->query(QStringLiteral("test"), QStringLiteral("SELECT count(*) FROM FileOut"));
        return q && q->next() ? q->value(0).toLongLong() : -1;
    }();

    // Skips the header line and takes the id from the first column of each row.
    auto firstColumn = [](const QByteArray &out) {
        QList<qint64> ids;
        const QList<QByteArray> lines = out.trimmed().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            ids << lines[i].split(' ').first().toLongLong();
        return ids;
    };
    struct Case {
        QStringList args;
        qint64 rows;
        bool cutNote;
    };
    // The default limit is 100 with a note on standard error; --limit 0 lists everything without
    // the note; --all adds sent rows; the received listing shows its three rows without a note.
    const Case cases[] = {
        {{QStringLiteral("queue"), QStringLiteral("list")}, 100, true},
        {{QStringLiteral("queue"), QStringLiteral("list"), QStringLiteral("--limit"), QStringLiteral("7")}, 7, true},
        {{QStringLiteral("queue"), QStringLiteral("list"), QStringLiteral("--limit"), QStringLiteral("0")}, waiting, false},
        {{QStringLiteral("queue"), QStringLiteral("list"), QStringLiteral("--to"), QStringLiteral("B"),
          QStringLiteral("--limit"), QStringLiteral("1500")},
         1500, true},
        {{QStringLiteral("queue"), QStringLiteral("list"), QStringLiteral("--all")}, everything, false},
        {{QStringLiteral("queue"), QStringLiteral("list"), QStringLiteral("--all"), QStringLiteral("--limit"),
          QStringLiteral("3")},
         3, true},
        {{QStringLiteral("received"), QStringLiteral("list")}, 3, false},
        {{QStringLiteral("received"), QStringLiteral("list"), QStringLiteral("--limit"), QStringLiteral("2")}, 2, true},
    };
    for (const Case &c : cases) {
        const auto r = dcIn(home, c.args);
        const std::string what = c.args.join(QLatin1Char(' ')).toStdString();
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err.constData();
        const QList<qint64> ids = firstColumn(r.out);
        EXPECT_EQ(ids.size(), c.rows) << what;
        EXPECT_EQ(r.err.contains("--limit N or --all for more"), c.cutNote) << what << ": " << r.err.constData();
        if (c.args.at(0) == QLatin1String("queue") && !c.args.contains(QStringLiteral("--all"))) {
            // 2100 rows need more than one page, so this checks that paging keeps the waiting
            // order.
            EXPECT_EQ(ids, order.mid(0, ids.size())) << what << ": the waiting list's own order, across pages";
        }
        if (c.args.contains(QStringLiteral("--all")) || c.args.at(0) == QLatin1String("received")) {
            // Sorted when read in reverse means the ids descend.
            EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend())) << what << ": newest first";
        }
    }
    const auto bad = dcIn(home, {QStringLiteral("queue"), QStringLiteral("list"), QStringLiteral("--limit"), QStringLiteral("x")});
    // A non-numeric limit is a usage error.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains("--limit")) << bad.err.constData();
}

TEST(AdminCommands, NumbersAndYesNoSettingsCannotBeClearedAndTheNextStartStillWorks)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17232).exitCode, 0);
    // --null is refused for each of these, with exit code 2 and the reason.
    for (const char *key : {"AutoApplyReceivedFiles", "TransferInvervalInSecond", "OldFileAgeInDay"}) {
        const auto r = dcIn(home, {QStringLiteral("config"), QStringLiteral("set"), QLatin1String(key), QStringLiteral("--null")});
        EXPECT_EQ(r.exitCode, 2) << key;
        EXPECT_TRUE(r.err.contains("may not be empty")) << key << ": " << r.err.constData();
    }
    const auto text = dcIn(home, {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("AutoApplyReceivedFiles"),
                                  QStringLiteral("perhaps")});
    EXPECT_NE(text.exitCode, 0);
    auto store = openHomeStore(home);
    // After the refused attempts, none of the three columns may be null.
    auto q = store->query(QStringLiteral("test"), QStringLiteral("SELECT count(*) FROM Config WHERE AutoApplyReceivedFiles IS NULL "
                                                                 "OR TransferInvervalInSecond IS NULL OR OldFileAgeInDay IS NULL"));
    ASSERT_TRUE(q.ok() && q->next());
    EXPECT_EQ(q->value(0).toInt(), 0);
}

TEST(AdminCommands, IdentityCardsImportAndPinnedKeysShowInTheHostList)
{
    TempHome hq(TempHome::Contents::Empty);
    TempHome branch(TempHome::Contents::Empty);
    const auto hqInit = initHome(hq, QStringLiteral("HQ"), 17270);
    ASSERT_EQ(hqInit.exitCode, 0) << hqInit.err.constData();
    ASSERT_EQ(initHome(branch, QStringLiteral("BRANCH01"), 17271).exitCode, 0);

    // init made the identity and names its fingerprint; identity prints the
    // same one and the card.
    const auto identity = dcIn(branch, {QStringLiteral("identity")});
    ASSERT_EQ(identity.exitCode, 0) << identity.err.constData();
    const QList<QByteArray> lines = identity.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << identity.out.constData();
    ASSERT_TRUE(lines[0].startsWith("Fingerprint: "));
    // Skips the 13 characters of "Fingerprint: ".
    const QByteArray fingerprint = lines[0].mid(13).trimmed();
    EXPECT_EQ(fingerprint.size(), 64);
    ASSERT_TRUE(lines[1].startsWith("Card: DCHOST1;BRANCH01;"));
    // mid(6) removes "Card: ", leaving the card text for import.
    const QString card = QString::fromUtf8(lines[1].mid(6).trimmed());
    EXPECT_TRUE(branch.readFile(QStringLiteral("HostIdentity.crt")).startsWith("-----BEGIN CERTIFICATE-----"));
    const auto initBranch = dcIn(branch, {QStringLiteral("identity")});
    // A second identity call prints the same output, so no new identity was made.
    EXPECT_EQ(initBranch.out, identity.out) << "the identity is made once";

    // HQ imports the branch's card: the host is added with its key pinned.
    const auto imported = dcIn(hq, {QStringLiteral("host"), QStringLiteral("import"), card});
    ASSERT_EQ(imported.exitCode, 0) << imported.err.constData();
    auto store = openHomeStore(hq);
    const auto key = store->hostKey(QStringLiteral("BRANCH01"));
    ASSERT_TRUE(key.ok() && key->has_value());
    EXPECT_EQ((*key)->KeyFingerprint, QString::fromLatin1(fingerprint));
    EXPECT_EQ((*key)->KeyState, QStringLiteral("pinned"));
    EXPECT_EQ(store->HostByID(QStringLiteral("BRANCH01"))->value().HostPort, 17271);
    const auto list = dcIn(hq, {QStringLiteral("host"), QStringLiteral("list")});
    // The host list shows "pinned" followed by the first 16 characters of the fingerprint.
    EXPECT_TRUE(list.out.contains("pinned " + fingerprint.left(16))) << list.out.constData();
    EXPECT_TRUE(list.out.contains("Protocol"));

    // Pinning by hand, and what is refused.
    ASSERT_EQ(dcIn(hq, {QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B2"), QStringLiteral("b"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("17272")})
                  .exitCode,
              0);
    // 64 characters, the same length as a real fingerprint, used to pin a key by hand.
    const QString other(64, QLatin1Char('a'));
    EXPECT_EQ(dcIn(hq, {QStringLiteral("host"), QStringLiteral("trust"), QStringLiteral("B2"), other}).exitCode, 0);
    EXPECT_EQ(store->hostKey(QStringLiteral("B2"))->value().KeyFingerprint, other);
    const struct {
        QStringList args;
        int exitCode;
    } refused[] = {
        {{QStringLiteral("host"), QStringLiteral("trust"), QStringLiteral("B2"), QStringLiteral("abc")}, 2},
        {{QStringLiteral("host"), QStringLiteral("trust"), QStringLiteral("NOBODY"), other}, 1},
        {{QStringLiteral("host"), QStringLiteral("import"), QStringLiteral("DCHOST1;x")}, 2},
        {{QStringLiteral("host"), QStringLiteral("import"), QString(card).replace(QStringLiteral("BRANCH01"), QStringLiteral("HQ"))}, 1},
    };
    for (const auto &r : refused) {
        const auto result = dcIn(hq, r.args);
        EXPECT_EQ(result.exitCode, r.exitCode) << r.args.join(QLatin1Char(' ')).toStdString() << result.err.constData();
    }
    // The refused attempts leave B2's pinned key as it was.
    EXPECT_EQ(store->hostKey(QStringLiteral("B2"))->value().KeyFingerprint, other);
}
