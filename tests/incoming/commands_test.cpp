#include "db/settings.h"
#include "db/store.h"
#include "incoming/applyrunner.h"
#include "incoming/commandhandler.h"
#include "support/fakeclock.h"
#include "support/temphome.h"
#include "support/testdatabase.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = db.open();
        ASSERT_TRUE(store);
        // "$*" writes all arguments on one line. The file is appended to, so each launch adds one
        // line.
        home.writeFile(QStringLiteral("ledger.sh"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/calls.txt\"\n");
        QFile::setPermissions(home.path(QStringLiteral("ledger.sh")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        settings.ProgramBinaryPath = home.root();
        settings.ProgramBinaryName = QStringLiteral("ledger.sh");
        ctx.reset(new TransferContext{*store, settings, home.root(), home.tempPath(), "windows-1256", TransferTiming{},
                                      AllowedRoots({home.root()}), clock, nullptr});
    }
    // Waits until at least the expected number of lines exists, then waits another 100 ms so that
    // any extra launch would show up too.
    QStringList calls(int expected)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return home.readFile(QStringLiteral("calls.txt")).count('\n') >= expected; },
                                    5000));
        QTest::qWait(100);
        return QString::fromUtf8(home.readFile(QStringLiteral("calls.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Builds an eleven-field text with the file name as the sixth field, sent by "A".
    IncomingHandlers::CommandOutcome run(const QString &fileName)
    {
        return RunCommand(*ctx, LedgerCommands::fromSettings(settings),
                          QStringLiteral("310;0;0;COMMAND;RUN;%1;0;2025/03/05 14:00:00;;;d").arg(fileName),
                          QStringLiteral("A"));
    }

    TestDatabase db{DatabaseBackend::SQLite};
    std::unique_ptr<Store> store;
    TempHome home{TempHome::Contents::Empty};
    FakeClock clock{QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9))};
    Settings settings;
    std::unique_ptr<TransferContext> ctx;
};

} // namespace

TEST_F(CommandsTest, TheCommandTable)
{
    struct Case {
        const char *fileName;
        const char *answerEnd; // after "310;2025/03/05 14:07:09;<id>"
        bool known;
    };
    // Lowercase send_data is not a known command: it is still registered and succeeds, but it gets
    // an empty answer and launches nothing.
    const Case cases[] = {
        {"SEND_DATA|12|2024", "", true},          {"RECALC_PERSON", "", true},
        {"RESEND_ITEMTOSEND|7", "", true},        {"GET_DATETIME", ";SET_DATETIME", true},
        {"I_AM_AVAILABLE", ";AVAILABLITY_CONFIRMED", true}, {"send_data|1", "", false},
    };
    for (const Case &c : cases) {
        const auto outcome = run(QLatin1String(c.fileName));
        EXPECT_TRUE(outcome.success) << c.fileName;
        const FileInRow row = store->FileIn(outcome.fileId)->value();
        EXPECT_EQ(row.Status, QStringLiteral("RDS")) << c.fileName;
        EXPECT_EQ(row.ReceiptTime, clock.now()) << c.fileName;
        EXPECT_EQ(row.SenderID, QStringLiteral("A"));
        // Known commands answer 310, the receipt time and the new row id. Two of them also append
        // a reply word.
        const QString expected = c.known
            ? QStringLiteral("310;2025/03/05 14:07:09;%1").arg(outcome.fileId) + QLatin1String(c.answerEnd)
            : QString();
        EXPECT_EQ(outcome.answer, expected) << c.fileName;
    }
    // Three detached programs: they may write in any order on a busy machine.
    QStringList launched = calls(3);
    QStringList expected{QStringLiteral("iqrj;dbxi;hhqff;4;Avnvu;Adwul;Geii;Qldnn;12;2024"),
                         QStringLiteral("culj;hfig;nhwqy;4;Xttdd;Eooch;Luexm;Smrcs;;;false;false;;RECALC_PERSON"),
                         QStringLiteral("culj;hfig;nhwqy;4;Xttdd;Eooch;Luexm;Smrcs;;;false;false;;;7")};
    launched.sort();
    expected.sort();
    EXPECT_EQ(launched, expected);
}

