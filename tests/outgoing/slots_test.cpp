/*
 * Tests TransferScheduler running several send slots over Store rows queued for hosts A to D. The
 * fixture's send callback never finishes by itself: it keeps each item in held, logs it in
 * attempts, and checks that no slot holds two items and no two slots share a receiver. settle()
 * then marks the item sent in the store and calls its done callback, so each test decides when a
 * slot comes free and can inspect what is under way in between. tick() starts a dispatch round,
 * and qWaitFor lets follow-up dispatches on the event loop happen.
 */
#include "db/codes.h"
#include "db/store.h"
#include "outgoing/scheduler.h"
#include "support/testdatabase.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace dc;
using namespace dc::test;

namespace {

// The scheduler over several slots, each a sender that holds its item until
// the test settles it: what is under way at any moment can be looked at.
class SlotsTest : public ::testing::TestWithParam<DatabaseBackend> {
protected:
    void SetUp() override
    {
        DC_REQUIRE_BACKEND(db);
        store = db.open();
        ASSERT_TRUE(store);
        for (const char *id : {"HQ", "A", "B", "C", "D"})
            ASSERT_TRUE(store->upsertHost({QLatin1String(id), QLatin1String(id), QStringLiteral("127.0.0.1"), 1}).ok());
        ASSERT_TRUE(store->insertConfigRow(QStringLiteral("HQ")).ok());
    }

    // Builds and starts the scheduler after the test has queued its items; clientByClient is
    // passed straight to the TransferScheduler constructor.
    void makeScheduler(int slots, bool clientByClient = false)
    {
        SendSlots senders;
        senders.count = slots;
        senders.send = [this](int slot, const std::optional<ReadyToSendRow> &row, SendDone done) {
            if (!row) {
                // With no row the slot is released with an empty outcome posted to the event loop,
                // so done runs only after the scheduler's send call has returned.
                QMetaObject::invokeMethod(qApp, [done] { done(TransferOutcome{}); }, Qt::QueuedConnection);
                return;
            }
            EXPECT_FALSE(held.count(slot)) << "slot " << slot << " was given a second item";
            for (const auto &[other, item] : held)
                EXPECT_NE(item.row.ReceiverID, row->ReceiverID) << "two slots on one receiver";
            // Stored as "receiver:fileId", the form the tests split apart on ':' to check
            // per-receiver order.
            attempts << QStringLiteral("%1:%2").arg(row->ReceiverID).arg(row->FileID);
            held[slot] = {*row, std::move(done)};
        };
        // Every request to step aside is recorded and accepted; the item stays held until the test
        // settles it, normally as a paused failure.
        senders.yield = [this](int slot) {
            yielded << slot;
            return true;
        };
        scheduler = std::make_unique<TransferScheduler>(*store, clientByClient, 1, std::move(senders));
        scheduler->setTickMs(20);
        scheduler->start();
    }

    qint64 queue(const QString &receiver, int priority = 100)
    {
        NewFileOut item;
        item.DataType = QStringLiteral("COMMAND");
        item.Status = QStringLiteral("RTS");
        item.FileName = QStringLiteral("X");
        // Each call adds one second, so items are stamped in the order they were queued.
        item.SendTime = QDateTime(QDate(2026, 3, 5), QTime(9, 0)).addSecs(++seconds);
        item.ReceiverID = receiver;
        item.Priority = priority;
        return *store->RegisterFileToSend(item);
    }

    // Settles the item of the slot serving `receiver`.
    void settle(const QString &receiver, TransferOutcome::Kind kind = TransferOutcome::Sent, bool paused = false)
    {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->second.row.ReceiverID != receiver)
                continue;
            // Copied out and erased before done runs, so if the scheduler hands this slot a new
            // item at once, the second-item check in send does not see the old one.
            auto [row, done] = it->second;
            held.erase(it);
            // Only a Sent outcome updates the stored status; a failed item keeps its queued status
            // and can be picked again, which the pause test relies on.
            if (kind == TransferOutcome::Sent)
                store->setFileOutStatus(row.FileID, OutStatus::SentSuccessfully);
            TransferOutcome outcome;
            outcome.kind = kind;
            outcome.paused = paused;
            outcome.fileId = row.FileID;
            outcome.receiverId = row.ReceiverID;
            done(outcome);
            return;
        }
        ADD_FAILURE() << "nothing under way for " << receiver.toStdString();
    }

    // Sorted, so comparisons do not depend on which slot number serves which receiver.
    QStringList underWay() const
    {
        QStringList r;
        for (const auto &[slot, item] : held)
            r << item.row.ReceiverID;
        r.sort();
        return r;
    }

    struct Held {
        ReadyToSendRow row;
        SendDone done;
    };
    TestDatabase db{GetParam()};
    std::unique_ptr<Store> store;
    std::unique_ptr<TransferScheduler> scheduler;
    // An ordered map, so held.begin() is always the lowest busy slot and the drain loops settle in
    // a fixed order.
    std::map<int, Held> held;
    QStringList attempts;
    QList<int> yielded;
    int seconds = 0;
};

} // namespace

