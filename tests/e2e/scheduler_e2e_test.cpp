/*
 * End-to-end tests of HQ delivering queued commands and files to two branch hosts over its own
 * transfer timer. Each test runs three real hosts with short timings, queues items through HQ's dc
 * command line, then reads back the incoming rows each branch stored. The checks cover
 * priority-then-queue order, a stopped branch not holding up the other, client-by-client turns
 * with and without streaming, the clock answer and applied files, and an urgent item for another
 * branch overtaking the current turn. Sending order is recovered from the modification times of
 * HQ's per-item log files.
 */
#include "e2efixture.h"

#include "support/splittingproxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace dc;
using namespace dc::test;

namespace {

// Three hosts: HQ sends on its own timer (a tick every 200 ms) to two
// branches.
class ThreeHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each host gets its own free port; HQ and both branches must know each other before any
        // queue add names a branch as receiver.
        hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort());
        b1 = std::make_unique<E2EHost>(QStringLiteral("BRANCH01"), freePort());
        b2 = std::make_unique<E2EHost>(QStringLiteral("BRANCH02"), freePort());
        // One assert covers all four links, so a failure does not say which one is missing.
        ASSERT_TRUE(hq->knows(*b1) && hq->knows(*b2) && b1->knows(*hq) && b2->knows(*hq));
        for (E2EHost *h : {hq.get(), b1.get(), b2.get()}) {
            // A test may call setEnv again before start to replace this value, as the urgent-item
            // test does with client=600.
            h->setEnv(QStringLiteral("DATACOURIER_TIMING"),
                      QStringLiteral("transfer=3000,watchdog=1000,closepause=20,finishpause=20,client=200,apply=500"));
            // ASSERT inside SetUp returns from SetUp only, and gtest then skips the test body.
            ASSERT_EQ(set(*h, "TransferInvervalInSecond", "1"), 0);
        }
    }
    void TearDown() override
    {
        // Only running hosts are stopped, so a host a test already stopped or never started is
        // left alone.
        for (E2EHost *h : {hq.get(), b1.get(), b2.get()})
            if (h && h->running())
                h->stop();
    }
    static int set(E2EHost &h, const char *key, const char *value)
    {
        return h.dc({QStringLiteral("config"), QStringLiteral("set"), QLatin1String(key), QLatin1String(value)}).exitCode;
    }
    // Uses EXPECT rather than ASSERT so a failed add is reported and the test goes on; the
    // returned id is 0 when the output is not a number.
    qint64 queue(const QString &to, const QString &command, int priority)
    {
        const auto r = hq->dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), to,
                               QStringLiteral("--command"), command, QStringLiteral("--priority"),
                               QString::number(priority)});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return r.out.trimmed().toLongLong();
    }
    // The receivers in the order HQ sent to them (ITEM_A* to BRANCH01, the
    // rest to BRANCH02): each item's log file in HQ's temp folder is last
    // written when its item is settled.
    QStringList sentOrder() const
    {
        struct Sent {
            QDateTime at;
            QString receiver;
        };
        QList<Sent> sent;
        const QFileInfoList logs = QDir(hq->home().tempPath()).entryInfoList({QStringLiteral("ITEM_*.log")}, QDir::Files);
        // The receiver comes from the file name alone: ITEM_A* counts as BRANCH01, every other
        // ITEM_* (ITEM_B*, ITEM_URGENT) as BRANCH02.
        for (const QFileInfo &log : logs)
            sent.append({log.lastModified(), log.fileName().startsWith(QLatin1String("ITEM_A")) ? QStringLiteral("BRANCH01")
                                                                                               : QStringLiteral("BRANCH02")});
        // Files with equal modification times keep the order entryInfoList returned them in.
        std::stable_sort(sent.begin(), sent.end(), [](const Sent &a, const Sent &b) { return a.at < b.at; });
        QStringList receivers;
        for (const Sent &s : sent)
            receivers << s.receiver;
        return receivers;
    }
    // The commands named ITEM_* that a branch received, in arrival order.
    static QStringList arrivals(E2EHost &h)
    {
        auto rows = h.store()->allFileIn();
        QStringList names;
        // Rows are walked from last to first, so the result is in arrival order only if allFileIn
        // lists the newest row first.
        for (auto it = rows->rbegin(); it != rows->rend(); ++it)
            if (it->FileName.startsWith(QLatin1String("ITEM_")))
                names << it->FileName;
        return names;
    }

    std::unique_ptr<E2EHost> hq, b1, b2;
};

} // namespace

