/*
 * Exercises TransferScheduler over a SQLite store that holds hosts HQ, A, B and C. In
 * client-by-client mode the scheduler keeps a selected host and gives it a run of ticks. It passes
 * over hosts with nothing waiting and jumps to a host that receives an urgent item. In
 * all-receivers mode it walks the waiting list in order and has neither a selection nor a pause.
 * Each attempt is logged as receiver:FileID so tests can compare the order of sends.
 */
#include "db/codes.h"
#include "db/store.h"
#include "outgoing/scheduler.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

// The scheduler with a sender that settles each item at once: receivers in
// `unreachable` fail as an unreachable host does (and, like the real
// sender, make an urgent item one step less urgent); others are sent.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = db.open();
        ASSERT_TRUE(store);
        // Every receiver the tests use is a registered host, except GONE and the mistyped id in
        // the urgent-item test.
        for (const char *id : {"HQ", "A", "B", "C"})
            ASSERT_TRUE(store->upsertHost({QLatin1String(id), QLatin1String(id), QStringLiteral("127.0.0.1"), 1}).ok());
        ASSERT_TRUE(store->insertConfigRow(QStringLiteral("HQ")).ok());
    }

    void makeScheduler(bool clientByClient, int interval = 1)
    {
        scheduler = std::make_unique<TransferScheduler>(
            *store, clientByClient, interval,
            [this](const std::optional<ReadyToSendRow> &row, std::function<void(const TransferOutcome &)> done) {
                TransferOutcome outcome;
                if (!row) {
                    done(outcome);
                    return;
                }
                outcome.fileId = row->FileID;
                outcome.receiverId = row->ReceiverID;
                attempts << QStringLiteral("%1:%2").arg(row->ReceiverID).arg(row->FileID);
                if (unreachable.contains(row->ReceiverID)) {
                    // Only urgent rows are lowered, so an unreachable urgent receiver loses its
                    // pull one step per try while a normal row keeps its priority.
                    if (row->Priority <= kUrgentPriorityLimit)
                        store->LowerItemPriority(row->FileID);
                    outcome.kind = TransferOutcome::NotConnected;
                } else {
                    // Marking the row sent takes it off the waiting list, so a later tick moves on
                    // to another row.
                    store->setFileOutStatus(row->FileID, OutStatus::SentSuccessfully);
                    outcome.kind = TransferOutcome::Sent;
                }
                done(outcome);
            });
        // Started at once, so a host is already selected before the first explicit tick.
        scheduler->start();
    }

    qint64 queue(const QString &receiver, int priority = 100)
    {
        NewFileOut item;
        item.DataType = QStringLiteral("COMMAND");
        item.Status = QStringLiteral("RTS");
        item.FileName = QStringLiteral("X");
        // Each row's send time is one second after the previous one, so among equal priorities the
        // queue order is the send-time order.
        item.SendTime = QDateTime(QDate(2026, 3, 5), QTime(9, 0)).addSecs(++seconds);
        item.ReceiverID = receiver;
        // Defaults to 100; tests pass 1 or 2 for urgent items.
        item.Priority = priority;
        return *store->RegisterFileToSend(item);
    }

    QStringList receiversOfAttempts() const
    {
        QStringList r;
        // Keeps only the receiver part before the colon.
        for (const QString &a : attempts)
            r << a.section(QLatin1Char(':'), 0, 0);
        return r;
    }

    TestDatabase db{DatabaseBackend::SQLite};
    std::unique_ptr<Store> store;
    std::unique_ptr<TransferScheduler> scheduler;
    QStringList attempts;
    QStringList unreachable;
    int seconds = 0;
};

} // namespace

TEST_F(SchedulerTest, TheRingSkipsAReceiverWithNothingWaitingWithinOneTick)
{
    queue(QStringLiteral("A"));
    queue(QStringLiteral("C"));
    queue(QStringLiteral("C"));
    makeScheduler(true);
    // A is selected first; the next tick sends A's only item, and the ring moves past B, which has
    // none, to C within that same tick.
    EXPECT_EQ(scheduler->selectedHost(), QStringLiteral("A"));
    scheduler->tick();
    EXPECT_EQ(scheduler->selectedHost(), QStringLiteral("C")) << "B had nothing and was passed over";
    scheduler->tick();
    scheduler->tick();
    EXPECT_EQ(receiversOfAttempts(), (QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("C")}));
}

