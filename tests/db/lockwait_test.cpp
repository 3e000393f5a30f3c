/*
 * Tests how the store behaves when another connection holds a database lock its writes need.
 * LockWatch is tested alone with a hand-driven clock: the first give-up of a spell returns a log
 * line, later ones only count toward the line that freed() returns, and waits that ended well are
 * logged at most once per kWaitLineEveryMs. LockWaitTest installs an ActivityLog in a temporary
 * directory and counts lock-freed callbacks. It holds a lock through LockHolder, then checks that
 * the store logs once, refuses later writes at once while lockedOut(), keeps reads going, and
 * reports the lock free exactly once. A PostgreSQL-only test reads the session timeouts back with
 * SHOW.
 */
#include "storefixtures.h"

#include "db/lockwatch.h"
#include "platform/activitylog.h"
#include "support/lockholder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dc;
using dc::test::LockHolder;
using dc::test::StoreTest;

namespace {

// Empty parts are dropped, so the trailing newline does not count, and the size of the result is
// the number of log lines written.
QStringList lines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(LockWatch, ASpellIsToldWhenItStartsAndEndsAndWaitsAtMostOnceAMinute)
{
    // The watch reads its time in milliseconds from this variable, so every duration below is
    // exact.
    qint64 now = 0;
    LockWatch watch([&now] { return now; });

    // The first give-up of a spell returns a line naming the statement, the lock and the time
    // waited.
    const QString first = watch.gaveUp(QStringLiteral("RegisterFileToReceive"), QStringLiteral("the write lock"), 500);
    EXPECT_TRUE(first.startsWith(QStringLiteral("RegisterFileToReceive: waited 500 ms for the write lock")))
        << first.toStdString();
    EXPECT_TRUE(watch.inSpell());
    // The rest of the spell is counted, not told.
    for (int i = 0; i < 20; ++i) {
        now += 100;
        EXPECT_TRUE(watch.gaveUp(QStringLiteral("noteContactIn"), QStringLiteral("the write lock"), 0).isEmpty());
    }
    // 20 × 100 ms = 2000 ms have passed since the spell began, so a probe is due. probed() clears
    // it until the next interval.
    EXPECT_TRUE(watch.probeDue()) << "a second has passed since it started";
    watch.probed();
    EXPECT_FALSE(watch.probeDue());
    // 2000 ms + 13000 ms = 15000 ms since the first give-up, which freed() words as "15.0 s".
    now += 13000;
    const QString last = watch.freed();
    EXPECT_TRUE(last.contains(QStringLiteral("the write lock is free again after 15.0 s"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("21 statement(s) gave up"))) << last.toStdString();
    EXPECT_FALSE(watch.inSpell());
    // A second freed() with no spell open returns an empty string, so the end of a spell is told
    // once.
    EXPECT_TRUE(watch.freed().isEmpty()) << "no spell, nothing to end";

    // The next spell is told again.
    EXPECT_FALSE(watch.gaveUp(QStringLiteral("touchLock"), QStringLiteral("a lock"), 500).isEmpty());
    watch.freed();

    // Waits that ended well: the first one, then one a minute with the
    // count of those in between.
    EXPECT_FALSE(watch.waited(QStringLiteral("a"), QStringLiteral("the write lock"), 120).isEmpty());
    now += 1000;
    EXPECT_TRUE(watch.waited(QStringLiteral("b"), QStringLiteral("the write lock"), 80).isEmpty());
    EXPECT_TRUE(watch.waited(QStringLiteral("c"), QStringLiteral("the write lock"), 90).isEmpty());
    now += LockWatch::kWaitLineEveryMs;
    const QString later = watch.waited(QStringLiteral("d"), QStringLiteral("the write lock"), 70);
    EXPECT_TRUE(later.startsWith(QStringLiteral("d: waited 70 ms for the write lock"))) << later.toStdString();
    EXPECT_TRUE(later.contains(QStringLiteral("2 more statements waited"))) << later.toStdString();
}

// The fixture routes ActivityLog output into its own temporary directory and counts calls of the
// store's lock-freed handler in freed.
class LockWaitTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // If the base SetUp skipped the test, for example because a backend is unavailable, or
        // failed, no log or handler is installed.
        if (IsSkipped() || HasFatalFailure())
            return;
        log = std::make_unique<ActivityLog>(logDir.path());
        installActivityLog(log.get());
        store().setLockFreedHandler([this] { ++freed; });
    }
    // The handler is cleared only when a store was opened, because it captures this. The log is
    // uninstalled because the fixture owns and destroys it.
    void TearDown() override
    {
        if (m_store)
            store().setLockFreedHandler(nullptr);
        installActivityLog(nullptr);
    }
    QString logText() const
    {
        // This reads today's daily file. A missing file yields an empty string, so the line-count
        // assertions fail with the text attached rather than crashing.
        QFile file(log->dailyFileName(QDate::currentDate()));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Builds the smallest incoming item the tests register: a DATA file from sender A.
    static NewFileIn item(const QString &name)
    {
        NewFileIn in;
        in.DataType = QStringLiteral("DATA");
        in.FileName = name;
        in.SenderID = QStringLiteral("A");
        return in;
    }
    qint64 fileInRows() { return scalar(QStringLiteral("SELECT count(*) FROM FileIn")).toLongLong(); }

    QTemporaryDir logDir;
    std::unique_ptr<ActivityLog> log;
    int freed = 0;
};

// With a 300 ms lock timeout and FileIn locked elsewhere, the first registration waits, fails with
// a lock failure and puts the store into lockedOut().
TEST_P(LockWaitTest, AStatementThatMeetsALockGivesUpOnceAndTheRestAtOnceUntilItIsFree)
{
    store().setLockTimeout(300);
    LockHolder holder(database().params(), {QStringLiteral("FileIn")});
    ASSERT_TRUE(holder.take()) << holder.output().toStdString();

    auto first = store().RegisterFileToReceive(item(QStringLiteral("during")));
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(isLockFailure(first.code())) << first.error().toStdString();
    EXPECT_TRUE(store().lockedOut());
    // Everything else that needs the lock gives up too, and says nothing.
    for (int i = 0; i < 5; ++i) {
        auto again = store().RegisterFileToReceive(item(QStringLiteral("during")));
        EXPECT_TRUE(!again.ok() && isLockFailure(again.code())) << again.error().toStdString();
        const Status writable = store().checkWritable(QStringLiteral("StartTransferFiles"));
        EXPECT_TRUE(!writable.ok() && isLockFailure(writable.code())) << writable.error().toStdString();
    }
    // What does not need it goes on.
    EXPECT_TRUE(store().Hosts().ok());

    // Despite the five further registrations and five checkWritable calls, the log holds only the
    // first give-up. Its wording differs between backends.
    const QStringList during = lines(logText());
    ASSERT_EQ(during.size(), 1) << logText().toStdString();
    EXPECT_TRUE(during.first().contains(QStringLiteral("RegisterFileToReceive: waited ")));
    EXPECT_TRUE(during.first().contains(GetParam() == DatabaseBackend::SQLite ? QStringLiteral("write lock of the SQLite")
                                                                                 : QStringLiteral("lock_timeout 300 ms")))
        << during.first().toStdString();
    EXPECT_EQ(freed, 0);

    // After release the loop first retries the registration, then keeps issuing reads so the store
    // has statements on which to notice the lock is free. It allows up to 10000 ms.
    ASSERT_TRUE(holder.release()) << holder.output().toStdString();
    // Looked at again within a second or so of the next statement.
    bool registered = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (!registered)
                registered = store().RegisterFileToReceive(item(QStringLiteral("after"))).ok();
            else
                store().Hosts();
            return registered && !store().lockedOut();
        },
        10000));
    // The handler ran exactly once, and the second log line is the "free again" message.
    EXPECT_EQ(freed, 1);
    const QStringList after = lines(logText());
    ASSERT_EQ(after.size(), 2) << logText().toStdString();
    EXPECT_TRUE(after.last().contains(QStringLiteral("is free again after"))) << after.last().toStdString();
    // Nothing half-written from the refused attempts.
    EXPECT_EQ(fileInRows(), 1);
    EXPECT_TRUE(store().checkWritable(QStringLiteral("StartTransferFiles")).ok());
}

