/*
 * Tests ApplyRunner, which on each applyTick starts the accounting program when received files
 * wait and no copy of it is running, then reports each copy's end through programEnded. The
 * program is a shell script written into a temporary home. It appends start, end and overlap lines
 * to runs.txt, so the tests can prove that copies never overlap. The fixture registers one FileIn
 * row, sets it to RDS and makes it usable, so ticks always find work waiting. Ticks are driven
 * either by hand or by a fast QTimer, and the resulting log lines are read back from the daily
 * activity log.
 */
#include "db/settings.h"
#include "db/store.h"
#include "incoming/applyrunner.h"
#include "platform/activitylog.h"
#include "support/fakeclock.h"
#include "support/temphome.h"
#include "support/testdatabase.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace dc;
using namespace dc::test;

namespace {

// The accounting program's stand-in: before its work it notes its start
// and any earlier copy that is still alive ("overlap"), and after it its
// end, in runs.txt beside itself. `work` is what it does in between.
QByteArray ledgerScript(const QByteArray &work)
{
    // Each copy leaves an alive.PID marker, and the script never deletes one. ${f##*.} strips
    // everything up to the last dot to get the pid, and kill -0 only probes whether that pid still
    // exists. So only a marker from a copy that is still running yields an overlap line.
    return "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n"
           "for f in \"$dir\"/alive.*; do\n"
           "  [ -e \"$f\" ] && kill -0 \"${f##*.}\" 2>/dev/null && echo \"overlap $$ ${f##*.}\" >> \"$dir/runs.txt\"\n"
           "done\n"
           ": > \"$dir/alive.$$\"\n"
           "echo \"start $$\" >> \"$dir/runs.txt\"\n"
           + work
           + "\n"
             "echo \"end $$\" >> \"$dir/runs.txt\"\n";
}

class ApplyRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = db.open();
        ASSERT_TRUE(store);
        log = std::make_unique<ActivityLog>(home.tempPath(), clock);
        installActivityLog(log.get());
        settings.ProgramBinaryPath = home.root();
        settings.ProgramBinaryName = QStringLiteral("ledger.sh");
        settings.AutoApplyReceivedFiles = true;
        // One received row with status RDS, made usable, gives every tick something waiting.
        NewFileIn in;
        in.FileName = QStringLiteral("prices");
        const qint64 id = *store->RegisterFileToReceive(in);
        FileInRow row = store->FileIn(id)->value();
        row.Status = QStringLiteral("RDS");
        ASSERT_TRUE(store->updateFileIn(row));
        ASSERT_TRUE(store->MakeFileInUsable(id));
        newRunner();
    }
    void TearDown() override
    {
        // A copy the test left running (the hung one) goes with the test.
        if (runner && runner->programRunning())
            ::kill(static_cast<pid_t>(runner->programPid()), SIGKILL);
        // The runner is destroyed before the log is uninstalled, so anything it logs on
        // destruction still has a log to go to.
        runner.reset();
        installActivityLog(nullptr);
    }
    // A fresh runner starts with no memory of earlier copies or logged failures. Each end is
    // recorded with its pid for the checks.
    void newRunner()
    {
        runner = std::make_unique<ApplyRunner>();
        QObject::connect(runner.get(), &ApplyRunner::programEnded, [this](qint64 pid, const ChildEnd &end) {
            ended.append({pid, end});
        });
    }
    // Owner-only permissions include execute. Without execute the start fails, as in the
    // cannot-start test.
    void writeProgram(const QByteArray &work)
    {
        home.writeFile(QStringLiteral("ledger.sh"), ledgerScript(work));
        QFile::setPermissions(home.path(QStringLiteral("ledger.sh")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The return value tells whether the apply timer should keep running; it is false once nothing
    // waits.
    bool tick() { return runner->applyTick(*store, settings, 1); }
    // The apply timer, much faster than its minute; counts the ticks that
    // found a copy still running.
    void tickEvery(int ms)
    {
        ticker.setInterval(ms);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            // The count is taken before the tick, so it shows ticks that arrived while a copy was
            // still running.
            busyTicks += runner->programRunning() ? 1 : 0;
            tick();
        });
        ticker.start();
    }
    // Returns the rest of each runs.txt line that begins with the kind and a space, for example
    // the pid after "start ".
    QStringList runs(const char *kind) const
    {
        QStringList out;
        for (const QString &line : QString::fromUtf8(home.readFile(QStringLiteral("runs.txt"))).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String(kind) + QLatin1Char(' ')))
                out << line.mid(int(qstrlen(kind)) + 1);
        return out;
    }
    // "overlap NEW OLD" lines: a copy that found an earlier one alive.
    std::string overlaps() const { return runs("overlap").join(QLatin1Char('|')).left(500).toStdString(); }
    // Reads today's activity log, by the fake clock's date, and keeps the lines that contain the
    // given text.
    QStringList logLines(const QString &containing) const
    {
        const QString file = QStringLiteral("temp/") + QFileInfo(log->dailyFileName(clock.now().date())).fileName();
        QStringList out;
        for (const QString &line : QString::fromUtf8(home.readFile(file)).split(QLatin1Char('\n')))
            if (line.contains(containing))
                out << line;
        return out;
    }
    QString programPath() const { return home.path(QStringLiteral("ledger.sh")); }

    TestDatabase db{DatabaseBackend::SQLite};
    std::unique_ptr<Store> store;
    TempHome home{TempHome::Contents::Empty};
    FakeClock clock;
    std::unique_ptr<ActivityLog> log;
    Settings settings;
    std::unique_ptr<ApplyRunner> runner;
    QList<QPair<qint64, ChildEnd>> ended;
    QTimer ticker;
    int busyTicks = 0;
};

} // namespace

