#include "e2efixture.h"

#include "db/codes.h"
#include "support/lockholder.h"
#include "support/notifysocket.h"
#include "support/testdatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace dc;
using namespace dc::test;

namespace {

// Which host another program locks, how, and for how long.
struct LockCase {
    const char *name;
    DatabaseBackend backend;
    bool receiverLocked; // else the sender's database
    // How long the LockHolder keeps the table, in ms; the greeting loop runs for this long.
    int holdMs;
};

// Longer than the lock wait and (PostgreSQL) the statement time-out the
// hosts are given below, and than the watchdog's time.
const LockCase kCases[] = {
    {"SQLiteReceiver", DatabaseBackend::SQLite, true, 15000},
    {"SQLiteSender", DatabaseBackend::SQLite, false, 15000},
    {"PostgreSQLReceiver", DatabaseBackend::PostgreSQL, true, 20000},
    {"PostgreSQLSender", DatabaseBackend::PostgreSQL, false, 20000},
};

constexpr int kWatchdogUsec = 4000000; // pings every 2 s

// From the start of the connection to the greeting; -1 when none came.
qint64 greetingMs(quint16 port)
{
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    QByteArray arrived;
    // Polls while the event loop runs, gathering bytes until they begin with the greeting prefix;
    // after 10 s it gives up, so a host stuck on its database gives -1 rather than hanging the
    // test.
    const bool greeted = QTest::qWaitFor(
        [&] {
            arrived += socket.readAll();
            return arrived.startsWith("DCINTC0000,");
        },
        10000);
    const qint64 ms = timer.elapsed();
    // Drops the connection at once, so each probe is a separate connection and greeting.
    socket.abort();
    return greeted ? ms : -1;
}

class DatabaseLockE2E : public ::testing::TestWithParam<LockCase> {
protected:
    void SetUp() override
    {
        const LockCase &c = GetParam();
        // Stays empty for SQLite, so both hosts keep their own SQLite files and lockedDatabase()
        // falls back to the locked host's file.
        std::optional<ConnectionParams> lockedDatabase;
        if (c.backend == DatabaseBackend::PostgreSQL) {
            pg = std::make_unique<TestDatabase>(DatabaseBackend::PostgreSQL);
            DC_REQUIRE_BACKEND(*pg);
            lockedDatabase = pg->params();
        }
        // Only the locked side gets the PostgreSQL database: with receiverLocked, BRANCH01 gets it
        // and HQ stays on SQLite.
        hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort(), c.receiverLocked ? std::nullopt : lockedDatabase);
        branch = std::make_unique<E2EHost>(QStringLiteral("BRANCH01"), freePort(),
                                           c.receiverLocked ? lockedDatabase : std::nullopt);
        ASSERT_TRUE(hq->knows(*branch));
        ASSERT_TRUE(branch->knows(*hq));
        // A one-second interval lets the hosts retry soon after the release, well within
        // delivered()'s 90 s wait.
        for (E2EHost *h : {hq.get(), branch.get()})
            ASSERT_EQ(h->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("TransferInvervalInSecond"),
                             QStringLiteral("1")})
                          .exitCode,
                      0);
        E2EHost &locked = lockedHost();
        if (c.backend == DatabaseBackend::PostgreSQL) {
            // Every statement ends within 5 s at the latest.
            QByteArray preConfig = locked.home().readFile(QStringLiteral("PreConfig.xml"));
            // Puts the time-out element just before the closing tag; the host reads PreConfig.xml
            // when it starts, so this has to come before start().
            preConfig.replace("</PreConfig>", "<DCStatementTimeoutMs>5000</DCStatementTimeoutMs></PreConfig>");
            locked.home().writePreConfig(preConfig);
        }
        // Under a stand-in for systemd, whose watchdog ends a service that
        // stops pinging for WatchdogSec.
        ASSERT_TRUE(notify.listening());
        // Only the locked host is put under the watchdog, and only its WATCHDOG=1 pings are
        // examined later.
        locked.setEnv(QStringLiteral("NOTIFY_SOCKET"), notify.path());
        locked.setEnv(QStringLiteral("WATCHDOG_USEC"), QString::number(kWatchdogUsec));
    }
    void TearDown() override
    {
        // The lock is released before the hosts are stopped, so they stop against a free database.
        if (holder)
            holder->release();
        for (E2EHost *h : {hq.get(), branch.get()})
            if (h && h->running())
                h->stop();
    }

    // The receiver is BRANCH01 and the sender HQ.
    E2EHost &lockedHost() { return GetParam().receiverLocked ? *branch : *hq; }
    ConnectionParams lockedDatabase()
    {
        if (pg)
            return pg->params();
        ConnectionParams p;
        p.sqlitePath = lockedHost().home().path(QStringLiteral("tvnDC.sqlite"));
        return p;
    }
    QString makeFile(const QString &name, qsizetype size)
    {
        const QString path = hq->home().path(QStringLiteral("out/") + name);
        // The fill byte follows the name's length: "before.bin" has 10 characters, so it is all
        // 'k'.
        hq->home().writeFile(QStringLiteral("out/") + name, QByteArray(size, char('a' + name.size() % 26)));
        return path;
    }
    // Each returns the name the branch registers it under.
    QString queueFile(const QString &name)
    {
        // Each id is kept so the end of the test can find its FileOut row at HQ.
        queued << queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--file"), makeFile(name, 200 * 1024)});
        return name;
    }
    QString queueCommand(const QString &tag)
    {
        queued << queueItem(*hq, QStringLiteral("BRANCH01"),
                            {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE;") + tag});
        // The command is queued with ';' and looked for at the branch under '|'; "before" becomes
        // "I_AM_AVAILABLE|before".
        return QStringLiteral("I_AM_AVAILABLE|") + tag;
    }
    // The branch's rows by name; every one of them settled.
    QMap<QString, int> receivedNames(bool *unsettled)
    {
        QMap<QString, int> names;
        *unsettled = false;
        auto store = branch->store();
        // A store that does not open, or a failed query, gives an empty map, which delivered()
        // treats as not yet arrived.
        auto rows = store ? store->allFileIn() : Result<QList<FileInRow>>::failure(QStringLiteral("no store"));
        if (!rows)
            return names;
        for (const FileInRow &row : *rows) {
            // Counting per name makes a duplicate show as 2; a row with an empty Status counts as
            // unsettled.
            names[row.FileName] += 1;
            *unsettled = *unsettled || row.Status.isEmpty();
        }
        return names;
    }
    bool delivered(const QStringList &names)
    {
        return QTest::qWaitFor(
            [&] {
                bool unsettled = false;
                const auto got = receivedNames(&unsettled);
                // Only presence is waited for; exact counts and settled status are checked by the
                // caller.
                return std::all_of(names.cbegin(), names.cend(), [&](const QString &n) { return got.value(n) > 0; });
            },
            90000);
    }

    std::unique_ptr<TestDatabase> pg;
    std::unique_ptr<E2EHost> hq, branch;
    std::unique_ptr<LockHolder> holder;
    NotifySocket notify;
    QList<qint64> queued; // at HQ
};

} // namespace

