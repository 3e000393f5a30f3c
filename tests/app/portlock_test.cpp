/*
 * Exercises PortLock rows in the Lock table on both database backends, and how findLivePortHolder
 * decides whether a row still holds a port. One PortLock writes the first row; later calls beat on
 * it or end it, and a new host address adds a row of its own. Rows of a gone process, of this very
 * process id and of another program do not block. A running copy of the same program, or another
 * computer's row, does block.
 */
#include "app/portlock.h"
#include "support/childmode.h"
#include "support/testdatabase.h"

#include "platform/processinfo.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace dc;
using dc::test::TestDatabase;

class PortLockTest : public ::testing::TestWithParam<DatabaseBackend> {};

TEST_P(PortLockTest, InsertsOnceBeatsAndEndsAndANewAddressGetsItsOwnRow)
{
    TestDatabase db(GetParam());
    DC_REQUIRE_BACKEND(db);
    auto store = db.open();
    ASSERT_TRUE(store);
    QString ip = QStringLiteral("10.0.0.5");
    const QDateTime start = QDateTime::currentDateTime();
    // The address callback captures ip by reference, so changing ip later changes the address that
    // the next RegisterPortLock reports.
    PortLock lock(*store, currentProcessId(), start, QStringLiteral("pc"), 7001, [&ip] { return ip; });

    ASSERT_TRUE(lock.RegisterPortLock(false).ok());
    auto live = findLivePortHolder(*store, 7001);
    ASSERT_TRUE(live.ok()) << live.error().toStdString();
    ASSERT_TRUE(live->has_value());
    EXPECT_EQ((*live)->ProcessID, currentProcessId());
    EXPECT_FALSE((*live)->LastActiveTime.isValid()) << "no heartbeat yet";
    // The stored start time keeps whole seconds only: a start of 12:00:00.750 reads back as
    // 12:00:00.
    EXPECT_EQ((*live)->StartTime, start.addMSecs(-start.time().msec()));

    // A second call on the same address updates the existing row as a heartbeat instead of
    // inserting a new one, and that sets LastActiveTime.
    ASSERT_TRUE(lock.RegisterPortLock(false).ok());
    live = findLivePortHolder(*store, 7001);
    EXPECT_TRUE((*live)->LastActiveTime.isValid());

    ip = QStringLiteral("10.0.0.6");
    ASSERT_TRUE(lock.RegisterPortLock(false).ok());
    auto rows = store->query(QStringLiteral("test"), QStringLiteral("SELECT count(*) FROM Lock"));
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(rows->value(0).toInt(), 2);
    rows->finish();

    ASSERT_TRUE(lock.RegisterPortLock(true).ok());
    // The end mark reaches the row of the current address only; the older
    // row still counts until it ages out.
    live = findLivePortHolder(*store, 7001);
    ASSERT_TRUE(live->has_value());
    EXPECT_EQ((*live)->HostIP, QStringLiteral("10.0.0.5"));
}

TEST_P(PortLockTest, ALiveRowOfAProcessThatIsGoneDoesNotBlock)
{
    TestDatabase db(GetParam());
    DC_REQUIRE_BACKEND(db);
    auto store = db.open();
    ASSERT_TRUE(store);
    // The search starts at a high id and steps up until it finds one with no running process.
    qint64 deadPid = 4'000'000;
    while (isProcessAlive(deadPid))
        ++deadPid;
    PortLock dead(*store, deadPid, QDateTime::currentDateTime(), QStringLiteral("pc"), 7002,
                  [] { return QStringLiteral("10.0.0.5"); });
    ASSERT_TRUE(dead.RegisterPortLock(false).ok());
    auto live = findLivePortHolder(*store, 7002);
    ASSERT_TRUE(live.ok());
    EXPECT_FALSE(live->has_value());
}

namespace {

// A copy of this test binary that waits to be stopped: a live process of
// the same program as the one checking the lock.
dc::test::ChildModeRegistrar waiter("lock-holder", [](const QStringList &) {
    QThread::sleep(60);
    return 0;
});

} // namespace

TEST_P(PortLockTest, ARowOfThisVeryProcessIdOrOfAnotherProgramIsStaleAndAnotherComputersRowBlocks)
{
    TestDatabase db(GetParam());
    DC_REQUIRE_BACKEND(db);
    auto store = db.open();
    ASSERT_TRUE(store);
    QProcess sameProgram;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DC_TEST_CHILD"), QStringLiteral("lock-holder"));
    sameProgram.setProcessEnvironment(env);
    // Starts this same test binary. The DC_TEST_CHILD value selects the waiter registered above,
    // so the child sleeps as a live copy of this program.
    sameProgram.start(QCoreApplication::applicationFilePath(), {});
    QProcess otherProgram;
    // The sleep command supplies a live process id that belongs to a different program.
    otherProgram.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(sameProgram.waitForStarted() && otherProgram.waitForStarted());
    const QString here = localComputerName();
    struct Case {
        const char *what;
        qint64 pid;
        QString computer;
        bool blocks;
    };
    const Case cases[] = {
        {"this very process id (a container's restart)", currentProcessId(), here, false},
        {"an id that now belongs to another program", otherProgram.processId(), here, false},
        {"a running copy of the same program", sameProgram.processId(), here, true},
        {"another computer's row whose id exists here", otherProgram.processId(), QStringLiteral("other-pc"), true},
    };
    for (const Case &c : cases) {
        // Emptying the table before each row keeps the cases from seeing each other's rows.
        ASSERT_TRUE(store->execute(QStringLiteral("test"), QStringLiteral("DELETE FROM Lock")).ok());
        PortLock row(*store, c.pid, QDateTime::currentDateTime(), c.computer, 7003, [] { return QStringLiteral("10.0.0.5"); });
        ASSERT_TRUE(row.RegisterPortLock(false).ok());
        auto live = findLivePortHolder(*store, 7003);
        ASSERT_TRUE(live.ok()) << c.what;
        EXPECT_EQ(live->has_value(), c.blocks) << c.what;
    }
    // Both children are killed and then reaped, so no process outlives the test.
    sameProgram.kill();
    otherProgram.kill();
    sameProgram.waitForFinished();
    otherProgram.waitForFinished();
}

// Runs every PortLockTest once per backend, naming each instance by backendName.
INSTANTIATE_TEST_SUITE_P(Backends, PortLockTest, ::testing::Values(DatabaseBackend::SQLite, DatabaseBackend::PostgreSQL),
                         [](const auto &param) { return backendName(param.param).toStdString(); });
