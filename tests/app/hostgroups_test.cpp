// Groups of hosts on the command line, and items queued once for a group or
// for every host.
#include "homefixture.h"

#include "support/freeport.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

// Parameterized fixture that runs every test once on SQLite and once on PostgreSQL, each time with
// a fresh empty home initialised as host HQ.
class HostGroupsTest : public ::testing::TestWithParam<DatabaseBackend> {
protected:
    void SetUp() override
    {
        pg = std::make_unique<TestDatabase>(GetParam());
        // Checked before init, so an unavailable backend stops the test before any command runs.
        DC_REQUIRE_BACKEND(*pg);
        // db stays null for SQLite, so initHome and openHomeStore fall back to the home's own
        // SQLite file.
        db = GetParam() == DatabaseBackend::PostgreSQL ? pg.get() : nullptr;
        const auto init = initHome(home, QStringLiteral("HQ"), freePort(), db);
        ASSERT_EQ(init.exitCode, 0) << init.err.constData();
    }

    ExeResult dc(const QStringList &args) { return dcIn(home, args); }
    ExeResult queueAdd(const QStringList &args) { return dc(QStringList{QStringLiteral("queue"), QStringLiteral("add")} + args); }
    // Opens a new store for every query and returns -1 when the query fails or gives no row, a
    // value that no count can take.
    qint64 scalar(const QString &sql)
    {
        auto store = openHomeStore(home, db);
        auto q = store->query(QStringLiteral("test"), sql);
        return q && q->next() ? q->value(0).toLongLong() : -1;
    }
    // Each host's groups as `host list --json` shows them.
    QMap<QString, QStringList> listedGroups()
    {
        const auto r = dc({QStringLiteral("host"), QStringLiteral("list"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        QMap<QString, QStringList> groups;
        for (const QJsonValue &h : QJsonDocument::fromJson(r.out).array()) {
            QStringList names;
            for (const QJsonValue &g : h.toObject().value(QStringLiteral("groups")).toArray())
                names << g.toString();
            groups.insert(h.toObject().value(QStringLiteral("hostId")).toString(), names);
        }
        return groups;
    }

    std::unique_ptr<TestDatabase> pg;
    const TestDatabase *db = nullptr;
    TempHome home{TempHome::Contents::Empty};
};

// Parses one queued id per output line. A line that is not a number becomes 0, and empty output
// gives a single 0.
QList<qint64> idLines(const QByteArray &out)
{
    QList<qint64> ids;
    for (const QByteArray &line : out.trimmed().split('\n'))
        ids << line.toLongLong();
    return ids;
}

} // namespace

// The steps build on each other: hosts, then groups, then queued items, then removals.
TEST_P(HostGroupsTest, GroupsAreKeptByHandAndAnItemForAGroupSharesOneSourceUntilItsLastRowGoes)
{
    // No other host yet: an item for every host has nobody to go to.
    const auto nobody = queueAdd({QStringLiteral("--to-all"), QStringLiteral("--command"), QStringLiteral("SEND_DATA")});
    // With HQ as the only host, --to-all is refused with status 1, not as a usage error.
    EXPECT_EQ(nobody.exitCode, 1);
    EXPECT_TRUE(nobody.err.contains("no host but this one")) << nobody.err.constData();
    // Adds B1 to B3, each with an address and port 1.
    for (const char *h : {"B1", "B2", "B3"})
        ASSERT_EQ(dc({QStringLiteral("host"), QStringLiteral("add"), QLatin1String(h), QLatin1String(h),
                      QStringLiteral("127.0.0.1"), QStringLiteral("1")})
                      .exitCode,
                  0);

    struct Step {
        QStringList args;
        int exitCode;
        const char *says; // on standard error (or output), when not empty
    };
    const auto group = [](const char *action, const char *host, const char *name) {
        return QStringList{QStringLiteral("host"), QStringLiteral("group"), QLatin1String(action), QLatin1String(host),
                           QLatin1String(name)};
    };
    // HQ joins NORTH, yet the NORTH file later gets only two rows. Adding B1 twice succeeds with a
    // message. '*' is a usage error. SOUTH is joined and left again, so later it has no host.
    const Step steps[] = {
        {group("add", "B1", "NORTH"), 0, ""},
        {group("add", "B2", "NORTH"), 0, ""},
        {group("add", "HQ", "NORTH"), 0, ""}, // this host in a group: never sent to
        {group("add", "B1", "NORTH"), 0, "in the group NORTH already"},
        {group("add", "NOBODY", "NORTH"), 1, "there is no host NOBODY"},
        {group("remove", "B3", "NORTH"), 1, "B3 is not in the group NORTH"},
        {group("add", "B1", "*"), 2, "not '*'"},
        {group("add", "B3", "SOUTH"), 0, ""},
        {group("remove", "B3", "SOUTH"), 0, ""},
        {{QStringLiteral("host"), QStringLiteral("group"), QStringLiteral("list")}, 2, "group add|remove ID GROUP"},
    };
    for (const Step &s : steps) {
        const auto r = dc(s.args);
        EXPECT_EQ(r.exitCode, s.exitCode) << s.args.join(QLatin1Char(' ')).toStdString() << "\n" << r.err.constData();
        // An empty expected text is contained in any output, so for those steps only the status is
        // checked.
        EXPECT_TRUE(r.err.contains(s.says) || r.out.contains(s.says)) << r.err.constData() << r.out.constData();
    }
    const auto groups = listedGroups();
    // B1 is listed in NORTH once, despite the second add.
    EXPECT_EQ(groups.value(QStringLiteral("B1")), QStringList{QStringLiteral("NORTH")});
    EXPECT_EQ(groups.value(QStringLiteral("B3")), QStringList());
    const auto text = dc({QStringLiteral("host"), QStringLiteral("list")});
    EXPECT_TRUE(text.out.contains("Groups")) << text.out.constData();

    // A file for the group: one row per member, the file read where it is.
    home.writeFile(QStringLiteral("out/prices.txt"), "12345");
    const QString prices = home.path(QStringLiteral("out/prices.txt"));
    const auto added = queueAdd({QStringLiteral("--to-group"), QStringLiteral("NORTH"), QStringLiteral("--file"), prices});
    ASSERT_EQ(added.exitCode, 0) << added.err.constData();
    const QList<qint64> ids = idLines(added.out);
    // Two ids, for B1 and B2, with HQ left out although it is in NORTH.
    ASSERT_EQ(ids.size(), 2) << added.out.constData();
    {
        auto store = openHomeStore(home, db);
        EXPECT_EQ(store->FileOut(ids[0])->value().ReceiverID, QStringLiteral("B1"));
        EXPECT_EQ(store->FileOut(ids[1])->value().ReceiverID, QStringLiteral("B2"));
        // LocalPath holds the directory of the file, since the file is sent from where it lies and
        // not copied.
        for (qint64 id : ids)
            EXPECT_EQ(store->FileOut(id)->value().LocalPath, QFileInfo(prices).absolutePath());
    }

    // Refused, and nothing queued.
    const qint64 rows = scalar(QStringLiteral("SELECT count(*) FROM FileOut"));
    // An empty group is status 1. Both --to and --to-all, a blank group name, or no target at all
    // are status 2.
    const QList<std::pair<QStringList, int>> refused{
        {{QStringLiteral("--to-group"), QStringLiteral("SOUTH"), QStringLiteral("--file"), prices}, 1},
        {{QStringLiteral("--to"), QStringLiteral("B1"), QStringLiteral("--to-all"), QStringLiteral("--file"), prices}, 2},
        {{QStringLiteral("--to-group"), QStringLiteral(" "), QStringLiteral("--file"), prices}, 2},
        {{QStringLiteral("--file"), prices}, 2},
    };
    for (const auto &[args, code] : refused) {
        const auto r = queueAdd(args);
        EXPECT_EQ(r.exitCode, code) << args.join(QLatin1Char(' ')).toStdString() << "\n" << r.err.constData();
    }
    // Runs the first refusal again to read its message.
    EXPECT_TRUE(queueAdd(refused[0].first).err.contains("the group SOUTH has no host"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM FileOut")), rows);

    // The file goes with the last of its rows.
    EXPECT_EQ(dc({QStringLiteral("queue"), QStringLiteral("remove"), QString::number(ids[0])}).exitCode, 0);
    // Removing the first row keeps the file, because the second row still refers to it.
    EXPECT_TRUE(QFileInfo::exists(prices)) << "B2's row still sends it";
    EXPECT_EQ(dc({QStringLiteral("queue"), QStringLiteral("remove"), QString::number(ids[1])}).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(prices));

    // Stored content for every host, stored once; --json lists the rows.
    home.writeFile(QStringLiteral("content.bin"), QByteArray("\0\1\2shared", 9));
    // The content holds NUL bytes, nine in all, so the comparisons below use the explicit length.
    const auto json = queueAdd({QStringLiteral("--to-all"), QStringLiteral("--content"),
                                home.path(QStringLiteral("content.bin")), QStringLiteral("--json")});
    ASSERT_EQ(json.exitCode, 0) << json.err.constData();
    const QJsonArray items = QJsonDocument::fromJson(json.out).array();
    QStringList receivers;
    for (const QJsonValue &v : items)
        receivers << v.toObject().value(QStringLiteral("receiverId")).toString();
    // B3 gets a row although it is in no group, and HQ gets none.
    EXPECT_EQ(receivers, (QStringList{QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")})) << json.out.constData();
    // Three rows share one stored copy of the content.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM FileContent")), 1);
    {
        auto store = openHomeStore(home, db);
        for (const QJsonValue &v : items) {
            const qint64 id = v.toObject().value(QStringLiteral("fileId")).toInteger();
            EXPECT_EQ(store->fileContent(id, QStringLiteral("OUT"))->value(), QByteArray("\0\1\2shared", 9)) << id;
            // Each row waits with status RTS.
            EXPECT_EQ(store->FileOut(id)->value().Status, QStringLiteral("RTS"));
        }
    }
    const auto cleared = dc({QStringLiteral("queue"), QStringLiteral("clear")});
    // Clearing the three waiting rows also deletes their shared content row.
    EXPECT_TRUE(cleared.out.contains("3 waiting items removed")) << cleared.out.constData();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM FileContent")), 0);

    // A removed host leaves its groups.
    EXPECT_EQ(dc({QStringLiteral("host"), QStringLiteral("remove"), QStringLiteral("B1")}).exitCode, 0);
    // Removing B1 deletes its HostGroup rows, while B2 stays in NORTH.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM HostGroup WHERE HostID = 'B1'")), 0);
    EXPECT_EQ(listedGroups().value(QStringLiteral("B2")), QStringList{QStringLiteral("NORTH")});
}

// The test names take the backend's name as their suffix.
INSTANTIATE_TEST_SUITE_P(Backends, HostGroupsTest,
                         ::testing::Values(DatabaseBackend::SQLite, DatabaseBackend::PostgreSQL),
                         [](const auto &param) { return backendName(param.param).toStdString(); });
