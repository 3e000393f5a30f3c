/*
 * Tests ActivityLog's daily files and screen signal, appendLogLine's full-disk report,
 * PurgeTempFolder's 30-day cutoff and ScreenLogBuffer's bound. A FakeClock pins the time so file
 * names and stamps are predictable, and each test gets its own TempHome folder. A child mode
 * registered at static initialisation lets the test binary relaunch itself as a log writer, so two
 * real processes can append to one daily file at once.
 */
#include "platform/activitylog.h"
#include "platform/screenlogbuffer.h"
#include "support/childmode.h"
#include "support/fakeclock.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using dc::ActivityLog;
using dc::test::FakeClock;
using dc::test::TempHome;

namespace {

// A missing file gives an empty list, so size assertions fail instead of crashing; the empty piece
// after the final newline is dropped so only written lines count.
QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TEST(ActivityLog, NamesTheDailyFileAfterTheDateAndStartsANewOneAtMidnight)
{
    TempHome home;
    // 23:59:59 plus the 2 seconds below is 00:00:01 on 2026-03-05, so the two writes must land in
    // two differently named files.
    FakeClock clock(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 59)));
    ActivityLog log(home.tempPath(), clock);

    log.WriteLog(QStringLiteral("last of the day"), true);
    clock.advanceSeconds(2);
    log.WriteLog(QStringLiteral("first of the next"), true);

    const QStringList day1 = fileLines(home.path(QStringLiteral("temp/tvnDC-LOG-2026-03-04.log")));
    const QStringList day2 = fileLines(home.path(QStringLiteral("temp/tvnDC-LOG-2026-03-05.log")));
    ASSERT_EQ(day1.size(), 1);
    ASSERT_EQ(day2.size(), 1);
    // Compared by suffix because each line starts with a timestamp and a tab.
    EXPECT_TRUE(day1[0].endsWith(QStringLiteral("\tlast of the day")));
    EXPECT_TRUE(day2[0].endsWith(QStringLiteral("\tfirst of the next")));
}

TEST(ActivityLog, QuietLinesReachOnlyTheFileAndScreenLinesCarryTheirOwnTimestamp)
{
    TempHome home;
    FakeClock clock(QDateTime(QDate(2026, 3, 5), QTime(7, 8, 9)));
    ActivityLog log(home.tempPath(), clock);
    QSignalSpy screen(&log, &ActivityLog::screenLine);

    log.WriteLog(QStringLiteral("quiet one"), true);
    log.WriteLog(QStringLiteral("loud one"), false);

    ASSERT_EQ(screen.size(), 1);
    // The screen stamp is yyyy/MM/dd HH:mm:ss; file lines use formatGeneralDate instead, which is
    // why the file checks below build their stamp separately.
    EXPECT_EQ(screen[0][0].toString(), QStringLiteral("2026/03/05 07:08:09\tloud one"));

    const QStringList lines = fileLines(log.dailyFileName(QDate(2026, 3, 5)));
    ASSERT_EQ(lines.size(), 2);
    const QString fileStamp = dc::formatGeneralDate(clock.now());
    EXPECT_EQ(lines[0], fileStamp + QStringLiteral("\tquiet one"));
    EXPECT_EQ(lines[1], fileStamp + QStringLiteral("\tloud one"));
}

TEST(ActivityLog, WriteLogFileFillsInTheDailyNameAndAppendsToACallersFile)
{
    TempHome home;
    FakeClock clock;
    ActivityLog log(home.tempPath(), clock);

    QString name;
    // An empty name is replaced by the day's file name, and the line goes there.
    log.WriteLogFile(QStringLiteral("one"), name, false);
    EXPECT_EQ(name, log.dailyFileName(clock.now().date()));

    // A caller's own file keeps its earlier lines even with overwrite set:
    // overwrite only matters when the file exists but cannot be appended to.
    QString itemLog = home.path(QStringLiteral("temp/item.log"));
    log.WriteLogFile(QStringLiteral("first"), itemLog, true);
    log.WriteLogFile(QStringLiteral("second"), itemLog, true);
    EXPECT_EQ(fileLines(itemLog).size(), 2);
}

