/*
 * Runs two datacourier homes, HQ and BRANCH01, as real processes and drives transfers between them
 * through the command line, then checks the received bytes, the database rows on both sides, the
 * logs and the temporary files. The fixture builds both hosts in SetUp, and each must know the
 * other before any test body runs. Tests queue items at HQ with queueItem, start the branch, and
 * push items with send-next run once (hq->dc), repeatedly (sendAll), or as a separate QProcess
 * when the transfer must be cut in the middle. receivingProgress and keptToContinue read the
 * branch's temp folder to tell how far an item got and whether a partial one was kept. CutTransfer
 * runs the interruption tests twice, with streaming on and off through DATACOURIER_STREAMING.
 */
#include "e2efixture.h"

#include "db/codes.h"
#include "platform/ansicodec.h"
#include "platform/ziparchive.h"
#include "support/splittingproxy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace dc;
using namespace dc::test;

namespace {


// Gives an empty array when the file cannot be opened, so a missing received file fails the
// content comparison with non-empty expected data instead of stopping the test.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs `queue add --to BRANCH01` plus the given arguments and reads the new item's id from the
// trimmed standard output. A non-zero exit is recorded as a failure but the function still
// returns, and toLongLong yields 0 when the output is not a number.
qint64 queueItem(E2EHost &host, const QStringList &what)
{
    const auto r = host.dc(QStringList{QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"),
                                       QStringLiteral("BRANCH01")} + what);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return r.out.trimmed().toLongLong();
}

// send-next until nothing waits; returns how many were sent.
int sendAll(E2EHost &host, int limit = 50)
{
    int sent = 0;
    // The limit stops the loop if send-next keeps failing without ever reporting an empty queue;
    // the default 50 is well above the 11 items the largest test queues.
    for (int i = 0; i < limit; ++i) {
        const auto r = host.dc({QStringLiteral("send-next")});
        // The message is checked before the exit code, so the last run that finds the queue empty
        // is neither counted nor treated as a failure.
        if (r.out.contains("nothing is waiting"))
            break;
        EXPECT_EQ(r.exitCode, 0) << r.out.constData() << r.err.constData();
        // A failed run still uses up one of the limit's turns but is not counted, so a caller
        // comparing the count catches it.
        if (r.exitCode == 0)
            ++sent;
    }
    return sent;
}

// Each test gets a fresh pair of hosts with their own homes; the tests queue at HQ and the branch
// only receives.
class TransferE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each host gets its own free port, so the branch's listener and any host started at HQ do
        // not collide.
        hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort());
        branch = std::make_unique<E2EHost>(QStringLiteral("BRANCH01"), freePort());
        // ASSERT ends the test before its body if either host does not know the other.
        ASSERT_TRUE(hq->knows(*branch));
        ASSERT_TRUE(branch->knows(*hq));
    }
    void TearDown() override
    {
        // Only the branch is stopped here; the tests that start HQ's host stop it in their own
        // body. The running() check skips a branch that was never started or was killed.
        if (branch && branch->running())
            branch->stop();
    }

    // A 20 MB file in HQ's home, queued for the branch.
    qint64 queueBigFile(QByteArray &content)
    {
        // 20 * 1024 * 1024 is 20971520 bytes, large enough that the 2 MB checkpoint used by the
        // interruption tests is passed long before the end. The content is handed back so the
        // caller can compare the received file.
        content = randomBytes(20 * 1024 * 1024);
        hq->home().writeFile(QStringLiteral("out/big.bin"), content);
        return queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/big.bin"))});
    }

    // `send-next` at HQ, running until the branch holds 2 MB of the item
    // (nothing when that does not happen within a minute).
    std::unique_ptr<QProcess> sendNextUntilTwoMegabytesArrived()
    {
        // Started asynchronously so the test can kill the sender or the branch while the item is
        // still on its way; the caller owns the process.
        auto sender = std::make_unique<QProcess>();
        auto env = E2EHost::environment();
        // This environment only reaches this child; CutTransfer also calls hq->setEnv so that runs
        // through hq->dc use the same conversation.
        if (!streaming)
            env.insert(QStringLiteral("DATACOURIER_STREAMING"), QStringLiteral("0"));
        sender->setProcessEnvironment(env);
        sender->start(datacourierPath(), {QStringLiteral("--home"), hq->home().root(), QStringLiteral("send-next")});
        // qWaitFor polls while running the event loop, for up to 60000 ms, until more than 2097152
        // bytes have arrived. On timeout the QProcess is destroyed with its unique_ptr, which
        // kills the still running child.
        if (!QTest::qWaitFor([&] { return receivingProgress() > 2 * 1024 * 1024; }, 60000))
            return nullptr;
        return sender;
    }

    // The size of the branch's temporary file for the item being received
    // (or kept to be continued).
    qint64 receivingProgress()
    {
        // Looks only at files starting with FILEID in the branch's temp folder; the first one not
        // ending in .part gives the size.
        QDirIterator it(branch->home().tempPath(), {QStringLiteral("FILEID*")}, QDir::Files);
        while (it.hasNext())
            if (const QString path = it.next(); !path.endsWith(QLatin1String(".part")))
                return QFileInfo(path).size();
        // Zero means nothing is being received, which the old-conversation tests use to confirm
        // the half item was cleared.
        return 0;
    }
    bool keptToContinue()
    {
        // True as soon as any FILEID*.part file exists in the branch's temp folder, which the
        // streamed tests read as the item kept to be continued.
        return !QDir(branch->home().tempPath()).entryList({QStringLiteral("FILEID*.part")}, QDir::Files).isEmpty();
    }
    // Whether send-next streams (to a new host) or speaks the old
    // conversation inside TLS, as a sender without streaming does.
    bool streaming = true;

    // Both hosts are created anew by SetUp for each test and owned here.
    std::unique_ptr<E2EHost> hq;
    std::unique_ptr<E2EHost> branch;
};

} // namespace