TEST_F(ApplyRunnerTest, AProgramSlowerThanTheTickRunsOneCopyAtATime)
{
    // Each copy sleeps one second and the ticks come every 50 ms, so about twenty ticks fall
    // inside each copy.
    writeProgram("sleep 1");
    tickEvery(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() >= 3; }, 60000)) << ended.size();
    ticker.stop();
    EXPECT_EQ(overlaps(), "");
    // Every copy ended before the next one started.
    const QStringList lines = QString::fromUtf8(home.readFile(QStringLiteral("runs.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines.at(i).startsWith(QLatin1String("start")))
            continue;
        // mid(6) drops "start ", so the line after a start must be the end line with the same pid.
        EXPECT_EQ(lines.at(i + 1), QStringLiteral("end ") + lines.at(i).mid(6)) << lines.join(QLatin1Char('|')).left(500).toStdString();
    }
    EXPECT_GE(busyTicks, 3) << "the ticks while a copy ran started nothing";
    for (const auto &[pid, end] : ended) {
        EXPECT_EQ(end.kind, ChildEnd::Kind::Exited);
        EXPECT_EQ(end.code, 0);
        // Each end is logged exactly once, with the pid and the "ended after" wording of a clean
        // exit.
        EXPECT_EQ(logLines(QStringLiteral("(pid %1) ended after").arg(pid)).size(), 1) << pid;
    }
}

TEST_F(ApplyRunnerTest, HowACopyEndedIsLoggedAndTheNextTickStartsTheNextCopy)
{
    struct Case {
        const char *work;
        ChildEnd::Kind kind;
        int code;
        const char *logged;
    };
    // The four cases cover an exit code, two signals and a clean exit. ulimit -c 0 keeps the SEGV
    // case from writing a core file.
    const Case cases[] = {
        {"exit 3", ChildEnd::Kind::Exited, 3, "ended with exit status 3 after"},
        {"ulimit -c 0; kill -SEGV $$", ChildEnd::Kind::Signalled, SIGSEGV, "was killed by signal 11 ("},
        {"kill -KILL $$", ChildEnd::Kind::Signalled, SIGKILL, "was killed by signal 9 ("},
        {"", ChildEnd::Kind::Exited, 0, "ended after"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.work);
        // Each case begins with an empty runs.txt and a fresh runner, so the counts below are per
        // case.
        QFile::remove(home.path(QStringLiteral("runs.txt")));
        newRunner();
        ended.clear();
        writeProgram(c.work);
        // Two copies per case show that after an end, a later tick starts the program again.
        for (int copy = 1; copy <= 2; ++copy) {
            ASSERT_TRUE(tick());
            ASSERT_TRUE(runner->programRunning());
            const qint64 pid = runner->programPid();
            // A tick before its end (it cannot have been collected without
            // the event loop) starts no second copy.
            EXPECT_TRUE(tick());
            EXPECT_EQ(runner->programPid(), pid);
            // The end is collected only while the event loop runs, here inside qWaitFor.
            ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == copy; }, 30000));
            EXPECT_FALSE(runner->programRunning());
            EXPECT_EQ(ended.last().first, pid);
            EXPECT_EQ(ended.last().second.kind, c.kind);
            EXPECT_EQ(ended.last().second.code, c.code);
            // Only one log line carries the pid, which is the line describing how that copy ended.
            const QStringList lines = logLines(QStringLiteral("(pid %1) ").arg(pid));
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().contains(QStringLiteral("tmrApply: the accounting program ") + programPath()))
                << lines.first().toStdString();
            EXPECT_TRUE(lines.first().contains(QLatin1String(c.logged))) << lines.first().toStdString();
            // The end itself starts nothing: the next copy waits for a tick.
            EXPECT_EQ(runs("start").size(), copy);
        }
        EXPECT_EQ(overlaps(), "");
    }
}