// Twelve items, three for each of A to D, queued round-robin so each receiver's own ids rise in
// queue order.
TEST_P(SlotsTest, SeveralReceiversAreServedAtOnceEachInItsOwnOrder)
{
    QMap<QString, QList<qint64>> queued;
    for (int i = 0; i < 3; ++i)
        for (const char *r : {"A", "B", "C", "D"})
            queued[QLatin1String(r)] << queue(QLatin1String(r));
    makeScheduler(3);
    scheduler->tick();
    // With three slots and four receivers, the first tick starts A, B and C.
    EXPECT_EQ(underWay(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}))
        << "three slots, three receivers, the first of the list";
    EXPECT_TRUE(scheduler->isFull());

    // A slot that comes free takes the next receiver at once, without a
    // tick; D, which no slot serves, comes first.
    settle(QStringLiteral("B"));
    // Settling B must refill its slot without a further tick from the test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() == 3; }, 5000));
    EXPECT_TRUE(underWay().contains(QStringLiteral("D")));

    // Everything goes, each receiver's items in the list's order.
    for (int round = 0; round < 100 && attempts.size() < 12; ++round) {
        if (held.empty())
            scheduler->tick();
        if (!held.empty())
            settle(held.begin()->second.row.ReceiverID);
        QCoreApplication::processEvents();
    }
    QMap<QString, QList<qint64>> sent;
    for (const QString &a : std::as_const(attempts))
        sent[a.section(QLatin1Char(':'), 0, 0)] << a.section(QLatin1Char(':'), 1).toLongLong();
    // Equality means every queued item was attempted exactly once and each receiver's items went
    // in the order they were queued.
    EXPECT_EQ(sent, queued);
}