TEST_F(SchedulerTest, OneReceiverGetsTenTicksThenTheNextOne)
{
    for (int i = 0; i < 25; ++i)
        queue(QStringLiteral("A"));
    for (int i = 0; i < 3; ++i)
        queue(QStringLiteral("B"));
    makeScheduler(true);
    for (int i = 0; i < 13; ++i)
        scheduler->tick();
    // A has 25 rows but gets only 10 ticks, and the remaining 3 ticks go to B's three rows.
    EXPECT_EQ(receiversOfAttempts().mid(0, 10), QStringList(10, QStringLiteral("A")));
    EXPECT_EQ(receiversOfAttempts().mid(10), QStringList(3, QStringLiteral("B")));
}

TEST_F(SchedulerTest, AnUrgentItemPullsTheSenderToItsReceiver)
{
    for (int i = 0; i < 5; ++i)
        queue(QStringLiteral("A"));
    makeScheduler(true);
    scheduler->tick();
    // Queued after the first tick, while A is selected.
    queue(QStringLiteral("C"), 2);
    scheduler->tick(); // still A's item; at the end of the tick the selector jumps
    EXPECT_EQ(scheduler->selectedHost(), QStringLiteral("C"));
    scheduler->tick();
    EXPECT_EQ(receiversOfAttempts(), (QStringList{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("C")}));
}

TEST_F(SchedulerTest, AnUrgentItemForAReceiverThatIsNoHostDoesNotStopTheRing)
{
    queue(QStringLiteral("GONE"), 1);      // its host was removed
    queue(QStringLiteral(" BRANCH01"), 1); // a mistyped id
    for (int i = 0; i < 3; ++i)
        queue(QStringLiteral("B"));
    makeScheduler(true);
    for (int i = 0; i < 4; ++i)
        scheduler->tick();
    // Four ticks give only B's three rows an attempt; the urgent rows for non-hosts are never
    // tried and do not keep the ring away from B.
    EXPECT_EQ(receiversOfAttempts(), QStringList(3, QStringLiteral("B")));
}

TEST_F(SchedulerTest, AnUnreachableUrgentReceiverLosesItsPullStepByStep)
{
    for (int i = 0; i < 3; ++i)
        queue(QStringLiteral("A"));
    const qint64 urgent = queue(QStringLiteral("C"), 2);
    unreachable << QStringLiteral("C");
    makeScheduler(true);
    EXPECT_EQ(scheduler->selectedHost(), QStringLiteral("C"));
    QList<int> priorities;
    for (int i = 0; i < 4; ++i) {
        // Priority is read before each tick, and each failed try lowers it by one: 2, 3, 4, 5 and
        // then 6 after the fourth tick.
        priorities << store->FileOut(urgent)->value().Priority;
        scheduler->tick();
    }
    EXPECT_EQ(priorities, (QList<int>{2, 3, 4, 5}));
    EXPECT_EQ(store->FileOut(urgent)->value().Priority, 6);
    // At priority 6 the row no longer pulls the selector, so the next tick serves A.
    EXPECT_NE(scheduler->selectedHost(), QStringLiteral("C")) << "released: the ring resumes";
    scheduler->tick();
    EXPECT_EQ(receiversOfAttempts().last(), QStringLiteral("A"));
}

TEST_F(SchedulerTest, AllReceiversModeWalksTheListAndNeverTouchesTheSelector)
{
    queue(QStringLiteral("B"));
    queue(QStringLiteral("A"));
    // C has priority 2, so it is first in the list despite being queued last.
    queue(QStringLiteral("C"), 2);
    unreachable << QStringLiteral("C");
    makeScheduler(false);
    EXPECT_EQ(scheduler->selectedHost(), QString());
    scheduler->tick(); // C first (priority 2) fails: the next tick tries the following row
    scheduler->tick();
    scheduler->tick();
    EXPECT_EQ(receiversOfAttempts(), (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));
    EXPECT_EQ(scheduler->selectedHost(), QString());
    scheduler->pause();
    // In this mode pause does nothing, and -1 is the value for no pause running.
    EXPECT_EQ(scheduler->pauseRemaining(), -1) << "no pause in this mode";
}

