/*
 * Drives PeriodicSignals one minute at a time against a SQLite test store and counts the outgoing
 * rows it queues. Every tick uses a fixed hour in which only the minute changes. The fixture names
 * this host HQ and sets a clock host BRANCH99 at minute 25. Its availability list holds a valid
 * id, an empty entry, this host and a repeat. Where a later queue must not be held back by an
 * earlier one that still waits, tests mark queued rows as sent between ticks, and the callback
 * counter shows when the address check runs.
 */
#include "db/settings.h"
#include "db/store.h"
#include "incoming/periodicsignals.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

class PeriodicSignalsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store is opened in SetUp so each test starts with an empty outgoing table, and the
        // ASSERT ends the test before a null store could be used.
        store = db.open();
        ASSERT_TRUE(store);
        settings.HostID = QStringLiteral("HQ");
        settings.SyncTimeHostID = QStringLiteral("BRANCH99");
        settings.SyncTimeMinute = 25;
        settings.SyncTimeEnabled = true;
        settings.AliveSignalClientIDs = {QStringLiteral("BRANCH99"), QStringLiteral("A"), QString(),
                                         QStringLiteral("HQ"), QStringLiteral("A")};
    }
    QDateTime at(int minute) const { return QDateTime(QDate(2026, 3, 5), QTime(10, minute)); }
    int waiting(const QString &command, const QString &receiver)
    {
        // Counts the rows FindWaitingCommand reports for this command and receiver; the clock test
        // uses it to see its request is waiting for BRANCH99.
        return store->FindWaitingCommand(command, receiver)->size();
    }
    void sendAll()
    {
        const auto rows = store->allFileOut();
        for (const FileOutRow &r : *rows)
            store->setFileOutStatus(r.FileID, QStringLiteral("SSS"));
    }

    TestDatabase db{DatabaseBackend::SQLite};
    std::unique_ptr<Store> store;
    Settings settings;
    // Raised by the callback handed to PeriodicSignals; the first test resets it before minute 20
    // so that tick is counted alone.
    int checks = 0;
};

} // namespace

TEST_F(PeriodicSignalsTest, AvailabilityOnEverySecondFiveMinuteMarkAndChecksOnEveryFourth)
{
    PeriodicSignals signals(*store, settings, [this] { ++checks; });
    struct Step {
        int minute;
        bool queues;
    };
    // Minutes 0 and 10 are even five-minute marks (0/5 = 0, 10/5 = 2) and queue; 5 and 15 are odd
    // marks and queue nothing.
    const Step steps[] = {{0, true}, {5, false}, {10, true}, {15, false}};
    for (const Step &s : steps) {
        sendAll();
        // Measuring the difference around each tick, rather than the total, isolates what that
        // single tick added.
        const int before = store->allFileOut()->size();
        ASSERT_TRUE(signals.tick(at(s.minute)).ok());
        const int added = store->allFileOut()->size() - before;
        // BRANCH99 and A once each; the empty entry, this host and the
        // repeated A are skipped.
        EXPECT_EQ(added, s.queues ? 2 : 0) << "minute " << s.minute;
    }
    EXPECT_EQ(checks, 1) << "of 0, 5, 10, 15 only 0 is divisible by 4";
    const FileOutRow row = store->allFileOut()->first();
    EXPECT_EQ(row.FileName, QStringLiteral("I_AM_AVAILABLE"));
    EXPECT_EQ(row.Priority, 1);
    EXPECT_EQ(row.Desc, QStringLiteral("اعلام در دسترس بودن"));

    checks = 0;
    ASSERT_TRUE(signals.tick(at(20)).ok());
    EXPECT_EQ(checks, 1) << "minute 20 runs the address check and the availability step";
}

TEST_F(PeriodicSignalsTest, OneClockRequestPerHourAndNoneWhileOneWaits)
{
    settings.AliveSignalClientIDs.clear();
    PeriodicSignals signals(*store, settings, [] {});
    ASSERT_TRUE(signals.tick(at(25)).ok());
    EXPECT_EQ(waiting(QStringLiteral("GET_DATETIME"), QStringLiteral("BRANCH99")), 1);
    EXPECT_TRUE(signals.timeSyncRequested());
    ASSERT_TRUE(signals.tick(at(25)).ok()); // the same minute again: already requested
    EXPECT_EQ(store->allFileOut()->size(), 1);
    // Any minute other than 25 clears the flag, so the next minute 25 may ask again.
    ASSERT_TRUE(signals.tick(at(26)).ok());
    EXPECT_FALSE(signals.timeSyncRequested());

    // Still waiting an hour later: nothing new, and the flag stays false.
    ASSERT_TRUE(signals.tick(at(25)).ok());
    EXPECT_EQ(store->allFileOut()->size(), 1);
    EXPECT_FALSE(signals.timeSyncRequested());
}

TEST_F(PeriodicSignalsTest, NoClockRequestWhenSyncIsOffOrPointsAtItself)
{
    settings.AliveSignalClientIDs.clear();
    struct Case {
        QString syncHost;
        int minute;
    };
    // Three ways the request stays off: minute -1 disables sync, the clock host is this host
    // itself, or the clock host is empty.
    const Case cases[] = {{QStringLiteral("BRANCH99"), -1}, {QStringLiteral("HQ"), 25}, {QString(), 25}};
    for (const Case &c : cases) {
        settings.SyncTimeHostID = c.syncHost;
        settings.SyncTimeMinute = static_cast<qint16>(c.minute);
        // A negative minute doubles as the switch, so only the first case has sync disabled.
        settings.SyncTimeEnabled = c.minute >= 0;
        // A fresh PeriodicSignals per case keeps state from carrying over, and every minute of the
        // hour is tried.
        PeriodicSignals signals(*store, settings, [] {});
        for (int m = 0; m < 60; ++m)
            ASSERT_TRUE(signals.tick(at(m)).ok());
    }
    // The availability list was cleared, so any row here could only have been a clock request.
    EXPECT_TRUE(store->allFileOut()->isEmpty());
}