TEST_F(TransferE2E, DeliversEveryKindOfItemWithIdenticalContentAndTheRightRows)
{
    TempHome &src = hq->home();
    // 100000 random bytes make an item whose content can only match if every byte arrives.
    const QByteArray data = randomBytes(100000);
    src.writeFile(QStringLiteral("out/data.bin"), data);
    src.writeFile(QStringLiteral("out/گزارش ها/زیر/فایل.txt"), "سلام");
    // An empty subfolder checks that the folder item carries directories with no files in them.
    QDir().mkpath(src.path(QStringLiteral("out/گزارش ها/خالی")));
    src.writeFile(QStringLiteral("content.txt"), "stored in the database");
    src.writeFile(QStringLiteral("packed/inside.txt"), "compressed before it was stored");
    // The archive holds inside.txt; the branch is expected to unpack it and place inside.txt, not
    // packed.zip.
    ASSERT_TRUE(createArchive(src.path(QStringLiteral("packed/inside.txt")), src.path(QStringLiteral("packed.zip"))).ok());
    QByteArray big;

    queueItem(*hq, {QStringLiteral("--file"), src.path(QStringLiteral("out/data.bin"))});
    queueItem(*hq, {QStringLiteral("--folder"), src.path(QStringLiteral("out/گزارش ها")), QStringLiteral("--desc"),
                    QStringLiteral("پوشه;گزارش")});
    queueItem(*hq, {QStringLiteral("--content"), src.path(QStringLiteral("content.txt"))});
    queueItem(*hq, {QStringLiteral("--content"), src.path(QStringLiteral("packed.zip")), QStringLiteral("--compressed")});
    queueBigFile(big);
    // Six commands, including one name the receiver does not know, all of which are still expected
    // to be sent.
    for (const char *command : {"SEND_DATA;12;2024", "RECALC_PERSON", "RESEND_ITEMTOSEND", "GET_DATETIME",
                                "I_AM_AVAILABLE", "UNKNOWN_THING"})
        queueItem(*hq, {QStringLiteral("--command"), QLatin1String(command)});

    ASSERT_TRUE(branch->start());
    // Five data items plus six commands make 11 sends.
    EXPECT_EQ(sendAll(*hq), 11);

    EXPECT_EQ(readFile(branch->received(QStringLiteral("data.bin"))), data);
    // Names travel in the wire's code page, as older hosts write them: the
    // Persian yeh arrives as the Arabic one, as in every text on the wire.
    const auto onTheWire = [](const QString &name) { return ansiDecode(*ansiEncode(name)); };
    EXPECT_EQ(readFile(branch->received(onTheWire(QStringLiteral("گزارش ها/زیر/فایل.txt")))), QByteArray("سلام"));
    EXPECT_TRUE(QFileInfo(branch->received(onTheWire(QStringLiteral("گزارش ها/خالی")))).isDir());
    EXPECT_EQ(readFile(branch->received(QStringLiteral("content.txt"))), QByteArray("stored in the database"));
    EXPECT_EQ(readFile(branch->received(QStringLiteral("inside.txt"))), QByteArray("compressed before it was stored"));
    EXPECT_EQ(readFile(branch->received(QStringLiteral("big.bin"))), big);

    // HQ keeps one outgoing row per queued item, so 11 rows for 11 items.
    auto sent = hq->store()->allFileOut();
    ASSERT_EQ(sent->size(), 11);
    for (const FileOutRow &row : *sent) {
        EXPECT_EQ(row.Status, QStringLiteral("SSS")) << row.FileName.toStdString();
        if (row.FileName != QLatin1String("UNKNOWN_THING")) { // its answer names no item
            EXPECT_GT(row.ReceiverFileID, 0) << row.FileName.toStdString();
        }
        EXPECT_TRUE(row.SentTime.isValid()) << row.FileName.toStdString();
        // Data rows record the branch's DataTransfer folder with backslashes, so a path such as
        // /tmp/b/DataTransfer is expected as \tmp\b\DataTransfer.
        if (row.DataType != QLatin1String("COMMAND")) {
            EXPECT_EQ(row.RemotePath,
                      branch->home().path(QStringLiteral("DataTransfer")).replace(QLatin1Char('/'), QLatin1Char('\\')));
        }
    }
    auto received = branch->store()->allFileIn();
    ASSERT_EQ(received->size(), 11);
    for (const FileInRow &row : *received) {
        EXPECT_EQ(row.Status, QStringLiteral("RDS")) << row.FileName.toStdString();
        EXPECT_EQ(row.SenderID, QStringLiteral("HQ"));
        EXPECT_TRUE(row.ReceiptTime.isValid());
    }
    const auto folder = std::find_if(received->begin(), received->end(),
                                     [](const FileInRow &r) { return r.DataType == QLatin1String("FOLDER"); });
    ASSERT_NE(folder, received->end());
    // The description was queued with a semicolon and is expected with that semicolon replaced by
    // ".," at the branch.
    EXPECT_EQ(folder->Desc, QStringLiteral("پوشه.,گزارش"));
    EXPECT_EQ(branch->store()->FilesReadyToUse()->size(), 5) << "the five data items wait for the accounting program";

    // The accounting program was started for the three commands that ask for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return branch->ledgerCalls().size() >= 3; }, 10000));
    // Read once, so the membership checks and the count below see the same list.
    const QStringList calls = branch->ledgerCalls();
    EXPECT_TRUE(calls.contains(QStringLiteral("iqrj;dbxi;hhqff;4;Avnvu;Adwul;Geii;Qldnn;12;2024"))) << calls.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(calls.contains(QStringLiteral("culj;hfig;nhwqy;4;Xttdd;Eooch;Luexm;Smrcs;;;false;false;;RECALC_PERSON")));
    EXPECT_TRUE(calls.contains(QStringLiteral("culj;hfig;nhwqy;4;Xttdd;Eooch;Luexm;Smrcs;;;false;false;;;RESEND_ITEMTOSEND")));
    // Exactly three calls, so GET_DATETIME, I_AM_AVAILABLE and UNKNOWN_THING started no program.
    EXPECT_EQ(calls.size(), 3);
}