TEST_F(SchedulerTest, APauseCountsDownByTheIntervalAndTheEleventhTickSends)
{
    for (int i = 0; i < 3; ++i)
        queue(QStringLiteral("A"));
    // Interval 30 and a pause of ten ticks: 10 × 30 = 300 at the start, minus 30 per tick down to
    // 0.
    makeScheduler(true, 30);
    scheduler->pause();
    QList<int> shown{scheduler->pauseRemaining()};
    for (int i = 0; i < 10; ++i) {
        scheduler->tick();
        shown << scheduler->pauseRemaining();
    }
    EXPECT_EQ(shown, (QList<int>{300, 270, 240, 210, 180, 150, 120, 90, 60, 30, 0}));
    EXPECT_TRUE(attempts.isEmpty());
    // The eleventh tick ends the pause and sends one row, and the remaining time then reads -1.
    scheduler->tick();
    EXPECT_EQ(attempts.size(), 1);
    EXPECT_EQ(scheduler->pauseRemaining(), -1);
}

TEST_F(SchedulerTest, TheCounterNeverStopsTheSending)
{
    makeScheduler(false);
    // 32800 is above 32767, the largest signed 16-bit value, so a counter of that width would wrap
    // during these ticks.
    for (int i = 0; i < 32800; ++i)
        scheduler->tick(); // nothing waits; the counter wraps instead of overflowing
    queue(QStringLiteral("A"));
    // Called after queueing, so the row added while the scheduler runs is in its list before the
    // next tick.
    scheduler->RebindFilesReadyToSendGrid();
    scheduler->tick();
    EXPECT_EQ(attempts.size(), 1);
}

TEST_F(SchedulerTest, AllReceiversModeWalksAListLongerThanItsWindowOnceThenStartsAgain)
{
    // Far more failing items than the scheduler holds at once: each is
    // tried once, in order, before the item behind them; then the walk
    // starts again at the top.
    const int failing = TransferScheduler::kWindow * 2 + 7;
    QStringList expected;
    for (int i = 0; i < failing; ++i)
        expected << QStringLiteral("C:%1").arg(queue(QStringLiteral("C")));
    const qint64 last = queue(QStringLiteral("A"));
    unreachable << QStringLiteral("C");
    makeScheduler(false);
    // One tick per failing C row, plus one for A's row: failing + 1 ticks in all.
    for (int i = 0; i <= failing; ++i) {
        scheduler->tick();
        // The scheduler never holds more than kWindow rows at once.
        ASSERT_LE(scheduler->waiting().size(), TransferScheduler::kWindow);
    }
    expected << QStringLiteral("A:%1").arg(last);
    EXPECT_EQ(attempts, expected);
    scheduler->tick();
    EXPECT_EQ(attempts.last(), expected.first()) << "after the end of the list the walk starts at the top";
}

TEST_F(SchedulerTest, AllReceiversModeGoesOnFromAnItemChosenByHand)
{
    const qint64 a = queue(QStringLiteral("A"));
    const qint64 b = queue(QStringLiteral("B"));
    const qint64 c = queue(QStringLiteral("C"));
    makeScheduler(false);
    // Moves the walk to C, the last row.
    scheduler->setCurrentItem(c);
    ASSERT_TRUE(scheduler->currentItem().has_value());
    EXPECT_EQ(scheduler->currentItem()->FileID, c);
    scheduler->tick();
    scheduler->tick(); // nothing after C: the walk starts at the top
    // A is no longer waiting, so choosing it changes nothing and the next tick continues from A's
    // place to B.
    scheduler->setCurrentItem(a); // already sent: the walk stays where it was
    scheduler->tick();
    EXPECT_EQ(attempts, (QStringList{QStringLiteral("C:%1").arg(c), QStringLiteral("A:%1").arg(a),
                                     QStringLiteral("B:%1").arg(b)}));
}