// With a 20000 ms timeout, the holder's lock from take(200) ends inside the wait. The statement
// succeeds, the store is not locked out, and one line notes that another program held the lock.
TEST_P(LockWaitTest, ALockThatEndsWithinTheWaitOnlyDelaysTheStatement)
{
    if (GetParam() == DatabaseBackend::PostgreSQL)
        GTEST_SKIP() << "PostgreSQL does not tell a lock wait that ended well from a slow statement";
    store().setLockTimeout(20000);
    LockHolder holder(database().params());
    ASSERT_TRUE(holder.take(200)) << holder.output().toStdString();
    auto id = store().RegisterFileToReceive(item(QStringLiteral("waited")));
    ASSERT_TRUE(id.ok()) << id.error().toStdString();
    EXPECT_FALSE(store().lockedOut());
    EXPECT_TRUE(holder.release());
    const QStringList told = lines(logText());
    ASSERT_EQ(told.size(), 1) << logText().toStdString();
    EXPECT_TRUE(told.first().contains(QStringLiteral("RegisterFileToReceive: waited ")));
    EXPECT_TRUE(told.first().contains(QStringLiteral("which another program held"))) << told.first().toStdString();
    EXPECT_EQ(fileInRows(), 1);
}

// Opens its own store with explicit timeouts and reads them back with SHOW. setLockTimeout changes
// the live session value.
TEST_P(LockWaitTest, ThePostgreSQLSessionCarriesTheTimeoutsAndAShortLockWaitWhileLocked)
{
    if (GetParam() != DatabaseBackend::PostgreSQL)
        GTEST_SKIP() << "SQLite has no session settings";
    ConnectionParams params = database().params();
    params.statementTimeoutMs = 4321;
    params.lockTimeoutMs = 1234;
    auto opened = Store::open(params);
    ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
    Store &own = **opened;
    // Returns an empty string when the query fails, so the comparison shows a mismatch instead of
    // dereferencing a failed query.
    auto show = [&own](const char *setting) {
        auto q = own.query(QStringLiteral("test"), QStringLiteral("SHOW %1").arg(QLatin1String(setting)));
        return q && q->next() ? q->value(0).toString() : QString();
    };
    EXPECT_EQ(show("statement_timeout"), QStringLiteral("4321ms"));
    EXPECT_EQ(show("lock_timeout"), QStringLiteral("1234ms"));
    own.setLockTimeout(250);
    EXPECT_EQ(show("lock_timeout"), QStringLiteral("250ms"));

    LockHolder holder(params, {QStringLiteral("FileOut")});
    ASSERT_TRUE(holder.take()) << holder.output().toStdString();
    auto refused = own.ChangeFileOutStatus(QStringLiteral("RTS"), 1, 0);
    EXPECT_TRUE(!refused.ok() && isLockFailure(refused.code())) << refused.error().toStdString();
    // While locked out, the session's lock_timeout is dropped to 1ms. Once the lock is free again
    // it returns to 250ms, and statement_timeout is never touched.
    EXPECT_EQ(show("lock_timeout"), QStringLiteral("1ms")) << "while locked, statements give up at once";
    ASSERT_TRUE(holder.release());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return own.ChangeFileOutStatus(QStringLiteral("RTS"), 1, 0).ok() && !own.lockedOut(); }, 10000));
    EXPECT_EQ(show("lock_timeout"), QStringLiteral("250ms"));
    EXPECT_EQ(show("statement_timeout"), QStringLiteral("4321ms"));
}

DC_BOTH_BACKENDS(LockWaitTest);