TEST(ActivityLog, NeverFailsWhenTheFolderIsMissing)
{
    FakeClock clock;
    ActivityLog log(QStringLiteral("/nonexistent/folder/for/sure"), clock);
    log.WriteLog(QStringLiteral("lost"), true); // must simply not crash or throw
    SUCCEED();
}

TEST(ActivityLog, AFullDiskIsToldOnceOnStandardErrorAndLoggingResumesWhenThereIsRoom)
{
    // /dev/full takes the file's opening and refuses every write with
    // "No space left on device", as a full log folder does.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full here";
    TempHome home(TempHome::Contents::Empty);
    const QDateTime now = QDateTime::currentDateTime();
    const QString log = home.path(QStringLiteral("day.log"));
    // A line that is written ends any trouble an earlier test left.
    testing::internal::CaptureStderr();
    dc::appendLogLine(log, QStringLiteral("before"), false, now);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        dc::appendLogLine(QStringLiteral("/dev/full"), QStringLiteral("lost %1").arg(i), false, now);
    const std::string whileFull = testing::internal::GetCapturedStderr();
    EXPECT_NE(whileFull.find("cannot write the log /dev/full: No space left on device"), std::string::npos) << whileFull;
    // Searching again past the first hit must find nothing, so three failed writes give exactly
    // one message.
    EXPECT_EQ(whileFull.find("cannot write the log", whileFull.find("cannot write the log") + 1), std::string::npos)
        << "told once, not per line: " << whileFull;

    testing::internal::CaptureStderr();
    dc::appendLogLine(log, QStringLiteral("written again"), false, now);
    dc::appendLogLine(log, QStringLiteral("and again"), false, now);
    const std::string afterwards = testing::internal::GetCapturedStderr();
    // The recovery message counts the three failed lines, and the file holds "before" plus the two
    // new lines.
    EXPECT_NE(afterwards.find("can be written again; 3 lines were lost"), std::string::npos) << afterwards;
    EXPECT_EQ(fileLines(log).size(), 3);
}

TEST(ActivityLog, TextWithNonAsciiCharactersIsStoredAsUtf8)
{
    TempHome home;
    FakeClock clock;
    ActivityLog log(home.tempPath(), clock);
    log.WriteLog(QStringLiteral("ارسال شد"), true);
    const QStringList lines = fileLines(log.dailyFileName(clock.now().date()));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("ارسال شد")));
}

// Two processes appending to the same day's file: every line must arrive
// whole. Each child writes many long lines as fast as it can.
static dc::test::ChildModeRegistrar logWriter("log-writer", [](const QStringList &args) {
    // The child's arguments are the temp folder and a one-letter tag; each of its 3000 lines ends
    // with 300 copies of that letter.
    const QString tempPath = args.value(0);
    const QString tag = args.value(1);
    FakeClock clock;
    ActivityLog log(tempPath, clock);
    const QString filler(300, tag.at(0));
    for (int i = 0; i < 3000; ++i)
        log.WriteLog(QStringLiteral("%1 %2 %3").arg(tag).arg(i).arg(filler), true);
    return 0;
});