TEST_F(TransferE2E, AReceiverThatIsNotRunningLeavesTheItemWaitingAndLessUrgent)
{
    // The branch is never started here, so the connection is refused.
    const qint64 id = queueItem(*hq, {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE"),
                                      QStringLiteral("--priority"), QStringLiteral("3")});
    const auto r = hq->dc({QStringLiteral("send-next")});
    // Exit code 1 is how send-next reports a send that did not go through.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.contains("cannot connect")) << r.out.constData();
    const FileOutRow row = hq->store()->FileOut(id)->value();
    EXPECT_EQ(row.Status, QStringLiteral("RTS"));
    // The priority number went from 3 to 4 after the failed attempt, the less urgent value the
    // test's name describes.
    EXPECT_EQ(row.Priority, 4);
    EXPECT_TRUE(hq->log().contains("ConnectToServer: Cannot Connect to destination server --> Outgoing Info: BRANCH01"));
}

// A transfer cut in the middle, once streamed (the receiver keeps what it
// has and the item continues) and once in the old conversation (the half
// item is cleared and sent again).
class CutTransfer : public TransferE2E, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TransferE2E::SetUp();
        // Set after the base SetUp, which does not read it; the fixture's default is true.
        streaming = GetParam();
        // Makes HQ's command-line runs and HQ's own host speak the old conversation too.
        if (!streaming)
            hq->setEnv(QStringLiteral("DATACOURIER_STREAMING"), QStringLiteral("0"));
    }
};