TEST_F(ThreeHosts, FortyItemsArriveInPriorityThenQueueOrderAndAStoppedBranchHoldsNothingUp)
{
    // Mixed priorities, queued in an order that differs from the sending order.
    QList<std::pair<int, QString>> expected1, expected2;
    for (int i = 0; i < 40; ++i) {
        // Priorities run from 10 to 99, e.g. i=0 gives 10, i=1 gives 47, i=3 gives 10+111%90=31;
        // since 37 and 90 share no factor and i stays below 90, all forty differ.
        const int priority = 10 + (i * 37) % 90;
        // Pads to two digits, so item 7 is ITEM_07.
        const QString name = QStringLiteral("ITEM_%1").arg(i, 2, 10, QLatin1Char('0'));
        // Even indices go to BRANCH01 and odd ones to BRANCH02, twenty each, which is what the
        // wait below counts.
        const bool toFirst = i % 2 == 0;
        queue(toFirst ? QStringLiteral("BRANCH01") : QStringLiteral("BRANCH02"), name, priority);
        (toFirst ? expected1 : expected2).append({priority, name});
    }
    auto order = [](QList<std::pair<int, QString>> items) {
        // Lower number sorts first; the stable sort keeps queue order among equal priorities.
        std::stable_sort(items.begin(), items.end(), [](auto &a, auto &b) { return a.first < b.first; });
        QStringList names;
        for (auto &p : items)
            names << p.second;
        return names;
    };

    // Both branches start before HQ so they are listening when HQ's first tick sends.
    ASSERT_TRUE(b1->start());
    ASSERT_TRUE(b2->start());
    ASSERT_TRUE(hq->start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrivals(*b1).size() == 20 && arrivals(*b2).size() == 20; }, 120000))
        << arrivals(*b1).size() << " " << arrivals(*b2).size();
    EXPECT_EQ(arrivals(*b1), order(expected1));
    EXPECT_EQ(arrivals(*b2), order(expected2));

    // BRANCH02 stops: BRANCH01 still gets its new items; BRANCH02's wait and
    // arrive once it runs again.
    EXPECT_EQ(b2->stop(), 0);
    QStringList later1, later2;
    for (int i = 0; i < 6; ++i) {
        later1 << QStringLiteral("ITEM_X%1").arg(i);
        later2 << QStringLiteral("ITEM_Y%1").arg(i);
        // All twelve share priority 50 and are queued alternately, so BRANCH01's six must come out
        // in queue order despite BRANCH02's items between them.
        queue(QStringLiteral("BRANCH02"), later2.last(), 50);
        queue(QStringLiteral("BRANCH01"), later1.last(), 50);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrivals(*b1).size() == 26; }, 120000)) << arrivals(*b1).size();
    // The first twenty are the earlier items; the six new ones must follow them.
    EXPECT_EQ(arrivals(*b1).mid(20), later1);
    EXPECT_EQ(arrivals(*b2).size(), 20);
    ASSERT_TRUE(b2->start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrivals(*b2).size() == 26; }, 120000)) << arrivals(*b2).size();
    QStringList got2 = arrivals(*b2).mid(20);
    // BRANCH02's held items are compared as a set; later2 is already sorted, ITEM_Y0 to ITEM_Y5.
    got2.sort();
    EXPECT_EQ(got2, later2);
    EXPECT_EQ(hq->stop(), 0);
}