TEST(ActivityLog, TwoProcessesNeverInterleaveWithinALine)
{
    TempHome home;
    QProcess a, b; // started together so their writes overlap
    auto start = [&](QProcess &p, const QString &tag) {
        auto env = QProcessEnvironment::systemEnvironment();
        // The variable names the registered child mode, and the test binary is relaunched as that
        // child.
        env.insert(QStringLiteral("DC_TEST_CHILD"), QStringLiteral("log-writer"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {home.tempPath(), tag});
    };
    start(a, QStringLiteral("A"));
    start(b, QStringLiteral("B"));
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    ASSERT_EQ(a.exitCode(), 0);
    ASSERT_EQ(b.exitCode(), 0);

    FakeClock clock;
    // Parent and children all use a default FakeClock, so they resolve the same daily file name.
    const QStringList lines = fileLines(ActivityLog(home.tempPath(), clock).dailyFileName(clock.now().date()));
    // 3000 lines from each of the two children.
    ASSERT_EQ(lines.size(), 6000);
    int seenA = 0, seenB = 0;
    for (const QString &line : lines) {
        const QString text = line.section(QLatin1Char('\t'), 1);
        const QChar tag = text.at(0);
        ASSERT_TRUE(tag == QLatin1Char('A') || tag == QLatin1Char('B')) << line.toStdString();
        // A line torn by the other writer would lose its run of 300 tag letters at the end or
        // contain the other tag's letter.
        ASSERT_TRUE(text.endsWith(QString(300, tag))) << "torn line: " << line.left(80).toStdString();
        ASSERT_EQ(text.count(QLatin1Char('A') == tag ? QLatin1Char('B') : QLatin1Char('A')), 0);
        (tag == QLatin1Char('A') ? seenA : seenB)++;
    }
    EXPECT_EQ(seenA, 3000);
    EXPECT_EQ(seenB, 3000);
}

// The purge keeps files of the last 30 days counted from today's midnight.
TEST(PurgeTempFolder, DeletesFilesOlderThanThirtyDaysFromTodaysMidnight)
{
    TempHome home;
    const QDate today = QDate::currentDate();
    // At 15:00 today the cutoff is midnight 30 days back: day -31 at 23:59:59 is one second too
    // old, day -30 at 00:00:00 is kept.
    FakeClock clock(QDateTime(today, QTime(15, 0)));

    struct Case {
        const char *name;
        QDateTime modified;
        bool readOnly;
        bool expectDeleted;
    };
    const Case cases[] = {
        {"day31-late.tmp", QDateTime(today.addDays(-31), QTime(23, 59, 59)), false, true},
        {"day31-early.tmp", QDateTime(today.addDays(-31), QTime(0, 0, 1)), false, true},
        {"day30-midnight.tmp", QDateTime(today.addDays(-30), QTime(0, 0, 0)), false, false},
        {"day30-late.tmp", QDateTime(today.addDays(-30), QTime(23, 0)), false, false},
        {"readonly-old.log", QDateTime(today.addDays(-45), QTime(12, 0)), true, true},
        {"fresh.log", QDateTime(today, QTime(8, 0)), false, false},
    };
    for (const Case &c : cases) {
        const QString path = home.path(QStringLiteral("temp/") + QLatin1String(c.name));
        home.writeFile(QStringLiteral("temp/") + QLatin1String(c.name), "x");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(c.modified, QFileDevice::FileModificationTime));
        f.close();
        // Set read-only only after the timestamp is written; the old read-only file must still be
        // removed.
        if (c.readOnly)
            QFile::setPermissions(path, QFileDevice::ReadOwner);
    }
    // Subfolders are not the purge's business.
    home.writeFile(QStringLiteral("temp/sub/old.tmp"), "x");
    {
        QFile f(home.path(QStringLiteral("temp/sub/old.tmp")));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // A 90-day-old file in a subfolder must survive, showing the purge does not descend into
        // subfolders.
        f.setFileTime(QDateTime(today.addDays(-90), QTime(1, 0)), QFileDevice::FileModificationTime);
    }

    ASSERT_TRUE(dc::PurgeTempFolder(home.tempPath(), clock).ok());

    for (const Case &c : cases)
        EXPECT_EQ(!QFileInfo::exists(home.path(QStringLiteral("temp/") + QLatin1String(c.name))),
                  c.expectDeleted)
            << c.name;
    EXPECT_TRUE(QFileInfo::exists(home.path(QStringLiteral("temp/sub/old.tmp"))));
}

TEST(ScreenLogBuffer, KeepsTheNewestLinesOnTopUpToItsBound)
{
    dc::ScreenLogBuffer buffer(3);
    for (int i = 1; i <= 5; ++i)
        buffer.add(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(buffer.lines(), (QStringList{QStringLiteral("line 5"), QStringLiteral("line 4"),
                                           QStringLiteral("line 3")}));
    EXPECT_EQ(buffer.text(), QStringLiteral("line 5\nline 4\nline 3"));
}