// The parameter becomes the test name suffix, Streamed or OldConversation.
INSTANTIATE_TEST_SUITE_P(Conversations, CutTransfer, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Streamed" : "OldConversation"; });

TEST_P(CutTransfer, AReceiverKilledInTheMiddleGetsTheItemWholeAfterItsRestart)
{
    QByteArray big;
    const qint64 id = queueBigFile(big);
    ASSERT_TRUE(branch->start());
    auto sender = sendNextUntilTwoMegabytesArrived();
    ASSERT_TRUE(sender);
    // The branch is killed while at least 2 MB of the item sit in its temp folder.
    branch->kill();
    ASSERT_TRUE(sender->waitForFinished(60000));
    // The sender sees the broken connection and ends with exit code 1 instead of hanging.
    EXPECT_EQ(sender->exitCode(), 1);
    // The item goes back to RTS, the status a waiting item has, so the next send-next picks it up.
    EXPECT_EQ(hq->store()->FileOut(id)->value().Status, QStringLiteral("RTS"));

    ASSERT_TRUE(branch->start());
    if (streaming) {
        EXPECT_EQ(branch->store()->allFileIn()->size(), 1) << "the half item of the killed run is kept";
        EXPECT_TRUE(keptToContinue());
        EXPECT_GT(receivingProgress(), 0);
    } else {
        EXPECT_TRUE(branch->store()->allFileIn()->isEmpty()) << "the half item of the killed run is cleared";
        EXPECT_EQ(receivingProgress(), 0);
    }
    // One send finishes the item, whether by continuing the kept part or by sending it again from
    // the start.
    EXPECT_EQ(sendAll(*hq), 1);
    EXPECT_EQ(readFile(branch->received(QStringLiteral("big.bin"))), big);
    EXPECT_EQ(hq->store()->FileOut(id)->value().Status, QStringLiteral("SSS"));
    EXPECT_EQ(branch->store()->allFileIn()->size(), 1) << "one row for the item, however it arrived";
    // After completion no .part file is left behind.
    EXPECT_FALSE(keptToContinue());
}

TEST_P(CutTransfer, TheReceiversWatchdogEndsTheConnectionOfASenderKilledInTheMiddle)
{
    QByteArray big;
    queueBigFile(big);
    ASSERT_TRUE(branch->start());
    auto sender = sendNextUntilTwoMegabytesArrived();
    ASSERT_TRUE(sender);
    // This time the sender dies, and only the branch's own timing can end the open connection.
    sender->kill();
    sender->waitForFinished();
    if (streaming) {
        // Kept for its sender to continue.
        EXPECT_TRUE(QTest::qWaitFor([&] { return branch->log().contains("is kept with"); }, 30000));
        EXPECT_TRUE(keptToContinue());
        EXPECT_EQ(branch->store()->allFileIn()->size(), 1);
    } else {
        // In the old conversation the branch removes both the row and the temporary file once it
        // gives up on the connection.
        EXPECT_TRUE(QTest::qWaitFor([&] { return branch->store()->allFileIn()->isEmpty() && receivingProgress() == 0; },
                                    30000));
    }
    // In neither case does a partial big.bin appear among the received files.
    EXPECT_FALSE(QFileInfo::exists(branch->received(QStringLiteral("big.bin"))));
}

TEST_F(TransferE2E, ItemsAimedOutsideTheAllowedFoldersAreRefusedAndNothingIsWrittenThere)
{
    QTemporaryDir outsideDir;
    // Wraps the temporary directory in a root() accessor; outsideDir owns the directory and
    // removes it when the test ends.
    struct {
        QString root() const { return dir->path(); }
        QTemporaryDir *dir;
    } outside{&outsideDir};
    hq->home().writeFile(QStringLiteral("out/a.txt"), "a");
    // Aims the item at a folder outside the branch's home through --remote-path.
    const qint64 aimed = queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/a.txt")),
                                         QStringLiteral("--remote-path"), outside.root()});
    ASSERT_TRUE(branch->start());
    // The branch refuses the item and send-next ends with exit code 1.
    EXPECT_EQ(hq->dc({QStringLiteral("send-next")}).exitCode, 1);
    EXPECT_EQ(hq->store()->FileOut(aimed)->value().Status, QStringLiteral("RTS"));
    // With FNF the item is no longer offered, so the next send-next picks the archive.
    ASSERT_TRUE(hq->store()->setFileOutStatus(aimed, QStringLiteral("FNF")).ok()); // out of the way

    // A stored archive whose entry climbs out of the destination.
    hq->home().writeFile(QStringLiteral("evil/placeholder.txt"), "bad");
    ASSERT_TRUE(createArchive(hq->home().path(QStringLiteral("evil/placeholder.txt")),
                              hq->home().path(QStringLiteral("evil.zip")))
                    .ok());
    QByteArray zip = readFile(hq->home().path(QStringLiteral("evil.zip")));
    // Both names are 15 bytes long, so swapping them in the raw archive keeps every length and
    // offset in its headers valid; replace changes every occurrence of the name in the file.
    zip.replace("placeholder.txt", "../escaped.txt.");
    hq->home().writeFile(QStringLiteral("evil.zip"), zip);
    const qint64 evil = queueItem(*hq, {QStringLiteral("--content"), hq->home().path(QStringLiteral("evil.zip")),
                                        QStringLiteral("--compressed")});
    EXPECT_EQ(hq->dc({QStringLiteral("send-next")}).exitCode, 1);

    // Nothing was written in the folder outside, nor beside the branch's home for the climbing
    // entry.
    EXPECT_TRUE(QDir(outside.root()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(branch->home().path(QStringLiteral("escaped.txt."))));
    EXPECT_TRUE(branch->store()->allFileIn()->isEmpty());
    // The refused archive goes back to waiting rather than being marked as sent.
    EXPECT_EQ(hq->store()->FileOut(evil)->value().Status, QStringLiteral("RTS"));
    // Both refusals are logged at the branch, one for the announcement aimed outside and one for
    // the received archive.
    EXPECT_TRUE(branch->log().contains("GetReadyToReceiveFileFromClient:"));
    EXPECT_TRUE(branch->log().contains("CheckReceivedFile:")) << branch->log().constData();
}