TEST_F(ApplyRunnerTest, AHungCopyIsLoggedOnceAtTheLimitAndNoSecondCopyStarts)
{
    // A one-second limit makes the limit line appear after about one second of running.
    settings.ApplyRunLimitSecond = 1;
    // exec replaces the shell with sleep, so the tracked pid is the sleeper itself, and it writes
    // no end line.
    writeProgram("exec sleep 120");
    tickEvery(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runner->programRunning(); }, 10000));
    const qint64 pid = runner->programPid();
    QElapsedTimer running;
    running.start();
    const QString limitLine = QStringLiteral("longer than ApplyRunLimitSecond");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logLines(limitLine).isEmpty(); }, 30000));
    // Three limits' worth of ticks later it is still the one copy, logged once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.elapsed() > 3000; }, 30000));
    const QStringList lines = logLines(limitLine);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("tmrApply: the accounting program %1 (pid %2) has been running for ")
                                           .arg(programPath())
                                           .arg(pid)))
        << lines.first().toStdString();
    EXPECT_TRUE(runner->programRunning());
    EXPECT_EQ(runner->programPid(), pid);
    // Only one start line exists, and its pid is the copy that is still running.
    EXPECT_EQ(runs("start").join(QLatin1Char(' ')).toStdString(), std::to_string(pid));
    // Three seconds of 50 ms ticks give about sixty; at least twenty must have found the copy
    // running.
    EXPECT_GE(busyTicks, 20);

    // Whoever ends it, the end is logged and a tick starts the next copy.
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ended.isEmpty(); }, 30000));
    EXPECT_EQ(logLines(QStringLiteral("(pid %1) was killed by signal 9").arg(pid)).size(), 1);
    // The next copy finds the earlier pid dead, so overlaps stays empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs("start").size() == 2; }, 30000));
    EXPECT_EQ(overlaps(), "");
}

TEST_F(ApplyRunnerTest, AProgramThatCannotStartIsLoggedOnceUntilItStarts)
{
    // No program file exists yet, so every start fails. Each tick still returns true because a row
    // waits, but the failure is logged only once.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(tick());
    const QStringList failures = logLines(QStringLiteral("could not be started"));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().contains(QStringLiteral("tmrApply: the accounting program %1 could not be started: File not found")
                                              .arg(programPath())))
        << failures.first().toStdString();
    writeProgram("");
    EXPECT_TRUE(tick());
    EXPECT_TRUE(runner->programRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 1; }, 30000));
    // Removing the program after a successful start makes the next failure get logged again.
    QFile::remove(programPath());
    EXPECT_TRUE(tick());
    EXPECT_EQ(logLines(QStringLiteral("could not be started")).size(), 2) << "after a start, a failure is news again";
}

TEST_F(ApplyRunnerTest, TheTimerStopsWhenNothingWaitsEvenWhileACopyRuns)
{
    writeProgram("");
    ASSERT_TRUE(tick());
    ASSERT_TRUE(runner->programRunning());
    // The program took the row off the list (here the test does it).
    ASSERT_TRUE(store->execute(QStringLiteral("test"), QStringLiteral("UPDATE FileIn SET Usable = 0")));
    EXPECT_FALSE(tick());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended.size() == 1; }, 30000));
    EXPECT_EQ(runs("start").size(), 1);
}
