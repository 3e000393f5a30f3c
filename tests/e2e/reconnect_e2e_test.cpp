#include "e2efixture.h"

#include "support/privatepostgres.h"
#include "support/testdatabase.h"

#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

enum class Outage { ServerRestart, BackendTerminated };

// HQ keeps its database on a PostgreSQL server of the test's own, which
// the test takes away under the running host; the branch is an ordinary
// host on SQLite.
class DatabaseOutage : public ::testing::TestWithParam<Outage> {
protected:
    void SetUp() override
    {
        if (!server.available()) {
            if (TestDatabase::postgresRequired())
                FAIL() << "a private PostgreSQL server is required: " << server.error().toStdString();
            GTEST_SKIP() << server.error().toStdString();
        }
        hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort(), server.params());
        branch = std::make_unique<E2EHost>(QStringLiteral("BRANCH01"), freePort());
        ASSERT_TRUE(hq->knows(*branch));
        ASSERT_TRUE(branch->knows(*hq));
        // The longest wait between attempts: short, so the test does not
        // sit out a minute.
        QByteArray preConfig = hq->home().readFile(QStringLiteral("PreConfig.xml"));
        preConfig.replace("</PreConfig>", "<DCReconnectMaxSecond>2</DCReconnectMaxSecond></PreConfig>");
        hq->home().writePreConfig(preConfig);
        for (E2EHost *h : {hq.get(), branch.get()}) {
            h->setEnv(QStringLiteral("DATACOURIER_TIMING"),
                      QStringLiteral("transfer=3000,watchdog=1000,closepause=20,finishpause=20,client=200,"
                                     "commands=300,apply=500"));
            ASSERT_EQ(h->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("TransferInvervalInSecond"),
                             QStringLiteral("1")})
                          .exitCode,
                      0);
        }
    }
    void TearDown() override
    {
        for (E2EHost *h : {hq.get(), branch.get()})
            if (h && h->running())
                h->stop();
    }

    qint64 queueCommand(const QString &command)
    {
        const auto r = hq->dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"),
                               QStringLiteral("BRANCH01"), QStringLiteral("--command"), command});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return r.out.trimmed().toLongLong();
    }
    bool arrives(const QString &command)
    {
        return QTest::qWaitFor(
            [&] {
                auto rows = branch->store()->allFileIn();
                for (const FileInRow &row : *rows)
                    if (row.FileName == command)
                        return true;
                return false;
            },
            30000);
    }
    bool logSays(const QByteArray &text, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return hq->log().contains(text); }, timeoutMs);
    }
    void takeTheDatabaseAway()
    {
        if (GetParam() == Outage::ServerRestart) {
            ASSERT_TRUE(server.stop());
            return;
        }
        auto admin = Store::open(server.params());
        ASSERT_TRUE(admin.ok()) << admin.error().toStdString();
        auto ended = (*admin)->query(
            QStringLiteral("test"),
            QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                           "WHERE datname = 'courier' AND pid <> pg_backend_pid() AND backend_type = 'client backend'"));
        ASSERT_TRUE(ended.ok()) << ended.error().toStdString();
        ASSERT_TRUE(ended->next());
        EXPECT_GE(ended->value(0).toInt(), 1) << "the running host's connection";
    }

    PrivatePostgres server;
    std::unique_ptr<E2EHost> hq, branch;
};

} // namespace

TEST_P(DatabaseOutage, TheHostWaitsQuietlyReconnectsAndDeliversWhatWaitedWithItsHeartbeatBack)
{
    ASSERT_TRUE(hq->start());
    // An item waits for a branch that is not running yet.
    queueCommand(QStringLiteral("BEFORE_THE_OUTAGE"));

    const qsizetype logBefore = hq->log().size();
    takeTheDatabaseAway();
    ASSERT_TRUE(logSays("DatabaseWatch: the connection to the database is lost")) << hq->log().mid(logBefore).constData();
    if (GetParam() == Outage::ServerRestart) {
        // Ten ticks of every timer pass while the server is down.
        QThread::msleep(3000);
        ASSERT_TRUE(server.start());
    }
    ASSERT_TRUE(logSays("DatabaseWatch: connected to the database again")) << hq->log().mid(logBefore).constData();
    ASSERT_TRUE(hq->running()) << "the host keeps its port through the outage";

    // One line when the connection went and one when it came back; the
    // ticks in between wrote nothing. The tick whose statement found the
    // loss may report it (twice at most: it goes on to its next step).
    const QList<QByteArray> outage = hq->log().mid(logBefore).split('\n');
    qsizetype lines = 0, lost = 0;
    for (const QByteArray &line : outage) {
        lines += line.trimmed().isEmpty() ? 0 : 1;
        lost += line.contains("DatabaseWatch: the connection to the database is lost") ? 1 : 0;
        if (line.contains("DatabaseWatch: connected to the database again"))
            break;
    }
    EXPECT_EQ(lost, 1) << hq->log().mid(logBefore).constData();
    EXPECT_LE(lines, 4) << hq->log().mid(logBefore).constData();

    // The heartbeat goes on: the lock row is stamped again after the outage.
    auto store = hq->store();
    const auto restoredAt = store->databaseNow();
    ASSERT_TRUE(restoredAt.ok());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lock = store->LastPortListen(hq->port());
            return lock.ok() && lock->has_value() && (*lock)->LastActiveTime >= restoredAt->addSecs(-1)
                && !(*lock)->EndTime.isValid();
        },
        10000));

    // Nothing was lost: what waited goes out once the branch runs, and
    // what is queued afterwards follows.
    ASSERT_TRUE(branch->start());
    EXPECT_TRUE(arrives(QStringLiteral("BEFORE_THE_OUTAGE")));
    queueCommand(QStringLiteral("AFTER_THE_OUTAGE"));
    EXPECT_TRUE(arrives(QStringLiteral("AFTER_THE_OUTAGE")));
    EXPECT_EQ(hq->stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(, DatabaseOutage, ::testing::Values(Outage::ServerRestart, Outage::BackendTerminated),
                         [](const ::testing::TestParamInfo<Outage> &info) {
                             return info.param == Outage::ServerRestart ? std::string("ServerRestart")
                                                                        : std::string("BackendTerminated");
                         });