TEST_F(TransferE2E, AnItemWhoseSourceIsGoneIsMarkedNotFound)
{
    hq->home().writeFile(QStringLiteral("out/gone.txt"), "x");
    const qint64 file = queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/gone.txt"))});
    // The source is removed after queueing, so the row exists but its file does not.
    QFile::remove(hq->home().path(QStringLiteral("out/gone.txt")));
    ASSERT_TRUE(branch->start());
    EXPECT_EQ(hq->dc({QStringLiteral("send-next")}).exitCode, 1);
    EXPECT_EQ(hq->store()->FileOut(file)->value().Status, QStringLiteral("FNF"));
    // The error is written to a log named after the item, gone.txt.log, in HQ's temp folder.
    EXPECT_TRUE(hq->home().readFile(QStringLiteral("temp/gone.txt.log")).contains("Error in StartTransferFiles Function:"));
    // An item marked FNF is not offered again.
    EXPECT_TRUE(hq->dc({QStringLiteral("send-next")}).out.contains("nothing is waiting"));
}

TEST_F(TransferE2E, ASendCutOffByAKillOrAStopWaitsAgainAndArrivesOnce)
{
    QByteArray big;
    const qint64 id = queueBigFile(big);
    ASSERT_TRUE(branch->start());

    // send-next killed in the middle: the row is left registered.
    auto sender = sendNextUntilTwoMegabytesArrived();
    ASSERT_TRUE(sender);
    sender->kill();
    sender->waitForFinished();
    // A send-next killed mid-transfer leaves the row at RGS rather than returning it to waiting.
    EXPECT_EQ(hq->store()->FileOut(id)->value().Status, QStringLiteral("RGS"));

    // The host of that home, stopped in the middle of sending it again.
    hq->setEnv(QStringLiteral("DATACOURIER_TIMING"),
               QStringLiteral("transfer=4000,watchdog=1000,closepause=50,finishpause=50,client=300"));
    ASSERT_TRUE(hq->start());
    // On start the host reports the RGS item as cut off and waiting to be sent again.
    EXPECT_TRUE(hq->log().contains("1 item(s) whose sending was cut off wait to be sent again"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return receivingProgress() > 2 * 1024 * 1024; }, 60000));
    // Stopped while the branch holds more than 2 MB, so this second send is cut off too.
    EXPECT_EQ(hq->stop(), 0);
    // At most one archive is left in HQ's temp folder after the stop.
    EXPECT_TRUE(QDir(hq->home().tempPath()).entryList({QStringLiteral("*.zip")}).size() <= 1);

    // The next send, by hand, puts it back and delivers it once.
    EXPECT_EQ(sendAll(*hq), 1);
    EXPECT_EQ(hq->store()->FileOut(id)->value().Status, QStringLiteral("SSS"));
    EXPECT_EQ(readFile(branch->received(QStringLiteral("big.bin"))), big);
    EXPECT_TRUE(QTest::qWaitFor([&] { return branch->store()->allFileIn()->size() == 1; }, 5000));
    // After the successful send no archive is left in HQ's temp folder.
    EXPECT_TRUE(QDir(hq->home().tempPath()).entryList({QStringLiteral("*.zip")}).isEmpty());
}