TEST_F(CommandsTest, ACommandSentAgainAfterItsAnswerWasLostIsConfirmedAgainNotRunAgain)
{
    // The second identical text finds the first row, so it repeats the first answer and its time
    // and does not launch again.
    const auto first = run(QStringLiteral("SEND_DATA|5"));
    ASSERT_TRUE(first.success);
    clock.advanceSeconds(30);
    const auto again = run(QStringLiteral("SEND_DATA|5"));
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.fileId, first.fileId);
    EXPECT_EQ(again.answer, first.answer) << "the first handling's time and row";
    EXPECT_EQ(calls(1).size(), 1) << "the accounting program ran once";
    EXPECT_EQ(store->allFileIn()->size(), 1);

    // A clock request always gets the time of now.
    const auto time1 = run(QStringLiteral("GET_DATETIME"));
    clock.advanceSeconds(30);
    const auto time2 = run(QStringLiteral("GET_DATETIME"));
    EXPECT_NE(time1.answer, time2.answer);
    // The first request comes at 14:07:39, after the earlier 30 seconds, and the second 30 seconds
    // later at 14:08:09.
    EXPECT_TRUE(time2.answer.contains(QStringLiteral("14:08:09"))) << time2.answer.toStdString();
}

TEST_F(CommandsTest, TheLoginComesFromTheSettingsAndATenFieldTextFails)
{
    settings.SendDataLogin = QStringLiteral("user");
    settings.SendDataPassword = QStringLiteral("pass");
    run(QStringLiteral("SEND_DATA|1"));
    // The login and password settings become the first two arguments.
    EXPECT_EQ(calls(1), QStringList{QStringLiteral("user;pass;hhqff;4;Avnvu;Adwul;Geii;Qldnn;1")});

    // This text has ten fields instead of eleven, so it fails before any row is registered. The
    // one row counted is the SEND_DATA above.
    const auto failed = RunCommand(*ctx, LedgerCommands::fromSettings(settings),
                                   QStringLiteral("1;0;0;COMMAND;RUN;RECALC_PERSON;0;2025/03/05 14:00:00;;"),
                                   QStringLiteral("A"));
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.answer, QString());
    EXPECT_EQ(store->allFileIn()->size(), 1) << "nothing registered for the broken text";
}

TEST_F(CommandsTest, ApplyingStartsTheProgramOnlyWhenIdleAllowedAndItemsWait)
{
    ApplyRunner runner;
    settings.AutoApplyReceivedFiles = true;
    // With no row waiting, applyTick returns false.
    EXPECT_FALSE(runner.applyTick(*store, settings, 1)) << "nothing waits: the timer stops";
    NewFileIn in;
    in.FileName = QStringLiteral("x");
    const qint64 id = *store->RegisterFileToReceive(in);
    FileInRow row = store->FileIn(id)->value();
    row.Status = QStringLiteral("RDS");
    store->updateFileIn(row);
    store->MakeFileInUsable(id);
    // With 4 as the last argument, the row waits but no program is started.
    EXPECT_TRUE(runner.applyTick(*store, settings, 4)) << "a transfer in progress: nothing happens";
    settings.AutoApplyReceivedFiles = false;
    EXPECT_TRUE(runner.applyTick(*store, settings, 1));
    // The 200 ms wait gives a launched program time to write, so the empty file proves nothing was
    // started.
    QTest::qWait(200);
    EXPECT_TRUE(home.readFile(QStringLiteral("calls.txt")).isEmpty());
    settings.AutoApplyReceivedFiles = true;
    EXPECT_TRUE(runner.applyTick(*store, settings, 1));
    // Once applying is allowed again, the tick launches the program with the apply arguments.
    EXPECT_EQ(calls(1), QStringList{QStringLiteral(";;false;;False;False;False;True")});
}