// Client-by-client turns: with one item per connection (as with old hosts)
// a turn is ten ticks, so ten items; streaming, a turn's connection takes
// everything that waits for its receiver, in queue order.
class ClientByClientTurns : public ThreeHosts, public ::testing::WithParamInterface<bool> {};

// false sets DATACOURIER_STREAMING to 0 below; true leaves the host's own setting.
INSTANTIATE_TEST_SUITE_P(Conversations, ClientByClientTurns, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Streamed" : "OneItemPerConnection"; });

TEST_P(ClientByClientTurns, EachReceiverIsServedInTurn)
{
    const bool streaming = GetParam();
    if (!streaming)
        hq->setEnv(QStringLiteral("DATACOURIER_STREAMING"), QStringLiteral("0"));
    ASSERT_EQ(set(*hq, "ClientByClientTransfer", "true"), 0);
    // The turns of one sender; with several, both branches are served at once.
    ASSERT_EQ(set(*hq, "MaxOutgoingConnections", "1"), 0);
    // Fifteen items exceed a ten-item turn, so without streaming the turn boundary shows up in the
    // sending order.
    for (int i = 0; i < 15; ++i)
        queue(QStringLiteral("BRANCH01"), QStringLiteral("ITEM_A%1").arg(i, 2, 10, QLatin1Char('0')), 100);
    for (int i = 0; i < 3; ++i)
        queue(QStringLiteral("BRANCH02"), QStringLiteral("ITEM_B%1").arg(i), 100);
    ASSERT_TRUE(b1->start());
    ASSERT_TRUE(b2->start());
    ASSERT_TRUE(hq->start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrivals(*b1).size() + arrivals(*b2).size() == 18; }, 90000));
    const QStringList receivers = sentOrder();
    ASSERT_EQ(receivers.size(), 18);
    // Streamed, positions 0 to 14 are BRANCH01 and 15 to 17 BRANCH02; one item per connection, 0
    // to 9 are BRANCH01, 10 to 12 BRANCH02, and the last five BRANCH01 items are not checked.
    const int turn = streaming ? 15 : 10;
    EXPECT_EQ(receivers.mid(0, turn), QStringList(turn, QStringLiteral("BRANCH01"))) << receivers.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(receivers.mid(turn, 3), QStringList(3, QStringLiteral("BRANCH02"))) << receivers.join(QLatin1Char(',')).toStdString();
    if (streaming) {
        QStringList inOrder;
        for (int i = 0; i < 15; ++i)
            inOrder << QStringLiteral("ITEM_A%1").arg(i, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(arrivals(*b1), inOrder);
    }
    EXPECT_EQ(hq->stop(), 0);
}