TEST_F(TransferE2E, AnItemTheReceiverRefusesWaitsLongerEachTimeIsSetAsideAndHoldsUpNothing)
{
    // With at most 3 refusals and a retry delay capped at 4 seconds, the test can reach the
    // set-aside state in about 13 seconds.
    for (const auto &[key, value] : {std::pair{"MaxRefusals", "3"}, std::pair{"RetryDelayMaxSecond", "4"}})
        ASSERT_EQ(hq->dc({QStringLiteral("config"), QStringLiteral("set"), QLatin1String(key), QLatin1String(value)}).exitCode, 0);
    hq->home().writeFile(QStringLiteral("out/refused.txt"), "r");
    hq->home().writeFile(QStringLiteral("out/fine.txt"), "f");
    // /etc is outside the branch's allowed folders, so every attempt is refused; priority 1 makes
    // it the first one picked.
    const qint64 refused = queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/refused.txt")),
                                           QStringLiteral("--remote-path"), QStringLiteral("/etc"),
                                           QStringLiteral("--priority"), QStringLiteral("1")});
    const qint64 fine = queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/fine.txt"))});
    ASSERT_TRUE(branch->start());

    auto first = hq->dc({QStringLiteral("send-next")});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_TRUE(first.out.contains("refused (1 of 3)")) << first.out.constData();
    // While the refused item waits out its delay, the next one goes.
    EXPECT_EQ(hq->dc({QStringLiteral("send-next")}).exitCode, 0);
    EXPECT_EQ(hq->store()->FileOut(fine)->value().Status, QStringLiteral("SSS"));

    for (int attempt = 2; attempt <= 3; ++attempt) {
        // 4200 ms is just over the 4-second cap, so the item is due again; attempts 2 and 3 bring
        // it to 3 refusals, equal to MaxRefusals.
        QTest::qWait(4200);
        const auto r = hq->dc({QStringLiteral("send-next")});
        EXPECT_EQ(r.exitCode, 1) << r.out.constData();
    }
    EXPECT_EQ(hq->store()->FileOut(refused)->value().Status, QStringLiteral("RJT"));
    EXPECT_TRUE(hq->log().contains("is set aside after 3 refusals: the receiver did not take the item (DCNRRF0000)"));
    // Even after another delay, an RJT item is not offered by send-next.
    QTest::qWait(4200);
    EXPECT_TRUE(hq->dc({QStringLiteral("send-next")}).out.contains("nothing is waiting"));
    // Both status and queue list must show the RJT status and the failure code.
    for (const QStringList &command : {QStringList{QStringLiteral("status")},
                                       QStringList{QStringLiteral("queue"), QStringLiteral("list")}}) {
        const auto shown = hq->dc(command);
        EXPECT_TRUE(shown.out.contains("RJT")) << shown.out.constData();
        EXPECT_TRUE(shown.out.contains("DCNRRF0000")) << shown.out.constData();
    }

    // retry puts a set-aside item back to RTS.
    EXPECT_EQ(hq->dc({QStringLiteral("queue"), QStringLiteral("retry"), QString::number(refused)}).exitCode, 0);
    EXPECT_EQ(hq->store()->FileOut(refused)->value().Status, QStringLiteral("RTS"));
    // retry on an item that was already sent fails with exit code 1.
    EXPECT_EQ(hq->dc({QStringLiteral("queue"), QStringLiteral("retry"), QString::number(fine)}).exitCode, 1);
}

TEST_F(TransferE2E, PersianNamesArriveWithTheNameOnDiskThatTheRowCarriesAndAreRemovedByIt)
{
    const QString name = QStringLiteral("کیک ۱۲.txt"); // Persian kaf, yeh and digits
    hq->home().writeFile(QStringLiteral("out/") + name, "cake");
    queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/") + name)});
    ASSERT_TRUE(branch->start());
    EXPECT_EQ(sendAll(*hq), 1);
    const FileInRow row = branch->store()->allFileIn()->first();
    // The Persian digits ۱۲ arrive as 12, together with the changed letters.
    EXPECT_EQ(row.FileName, QStringLiteral("کيک 12.txt")) << "as the wire's code page carries it";
    const QString onDisk = QDir(row.LocalPath).filePath(row.FileName);
    EXPECT_EQ(readFile(onDisk), QByteArray("cake")) << "the row names the file on disk";
    // Exactly one file is in that folder, so no second copy exists under the Persian name.
    EXPECT_EQ(QDir(row.LocalPath).entryList(QDir::Files), QStringList{row.FileName});
    // The branch is stopped first, so received remove works on the home without a running host.
    ASSERT_EQ(branch->stop(), 0);
    EXPECT_EQ(branch->dc({QStringLiteral("received"), QStringLiteral("remove"), QString::number(row.FileID)}).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(onDisk));
}