TEST_P(DatabaseLockE2E, AHostWhoseDatabaseIsLockedGreetsThroughoutAndLosesNothing)
{
    const LockCase &c = GetParam();
    E2EHost &locked = lockedHost();
    QStringList names;
    if (!c.receiverLocked) {
        // Waiting at the sender before the lock: the branch is not there yet.
        names << queueFile(QStringLiteral("before.bin")) << queueCommand(QStringLiteral("before"));
    }
    ASSERT_TRUE(hq->start());
    if (c.receiverLocked) {
        ASSERT_TRUE(branch->start());
        // The way is known to work before the lock comes.
        names << queueFile(QStringLiteral("before.bin"));
        ASSERT_TRUE(delivered(names));
    }
    // Later log checks look only past this offset, at lines written since the lock.
    const qsizetype logBefore = locked.log().size();

    holder = std::make_unique<LockHolder>(lockedDatabase(),
                                          QStringList{c.receiverLocked ? QStringLiteral("FileIn") : QStringLiteral("FileOut")});
    ASSERT_TRUE(holder->take()) << holder->output().toStdString();
    const auto lockTaken = std::chrono::steady_clock::now();
    if (!c.receiverLocked) {
        // The branch starts only after the lock, so HQ meets the lock as it sends what it queued
        // before.
        ASSERT_TRUE(branch->start());
    }

    // Callers are greeted all the while; what is queued meanwhile waits.
    QElapsedTimer held;
    held.start();
    qint64 slowest = 0;
    int greetings = 0;
    int queuedDuring = 0;
    QStringList namesDuring;
    while (held.elapsed() < c.holdMs) {
        const qint64 ms = greetingMs(locked.port());
        ASSERT_GE(ms, 0) << "no greeting " << held.elapsed() << " ms into the lock";
        EXPECT_LT(ms, 1000) << "greeting " << held.elapsed() << " ms into the lock";
        slowest = std::max(slowest, ms);
        ++greetings;
        // At most two pairs are queued during the lock: the first once 2000 ms have passed, the
        // second after 6000 ms (2000 + 4000 * 1). Both come well inside the 15 s or 20 s hold.
        if (c.receiverLocked && queuedDuring < 2 && held.elapsed() > 2000 + 4000 * queuedDuring) {
            namesDuring << queueFile(QStringLiteral("during%1.bin").arg(queuedDuring))
                        << queueCommand(QStringLiteral("during%1").arg(queuedDuring));
            ++queuedDuring;
        }
        // The pace of the callers, not a wait for anything.
        QTest::qWait(200);
    }
    if (!c.receiverLocked) {
        bool unsettled = false;
        // The branch must hold no row while the sender cannot write FileOut.
        EXPECT_TRUE(receivedNames(&unsettled).isEmpty()) << "nothing leaves a sender that cannot record it";
    }
    ASSERT_TRUE(holder->release()) << holder->output().toStdString();
    const auto lockEnded = std::chrono::steady_clock::now();
    std::printf("%d greetings during the lock, the slowest after %lld ms\n", greetings, slowest);

    // Everything arrives once, settled, after the lock.
    names << namesDuring;
    ASSERT_TRUE(delivered(names)) << locked.log().mid(logBefore).constData();
    bool unsettled = false;
    const auto got = receivedNames(&unsettled);
    EXPECT_FALSE(unsettled) << "no row without its status";
    for (const QString &n : names)
        EXPECT_EQ(got.value(n), 1) << n.toStdString();
    for (const QString &n : names) {
        if (n.endsWith(QLatin1String(".bin"))) {
            EXPECT_EQ(QFile(branch->received(n)).size(), 200 * 1024) << n.toStdString();
        }
    }
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto store = hq->store();
            return std::all_of(queued.cbegin(), queued.cend(), [&](qint64 id) {
                auto row = store->FileOut(id);
                // The row must be found, must exist and must say SentSuccessfully; any other
                // outcome keeps the wait going, up to 30 s.
                return row && row->has_value() && (*row)->Status == OutStatus::SentSuccessfully;
            });
        },
        30000))
        << "every item recorded sent at the sender";
    if (c.receiverLocked) {
        // A receiver's lock is no refusal of the item: nothing was counted
        // against it, nothing was put off for longer.
        auto attempts = hq->store()->query(QStringLiteral("test"), QStringLiteral("SELECT max(Attempts) FROM FileOut"));
        ASSERT_TRUE(attempts && attempts->next());
        EXPECT_EQ(attempts->value(0).toInt(), 0);
    }

    // The watchdog was fed all the while.
    const auto pings = notify.arrivals("WATCHDOG=1");
    qint64 longestGap = 0, pingsDuring = 0;
    for (qsizetype i = 1; i < pings.size(); ++i) {
        // Takes each pair of neighbouring pings whose later one comes after the lock was taken and
        // whose earlier one comes before the lock ended, so gaps that span the edges of the lock
        // are counted too.
        if (pings.at(i) < lockTaken || pings.at(i - 1) > lockEnded)
            continue;
        ++pingsDuring;
        longestGap = std::max<qint64>(
            longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(pings.at(i) - pings.at(i - 1)).count());
    }
    EXPECT_GE(pingsDuring, 3);
    // kWatchdogUsec / 1000 is 4000 ms, the WatchdogSec given to the host.
    EXPECT_LT(longestGap, kWatchdogUsec / 1000) << "systemd would have ended the host";

    // One line when the lock stopped the work and one when it ended,
    // however many statements met it.
    const QList<QByteArray> lines = locked.log().mid(logBefore).split('\n');
    int gaveUp = 0, freeAgain = 0, rawErrors = 0;
    for (const QByteArray &line : lines) {
        gaveUp += line.contains("which another program holds, and gave up") ? 1 : 0;
        freeAgain += line.contains("is free again after") ? 1 : 0;
        // Raw lock errors from either backend must not reach the log; only the two summary lines
        // may.
        rawErrors += line.contains("database is locked") || line.contains("lock timeout") ? 1 : 0;
    }
    EXPECT_EQ(gaveUp, 1) << locked.log().mid(logBefore).constData();
    EXPECT_EQ(freeAgain, 1) << locked.log().mid(logBefore).constData();
    EXPECT_EQ(rawErrors, 0) << locked.log().mid(logBefore).constData();
}

// Names each instance after its case, as in Locks/DatabaseLockE2E.…/SQLiteReceiver.
INSTANTIATE_TEST_SUITE_P(Locks, DatabaseLockE2E, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LockCase> &p) { return std::string(p.param.name); });