TEST_F(ThreeHosts, TheClockAnswerReachesTheRecorderAndReceivedFilesAreApplied)
{
    ASSERT_EQ(set(*hq, "SyncTimeHostID", "BRANCH01"), 0);
    ASSERT_EQ(set(*b1, "AutoApplyReceivedFiles", "true"), 0);
    const QString record = hq->home().path(QStringLiteral("clock.txt"));
    // HQ writes the clock answer it receives from BRANCH01 to this file.
    hq->setEnv(QStringLiteral("DATACOURIER_RECORD_CLOCK"), record);
    queue(QStringLiteral("BRANCH01"), QStringLiteral("GET_DATETIME"), 1);
    hq->home().writeFile(QStringLiteral("prices.txt"), "1000");
    ASSERT_EQ(hq->dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), QStringLiteral("BRANCH01"),
                      QStringLiteral("--file"), hq->home().path(QStringLiteral("prices.txt"))})
                  .exitCode,
              0);
    ASSERT_TRUE(b1->start());
    ASSERT_TRUE(hq->start());
    // The line is written once the file exists: wait for all of it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hq->home().readFile(QStringLiteral("clock.txt")).endsWith('\n'); }, 30000));
    // Any other date format yields an invalid QDateTime, which the next check catches.
    const QDateTime recorded =
        QDateTime::fromString(QString::fromLatin1(hq->home().readFile(QStringLiteral("clock.txt")).trimmed()),
                              QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    EXPECT_TRUE(recorded.isValid());
    // Both hosts run on this machine, so the recorded time must be within a minute of its clock.
    EXPECT_LT(std::abs(recorded.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_TRUE(QTest::qWaitFor([&] { return b1->ledgerCalls().contains(QStringLiteral(";;false;;False;False;False;True")); },
                                30000))
        << b1->ledgerCalls().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(hq->stop(), 0);
}

TEST_F(ThreeHosts, AnUrgentItemJumpsTheRingInClientByClientMode)
{
    // Streaming off gives one item per connection, so BRANCH01's turn is ten ticks long.
    hq->setEnv(QStringLiteral("DATACOURIER_STREAMING"), QStringLiteral("0"));
    ASSERT_EQ(set(*hq, "ClientByClientTransfer", "true"), 0);
    ASSERT_EQ(set(*hq, "MaxOutgoingConnections", "1"), 0); // one sender's ring
    // Slower ticks leave room to queue the urgent item mid-turn.
    hq->setEnv(QStringLiteral("DATACOURIER_TIMING"),
               QStringLiteral("transfer=3000,watchdog=1000,closepause=20,finishpause=20,client=600,apply=500"));
    for (int i = 0; i < 15; ++i)
        queue(QStringLiteral("BRANCH01"), QStringLiteral("ITEM_A%1").arg(i, 2, 10, QLatin1Char('0')), 100);
    ASSERT_TRUE(b1->start());
    ASSERT_TRUE(b2->start());
    ASSERT_TRUE(hq->start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals(*b1).size() >= 3; }, 60000));
    // Priority 2 against the others' 100, queued only after three BRANCH01 items arrived, so it
    // lands in the middle of BRANCH01's turn.
    queue(QStringLiteral("BRANCH02"), QStringLiteral("ITEM_URGENT"), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals(*b2).size() == 1; }, 60000));
    const int servedBefore = arrivals(*b1).size();
    // It went out at the end of the tick that was running, well before
    // BRANCH01's turn of ten items was over.
    EXPECT_LT(servedBefore, 10) << servedBefore;
    // The urgent item must not cost BRANCH01 any items: all fifteen still arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrivals(*b1).size() == 15; }, 60000));
    EXPECT_EQ(hq->stop(), 0);
}

TEST_F(ThreeHosts, StreamingAnUrgentItemForAnotherBranchEndsTheConnectionAfterTheCurrentItem)
{
    ASSERT_EQ(set(*hq, "ClientByClientTransfer", "true"), 0);
    ASSERT_EQ(set(*hq, "MaxOutgoingConnections", "1"), 0); // one sender's ring
    // BRANCH01 behind a slow link, so its fifteen items take a while.
    SplittingProxy slow(b1->port(), 64, 40);
    // HQ reaches BRANCH01 through the proxy while BRANCH01 itself still listens on its own port.
    pointAt(*hq, QStringLiteral("BRANCH01"), slow.port());
    for (int i = 0; i < 15; ++i)
        queue(QStringLiteral("BRANCH01"), QStringLiteral("ITEM_A%1").arg(i, 2, 10, QLatin1Char('0')), 100);
    ASSERT_TRUE(b1->start());
    ASSERT_TRUE(b2->start());
    ASSERT_TRUE(hq->start());
    // Waiting for two arrivals makes sure the streamed connection to BRANCH01 is open before the
    // urgent item is queued.
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals(*b1).size() >= 2; }, 60000));
    queue(QStringLiteral("BRANCH02"), QStringLiteral("ITEM_URGENT"), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrivals(*b2).size() == 1; }, 60000));
    const int servedBefore = arrivals(*b1).size();
    // Fewer than fifteen means the streamed connection ended after its current item instead of
    // draining BRANCH01's queue first.
    EXPECT_LT(servedBefore, 15) << "the urgent item did not wait for BRANCH01's whole queue";
    EXPECT_TRUE(QTest::qWaitFor([&] { return arrivals(*b1).size() == 15; }, 90000));
    EXPECT_EQ(hq->stop(), 0);
}