TEST_F(TransferE2E, EveryMessageSurvivesALinkThatCutsItIntoPieces)
{
    // HQ reaches the branch through a proxy that passes 7 bytes at a time,
    // 2 ms apart, both ways. A message is taken as whole after 300 ms of
    // quiet here, so a busy test machine cannot cut one short.
    SplittingProxy proxy(branch->port(), 7, 2);
    // The branch and the senders use the same timing, so both sides wait for 300 ms of quiet.
    const QString timing = QStringLiteral("transfer=8000,watchdog=1000,closepause=50,finishpause=50,quiet=300");
    branch->setEnv(QStringLiteral("DATACOURIER_TIMING"), timing);
    auto senderEnvironment = E2EHost::environment();
    senderEnvironment.insert(QStringLiteral("DATACOURIER_TIMING"), timing);
    ASSERT_EQ(hq->dc({QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("BRANCH01"),
                      QStringLiteral("BRANCH01 host"), QStringLiteral("127.0.0.1"), QString::number(proxy.port())})
                  .exitCode,
              0);
    const QByteArray data = randomBytes(3000);
    hq->home().writeFile(QStringLiteral("out/data.bin"), data);
    hq->home().writeFile(QStringLiteral("out/folder/inner.txt"), "inner");
    // 1500 characters make an announcement that reaches the branch in many 7-byte pieces.
    const QString longDesc = QString(1500, QLatin1Char('d'));
    queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/data.bin")), QStringLiteral("--desc"), longDesc});
    queueItem(*hq, {QStringLiteral("--folder"), hq->home().path(QStringLiteral("out/folder"))});
    for (const char *command : {"GET_DATETIME", "I_AM_AVAILABLE", "SEND_DATA;7"})
        queueItem(*hq, {QStringLiteral("--command"), QLatin1String(command)});
    // Priority 200 and 300 are the two largest numbers here, making the refused item and the clash
    // item the least urgent.
    const qint64 refused = queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/data.bin")),
                                           QStringLiteral("--remote-path"), QStringLiteral("/etc"),
                                           QStringLiteral("--priority"), QStringLiteral("200")});
    // A name that is a folder at the branch: refused at placement (DCFLRE0000).
    hq->home().writeFile(QStringLiteral("out/clash"), "c");
    // A folder named clash already sits where the received file would go.
    QDir().mkpath(branch->received(QStringLiteral("clash")));
    const qint64 failed = queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/clash")),
                                          QStringLiteral("--priority"), QStringLiteral("300")});
    ASSERT_TRUE(branch->start());

    // Sent one by one on the proxy's event loop: this test process runs it.
    // Until the five good items went and both bad ones were refused once
    // (a refused item may come round again on a slow machine).
    int sent = 0;
    // At most 12 runs; it stops once the five good items are sent and two items are listed as
    // troubled.
    for (int i = 0; i < 12 && (sent < 5 || hq->store()->troubledItems()->size() < 2); ++i) {
        QProcess p;
        p.setProcessEnvironment(senderEnvironment);
        p.start(datacourierPath(), {QStringLiteral("--home"), hq->home().root(), QStringLiteral("send-next")});
        // qWaitFor keeps this process's event loop running so the proxy goes on forwarding; a
        // blocking wait would leave the sender stuck.
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 120000));
        sent += p.exitCode() == 0 ? 1 : 0;
    }
    EXPECT_EQ(sent, 5);
    // More than 500 pieces of at most 7 bytes is over 3500 bytes, more than the 3000-byte file
    // alone.
    EXPECT_GT(proxy.piecesSent(), 500);
    EXPECT_EQ(readFile(branch->received(QStringLiteral("data.bin"))), data);
    EXPECT_EQ(readFile(branch->received(QStringLiteral("folder/inner.txt"))), QByteArray("inner"));
    const auto rows = branch->store()->allFileIn();
    // Only the five good items leave a row; the refused and clash items do not.
    ASSERT_EQ(rows->size(), 5);
    for (const FileInRow &row : *rows)
        if (row.DataType == QLatin1String("DATA")) {
            EXPECT_EQ(row.Desc, longDesc) << "the long announcement arrived whole";
        }
    const auto sentRows = hq->store()->allFileOut();
    for (const FileOutRow &row : *sentRows)
        if (row.FileID != refused && row.FileID != failed) {
            EXPECT_EQ(row.Status, QStringLiteral("SSS")) << row.FileName.toStdString();
        }
    // The refused item is back to waiting, not sent and not set aside.
    EXPECT_EQ(hq->store()->FileOut(refused)->value().Status, QStringLiteral("RTS"));
    EXPECT_TRUE(branch->log().contains("GetReadyToReceiveFileFromClient:")) << "refused as a whole announcement";
    const auto troubled = hq->store()->troubledItems();
    ASSERT_EQ(troubled->size(), 2);
    // The second troubled entry is expected to be the clash item refused at placement.
    EXPECT_TRUE(troubled->at(1).LastFailure.contains(QLatin1String("DCFLRE0000"))) << troubled->at(1).LastFailure.toStdString();
}