TEST_P(SlotsTest, AnUnreachableReceiverIsLeftAloneUntilItsTimeOrAContact)
{
    queue(QStringLiteral("A"));
    queue(QStringLiteral("B"));
    const QDateTime now = QDateTime::currentDateTime();
    // A is marked unreachable for 600 seconds from now, so the first tick must skip it.
    ASSERT_TRUE(store->noteUnreachable(QStringLiteral("A"), now, now.addSecs(600)).ok());
    makeScheduler(2);
    scheduler->tick();
    EXPECT_EQ(underWay(), QStringList{QStringLiteral("B")}) << "A waits out its time; the free slot stays free";
    EXPECT_FALSE(scheduler->currentItem().has_value() && scheduler->currentItem()->ReceiverID == QStringLiteral("A"));

    // A was heard from: its wait is over and a free slot takes it at once.
    ASSERT_TRUE(store->noteContactIn(QStringLiteral("A"), QStringLiteral("127.0.0.1"), now).ok());
    // The contact is recorded in the store and then reported to the scheduler, which must dispatch
    // A without waiting for a tick.
    scheduler->contactFrom(QStringLiteral("A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() == 2; }, 5000));
    EXPECT_EQ(underWay(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    auto since = store->unreachableSince(QStringLiteral("A"));
    ASSERT_TRUE(since.ok());
    // An invalid time means A's unreachable mark was cleared by the contact.
    EXPECT_FALSE(since->isValid());
}

// Priorities 50 for A, 100 for B and 1 for C; a smaller number is the more urgent, so B's item is
// the one that must yield.
TEST_P(SlotsTest, WithEverySlotBusyAnUrgentItemDisplacesTheLeastUrgentOneAfterATick)
{
    queue(QStringLiteral("A"), 50);
    const qint64 firstOfB = queue(QStringLiteral("B"), 100);
    const qint64 secondOfB = queue(QStringLiteral("B"), 100);
    makeScheduler(2);
    scheduler->tick();
    ASSERT_TRUE(scheduler->isFull());
    const qint64 urgent = queue(QStringLiteral("C"), 1);
    // No tick is called here; the scheduler's own 20 ms timer has to notice the urgent item and
    // ask a slot to yield.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !yielded.isEmpty(); }, 5000));
    // held has exactly two entries, so B's slot is either the first or the second.
    const int slotOfB = held.begin()->second.row.ReceiverID == QStringLiteral("B") ? held.begin()->first
                                                                                     : std::next(held.begin())->first;
    EXPECT_EQ(yielded.first(), slotOfB) << "the least urgent item steps aside";
    // It stepped aside (the sender reports it as not sent, paused); the
    // urgent item takes its slot at once.
    settle(QStringLiteral("B"), TransferOutcome::SendFailed, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() == 2; }, 5000));
    EXPECT_TRUE(attempts.contains(QStringLiteral("C:%1").arg(urgent)));
    EXPECT_TRUE(underWay().contains(QStringLiteral("C")));

    // The paused item goes on before its receiver's next one.
    settle(QStringLiteral("C"));
    settle(QStringLiteral("A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return underWay().contains(QStringLiteral("B")); }, 5000));
    // firstOfB appears twice: once before yielding and once when resumed, ahead of secondOfB.
    EXPECT_EQ(attempts.filter(QStringLiteral("B:")),
              (QStringList{QStringLiteral("B:%1").arg(firstOfB), QStringLiteral("B:%1").arg(firstOfB)}))
        << attempts.join(QLatin1Char(' ')).toStdString();
    // secondOfB is kept only to name the item that must not be attempted before the resumed one.
    Q_UNUSED(secondOfB);
}

TEST_P(SlotsTest, WhileBranchesHeardFromLatelyHaveItemsOneSlotAtATimeTriesTheQuietOnes)
{
    // C and D have not been heard from (closed stores, say): queued first,
    // they still take one slot between them while A and B have items.
    const QDateTime now = QDateTime::currentDateTime();
    // A and B are noted as contacted now; C and D have no contact, so with a 3600-second quiet
    // limit only they count as quiet.
    for (const char *id : {"A", "B"})
        ASSERT_TRUE(store->noteContactOut(QLatin1String(id), now, {}).ok());
    queue(QStringLiteral("C"));
    queue(QStringLiteral("D"));
    queue(QStringLiteral("A"));
    queue(QStringLiteral("B"));
    queue(QStringLiteral("A"));
    makeScheduler(3);
    scheduler->setQuietAfterSeconds(3600);
    scheduler->tick();
    // C, the earlier quiet receiver, takes one slot; D, though queued before A and B, waits.
    EXPECT_EQ(underWay(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));

    // A's second item goes before D; once A and B have nothing left, the
    // free slots take the quiet ones.
    settle(QStringLiteral("A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() == 3; }, 5000));
    // A's second item takes the freed slot even though D was queued earlier.
    EXPECT_EQ(underWay(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    settle(QStringLiteral("A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return underWay().contains(QStringLiteral("D")); }, 5000));
    // D is tried once A has nothing left.
    EXPECT_EQ(attempts.filter(QStringLiteral("D:")).size(), 1);
}

// Four items each for A and C, one for D, none for B; with clientByClient two slots take turns
// around the hosts.
TEST_P(SlotsTest, ClientByClientSlotsEachServeTheirOwnReceiverOfTheRing)
{
    for (int i = 0; i < 4; ++i) {
        queue(QStringLiteral("A"));
        queue(QStringLiteral("C"));
    }
    queue(QStringLiteral("D"));
    makeScheduler(2, true);
    scheduler->tick();
    EXPECT_EQ(underWay(), (QStringList{QStringLiteral("A"), QStringLiteral("C")})) << "B has nothing and is passed";
    EXPECT_EQ(scheduler->selectedHost(), QStringLiteral("A"));
    // Drains until all nine items were attempted, with the same bounded settle-and-tick loop as
    // above.
    for (int round = 0; round < 100 && attempts.size() < 9; ++round) {
        if (held.empty())
            scheduler->tick();
        if (!held.empty())
            settle(held.begin()->second.row.ReceiverID);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(attempts.filter(QStringLiteral("A:")).size(), 4);
    EXPECT_EQ(attempts.filter(QStringLiteral("C:")).size(), 4);
    EXPECT_EQ(attempts.filter(QStringLiteral("D:")).size(), 1);
}

// Each test runs on both backends, labelled by backendLabel.
INSTANTIATE_TEST_SUITE_P(Backends, SlotsTest, ::testing::Values(DatabaseBackend::SQLite, DatabaseBackend::PostgreSQL),
                         [](const auto &param) { return backendLabel(param.param).toStdString(); });