TEST_F(TransferE2E, TheCommandLineHandsItsWorkToTheRunningHostOfItsHome)
{
    // HQ's own timer never sends here: only the command line asks it to.
    hq->setEnv(QStringLiteral("DATACOURIER_TIMING"),
               QStringLiteral("transfer=4000,watchdog=1000,closepause=50,finishpause=50,client=3600000"));
    hq->home().writeFile(QStringLiteral("out/one.txt"), "1");
    hq->home().writeFile(QStringLiteral("out/two.txt"), "2");
    queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/one.txt"))});
    const qint64 two = queueItem(*hq, {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/two.txt")),
                                       QStringLiteral("--priority"), QStringLiteral("200")});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());

    // With HQ's host running, send-next is handed to it, as the LocalRequests log line confirms.
    const auto sent = hq->dc({QStringLiteral("send-next")});
    EXPECT_EQ(sent.exitCode, 0) << sent.out.constData() << sent.err.constData();
    EXPECT_TRUE(sent.out.contains("sent to BRANCH01")) << sent.out.constData();
    EXPECT_TRUE(hq->log().contains("LocalRequests: send-next"));
    EXPECT_EQ(readFile(branch->received(QStringLiteral("one.txt"))), QByteArray("1"));

    // queue remove deletes the waiting row and also its source file out/two.txt.
    EXPECT_EQ(hq->dc({QStringLiteral("queue"), QStringLiteral("remove"), QString::number(two)}).exitCode, 0);
    EXPECT_TRUE(hq->log().contains("LocalRequests: queue-remove"));
    EXPECT_FALSE(hq->store()->FileOut(two)->has_value());
    EXPECT_FALSE(QFileInfo::exists(hq->home().path(QStringLiteral("out/two.txt"))));
    // One item was sent and the other removed, so clear finds 0 waiting items.
    EXPECT_TRUE(hq->dc({QStringLiteral("queue"), QStringLiteral("clear")}).out.contains("0 waiting items removed"));

    const qint64 received = branch->store()->allFileIn()->first().FileID;
    // The running branch host handles received remove and deletes the file from disk.
    EXPECT_EQ(branch->dc({QStringLiteral("received"), QStringLiteral("remove"), QString::number(received)}).exitCode, 0);
    EXPECT_TRUE(branch->log().contains("LocalRequests: received-remove"));
    EXPECT_FALSE(QFileInfo::exists(branch->received(QStringLiteral("one.txt"))));
    EXPECT_EQ(hq->stop(), 0);
}

TEST_F(TransferE2E, ARefusedConnectionEndsTheWaitForTheGreetingAtOnce)
{
    // The protocol's own waits: six seconds for the greeting.
    queueItem(*hq, {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")});
    auto environment = E2EHost::environment();
    // Without the test timing the protocol's default waits apply.
    environment.remove(QStringLiteral("DATACOURIER_TIMING"));
    QElapsedTimer timer;
    timer.start();
    // The branch is not started, so the connection to its port is refused.
    const auto r = runDatacourier({QStringLiteral("--home"), hq->home().root(), QStringLiteral("send-next")}, {}, 60000,
                                  environment);
    const qint64 elapsed = timer.elapsed();
    std::printf("send-next to a port nobody listens on ended after %lld ms\n", static_cast<long long>(elapsed));
    EXPECT_EQ(r.exitCode, 1);
    // Well under 3000 ms shows the refusal ended the wait instead of the greeting timeout.
    EXPECT_LT(elapsed, 3000) << "well before the six-second wait for the greeting";
    EXPECT_TRUE(hq->log().contains("ConnectToServer: Cannot Connect to destination server --> Outgoing Info: BRANCH01"));
}
