// Two new hosts stream items to each other inside TLS: every kind arrives
// whole and checked, a damaged byte on the link or on the receiver's disk
// never reaches the destination, and a transfer cut by a crash of either
// host continues where the receiver's disk had it.
#include "e2efixture.h"

#include "support/splittingproxy.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

constexpr qint64 kCheckpoint = 4 * 1024 * 1024;


class StreamE2E : public TwoHostsE2E {
protected:
    qint64 queue(const QStringList &what) { return queueItem(*hq, QStringLiteral("BRANCH01"), what); }
    void pointAt(quint16 port) { dc::test::pointAt(*hq, QStringLiteral("BRANCH01"), port); }
    QString statusOf(qint64 id) { return hq->store()->FileOut(id)->value().Status; }
    bool delivered(qint64 id, int ms = 60000)
    {
        return QTest::qWaitFor([&] { return statusOf(id) == QLatin1String("SSS"); }, ms);
    }
    QByteArray receivedBytes(const QString &name)
    {
        QFile f(branch->received(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
    // The branch's temporary file of the item being received, once it
    // holds more than `bytes`.
    QString receivingFileOver(qint64 bytes, int ms = 30000)
    {
        QString found;
        QTest::qWaitFor(
            [&] {
                const QDir temp(branch->home().path(QStringLiteral("temp")));
                for (const QFileInfo &f : temp.entryInfoList({QStringLiteral("FILEID*")}, QDir::Files))
                    if (!f.fileName().endsWith(QLatin1String(".part")) && f.size() > bytes)
                        found = f.filePath();
                return !found.isEmpty();
            },
            ms);
        return found;
    }
    QByteArray itemLog(const QString &fileName)
    {
        QFile f(hq->home().path(QStringLiteral("temp/") + fileName + QStringLiteral(".log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(StreamE2E, EveryItemKindStreamsOnOneConnectionAndArrivesWhole)
{
    const QByteArray big = randomBytes(9 * 1024 * 1024 + 123); // over two checkpoints, an odd end
    hq->home().writeFile(QStringLiteral("out/ledger.bin"), big);
    hq->home().writeFile(QStringLiteral("out/month/a.txt"), "first");
    hq->home().writeFile(QStringLiteral("out/month/sub/b.txt"), QByteArray("second").repeated(5000));
    hq->home().writeFile(QStringLiteral("stored.txt"), "stored in the database");
    const qint64 file = queue({QStringLiteral("--file"), hq->home().path(QStringLiteral("out/ledger.bin"))});
    const qint64 folder = queue({QStringLiteral("--folder"), hq->home().path(QStringLiteral("out/month"))});
    const qint64 stored = queue({QStringLiteral("--content"), hq->home().path(QStringLiteral("stored.txt"))});
    hq->home().writeFile(QStringLiteral("out/empty.txt"), QByteArray());
    const qint64 empty = queue({QStringLiteral("--file"), hq->home().path(QStringLiteral("out/empty.txt"))});
    const qint64 command = queue({QStringLiteral("--command"), QStringLiteral("SEND_DATA;7;1403")});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());

    for (qint64 id : {file, folder, stored, empty, command})
        EXPECT_TRUE(delivered(id)) << id << " " << statusOf(id).toStdString();
    EXPECT_EQ(receivedBytes(QStringLiteral("ledger.bin")), big);
    EXPECT_EQ(receivedBytes(QStringLiteral("month/a.txt")), "first");
    EXPECT_EQ(receivedBytes(QStringLiteral("month/sub/b.txt")), QByteArray("second").repeated(5000));
    EXPECT_EQ(receivedBytes(QStringLiteral("stored.txt")), "stored in the database");
    EXPECT_TRUE(QFileInfo(branch->received(QStringLiteral("empty.txt"))).isFile());
    EXPECT_EQ(receivedBytes(QStringLiteral("empty.txt")), QByteArray());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString &call : branch->ledgerCalls())
                if (call.endsWith(QLatin1String(";7;1403")))
                    return true;
            return false;
        },
        10000));
    // Streamed, not sent a kilobyte per acknowledgement; nothing left over.
    EXPECT_TRUE(itemLog(QStringLiteral("ledger.bin")).contains("Sent All Data to server"))
        << itemLog(QStringLiteral("ledger.bin")).constData();
    EXPECT_TRUE(QDir(branch->home().path(QStringLiteral("temp"))).entryList({QStringLiteral("FILEID*")}).isEmpty());
}

TEST_F(StreamE2E, AByteFlippedOnTheLinkIsRefusedByTlsAndTheItemStillArrivesWhole)
{
    SplittingProxy link(branch->port(), 64 * 1024, 0);
    pointAt(link.port());
    link.flipByteAt(3 * 1024 * 1024);
    const QByteArray big = randomBytes(6 * 1024 * 1024);
    hq->home().writeFile(QStringLiteral("out/flip.bin"), big);
    const qint64 id = queue({QStringLiteral("--file"), hq->home().path(QStringLiteral("out/flip.bin"))});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());
    EXPECT_TRUE(delivered(id)) << statusOf(id).toStdString();
    EXPECT_EQ(receivedBytes(QStringLiteral("flip.bin")), big);
    EXPECT_EQ(link.bytesTowardsTarget() > 3 * 1024 * 1024, true);
    // The damaged record ended the first connection; the second one went on
    // from what the first had put on the disk.
    EXPECT_TRUE(branch->log().contains("is kept with")) << branch->log().constData();
}

TEST_F(StreamE2E, AByteDamagedOnTheReceiversDiskIsNeverPlacedAndTheItemIsSentAgain)
{
    // A slow link leaves time to damage the file while it is written.
    SplittingProxy link(branch->port(), 32 * 1024, 10);
    pointAt(link.port());
    const QByteArray big = randomBytes(6 * 1024 * 1024);
    hq->home().writeFile(QStringLiteral("out/disk.bin"), big);
    const qint64 id = queue({QStringLiteral("--file"), hq->home().path(QStringLiteral("out/disk.bin"))});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());
    const QString staged = receivingFileOver(1024 * 1024);
    ASSERT_FALSE(staged.isEmpty());
    {
        QFile f(staged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(1000);
        const char c = f.read(1).at(0);
        f.seek(1000);
        f.write(QByteArray(1, char(c ^ 0x01)));
    }
    EXPECT_TRUE(delivered(id, 90000)) << statusOf(id).toStdString();
    EXPECT_EQ(receivedBytes(QStringLiteral("disk.bin")), big);
    EXPECT_TRUE(branch->log().contains("does not match the SHA-256")) << branch->log().constData();
}

TEST_F(StreamE2E, ACutTransferContinuesFromTheReceiversLastCheckpointAfterEitherHostCrashed)
{
    SplittingProxy link(branch->port(), 64 * 1024, 8);
    pointAt(link.port());
    const qint64 size = 14 * 1024 * 1024;
    const QByteArray big = randomBytes(size);
    hq->home().writeFile(QStringLiteral("out/resume.bin"), big);
    const qint64 id = queue({QStringLiteral("--file"), hq->home().path(QStringLiteral("out/resume.bin"))});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());

    // The receiver dies past its first checkpoint and comes back.
    ASSERT_FALSE(receivingFileOver(kCheckpoint + 1024 * 1024).isEmpty());
    branch->kill();
    ASSERT_TRUE(branch->start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return branch->log().contains("again: "); }, 30000)) << branch->log().constData();
    // Then the sender dies further on, and comes back.
    ASSERT_FALSE(receivingFileOver(2 * kCheckpoint + 1024 * 1024).isEmpty());
    hq->kill();
    ASSERT_TRUE(hq->start());

    EXPECT_TRUE(delivered(id, 120000)) << statusOf(id).toStdString();
    EXPECT_EQ(receivedBytes(QStringLiteral("resume.bin")), big);
    const QByteArray log = itemLog(QStringLiteral("resume.bin"));
    EXPECT_TRUE(log.contains("The receiver holds")) << log.constData();
    // Each cut costs at most what came after the last checkpoint.
    const qint64 passed = link.bytesTowardsTarget();
    EXPECT_LT(passed, size + 2 * kCheckpoint + 2 * 1024 * 1024) << passed;
}

TEST_F(StreamE2E, AnUrgentCommandOvertakesALongItemWhichThenContinuesWhereItStopped)
{
    // A link slow enough that the long item takes many seconds.
    SplittingProxy link(branch->port(), 64 * 1024, 20);
    pointAt(link.port());
    const qint64 size = 40 * 1024 * 1024;
    const QByteArray big = randomBytes(size);
    hq->home().writeFile(QStringLiteral("out/long.bin"), big);
    const qint64 id = queue({QStringLiteral("--file"), hq->home().path(QStringLiteral("out/long.bin"))});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());
    ASSERT_FALSE(receivingFileOver(kCheckpoint).isEmpty());

    QElapsedTimer timer;
    timer.start();
    const qint64 urgent = queue({QStringLiteral("--command"), QStringLiteral("SEND_DATA;1;URGENT"), QStringLiteral("--priority"),
                                 QStringLiteral("2")});
    ASSERT_TRUE(delivered(urgent, 30000));
    std::printf("the urgent command arrived %lld ms after it was queued\n", static_cast<long long>(timer.elapsed()));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_NE(statusOf(id), QStringLiteral("SSS")) << "it did not wait for the long item";

    EXPECT_TRUE(delivered(id, 120000)) << statusOf(id).toStdString();
    EXPECT_EQ(receivedBytes(QStringLiteral("long.bin")), big);
    EXPECT_TRUE(itemLog(QStringLiteral("long.bin")).contains("The receiver holds")) << itemLog(QStringLiteral("long.bin")).constData();
    EXPECT_TRUE(branch->log().contains("a more urgent item first")) << branch->log().constData();
    // Not started again: the bytes that crossed are about one item's worth.
    EXPECT_LT(link.bytesTowardsTarget(), size + 4 * 1024 * 1024) << link.bytesTowardsTarget();
}

TEST_F(StreamE2E, StatusShowsEachStreamingTransferWithItsPercentRateAndTimeLeft)
{
    SplittingProxy link(branch->port(), 64 * 1024, 20);
    pointAt(link.port());
    hq->home().writeFile(QStringLiteral("out/watched.bin"), randomBytes(24 * 1024 * 1024));
    const qint64 id = queue({QStringLiteral("--file"), hq->home().path(QStringLiteral("out/watched.bin")),
                             QStringLiteral("--desc"), QStringLiteral("month end")});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());
    ASSERT_FALSE(receivingFileOver(2 * 1024 * 1024).isEmpty());
    const QByteArray sending = hq->dc({QStringLiteral("status")}).out;
    const QByteArray receiving = branch->dc({QStringLiteral("status")}).out;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("sending to BRANCH01: month end, \\d+ %, [0-9.]+ MB/s, \\d+:\\d\\d:\\d\\d left"))
                    .match(QString::fromUtf8(sending))
                    .hasMatch())
        << sending.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("receiving: month end, \\d+ %, [0-9.]+ MB/s"))
                    .match(QString::fromUtf8(receiving))
                    .hasMatch())
        << receiving.constData();
    EXPECT_TRUE(delivered(id, 120000));
    EXPECT_TRUE(hq->dc({QStringLiteral("status")}).out.contains("Transfers under way:\n  none"));
}

namespace {

// Runs `args` on `home` with standard error on a pseudo-terminal and returns
// everything the terminal showed.
QByteArray runOnTerminal(const QString &home, const QStringList &args, int &exitCode)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    QProcess p;
    p.setProcessEnvironment(E2EHost::environment());
    p.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    p.start(datacourierPath(), QStringList{QStringLiteral("--home"), home} + args);
    QByteArray shown;
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(master, buffer, sizeof buffer)) > 0)
            shown.append(buffer, n);
    };
    QTest::qWaitFor(
        [&] {
            drain();
            return p.state() == QProcess::NotRunning;
        },
        120000);
    drain();
    exitCode = p.exitCode();
    ::close(slave);
    ::close(master);
    return shown;
}

} // namespace

TEST_F(StreamE2E, SendNextOnATerminalDrawsAProgressBarThatMovesAndNothingExtraElsewhere)
{
    // About 12 MB/s: the 50 MB take a few seconds, so the bar moves.
    SplittingProxy link(branch->port(), 256 * 1024, 20);
    pointAt(link.port());
    hq->home().writeFile(QStringLiteral("out/export.bin"), randomBytes(50'000'000));
    const qint64 id = queue({QStringLiteral("--file"), hq->home().path(QStringLiteral("out/export.bin"))});
    ASSERT_TRUE(branch->start());

    int exitCode = -1;
    const QByteArray shown = runOnTerminal(hq->home().root(), {QStringLiteral("send-next")}, exitCode);
    EXPECT_EQ(exitCode, 0) << shown.constData();
    EXPECT_EQ(statusOf(id), QStringLiteral("SSS"));
    // Each drawing starts at the line's beginning: the percents it showed,
    // in order.
    static const QRegularExpression bar(
        QStringLiteral(R"(export\.bin \[[#.]+\]\s+(\d+)%  [0-9.]+/50\.0 MB  [0-9.]+ MB/s  \d+:\d\d:\d\d left)"));
    QList<int> percents;
    for (const QByteArray &piece : shown.split('\r'))
        if (const auto m = bar.match(QString::fromUtf8(piece)); m.hasMatch())
            percents << m.captured(1).toInt();
    EXPECT_GE(percents.size(), 5) << shown.constData();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << shown.constData();
    EXPECT_EQ(percents.value(percents.size() - 1), 100) << shown.constData();
    EXPECT_GT(percents.value(percents.size() - 1), percents.value(0));
    // The log lines still come, each on a line of its own.
    EXPECT_TRUE(shown.contains("first contact with BRANCH01")) << shown.constData();

    // Without a terminal: the lines alone. (Straight to the branch: the
    // proxy may still hold the first connection's other half.)
    pointAt(branch->port());
    const qint64 second = queue({QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")});
    const ExeResult piped = hq->dc({QStringLiteral("send-next")});
    EXPECT_EQ(piped.exitCode, 0) << piped.err.constData() << piped.out.constData();
    EXPECT_EQ(statusOf(second), QStringLiteral("SSS"));
    EXPECT_FALSE(piped.err.contains('\r')) << piped.err.constData();
    EXPECT_FALSE(piped.err.contains("\x1b[")) << piped.err.constData();
}

namespace {

// Bytes the branch holds of a folder being received entry by entry.
qint64 stagedBytes(E2EHost &branch)
{
    qint64 total = 0;
    const QDir temp(branch.home().path(QStringLiteral("temp")));
    for (const QString &dir : temp.entryList({QStringLiteral("FILEID*.d")}, QDir::Dirs)) {
        QDirIterator it(temp.filePath(dir), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            total += it.fileInfo().size();
        }
    }
    return total;
}

} // namespace

TEST_F(StreamE2E, AFolderStreamsEntryByEntryFromWhereItLiesAndArrivesAsItWas)
{
    const QString root = hq->home().path(QStringLiteral("out/close"));
    hq->home().writeFile(QStringLiteral("out/close/ledger.bin"), randomBytes(5 * 1024 * 1024 + 7));
    hq->home().writeFile(QStringLiteral("out/close/notes/گزارش ماه.txt"), QByteArray("ماهانه").repeated(100));
    hq->home().writeFile(QStringLiteral("out/close/notes/deep/er/still.txt"), "down here");
    hq->home().writeFile(QStringLiteral("out/close/empty.txt"), QByteArray());
    hq->home().writeFile(QStringLiteral("out/close/run.sh"), "#!/bin/sh\necho\n");
    QFile::setPermissions(root + QStringLiteral("/run.sh"), QFile::permissions(root + QStringLiteral("/run.sh")) | QFile::ExeOwner);
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/nothing/inside")));
    const qint64 id = queue({QStringLiteral("--folder"), root});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());
    EXPECT_TRUE(delivered(id)) << statusOf(id).toStdString();

    // Every file with its bytes, the empty ones and the empty folders too.
    for (const QString &name : {QStringLiteral("ledger.bin"), QStringLiteral("notes/گزارش ماه.txt"),
                                QStringLiteral("notes/deep/er/still.txt"), QStringLiteral("empty.txt"),
                                QStringLiteral("run.sh")}) {
        QFile sent(root + QLatin1Char('/') + name);
        ASSERT_TRUE(sent.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(receivedBytes(QStringLiteral("close/") + name), sent.readAll()) << name.toStdString();
    }
    EXPECT_TRUE(QFileInfo(branch->received(QStringLiteral("close/nothing/inside"))).isDir());
    // Read where it lies: no archive was made of it, and the source stays.
    const QByteArray log = itemLog(QStringLiteral("close"));
    EXPECT_TRUE(log.contains("File opened for Binary: " + root.toUtf8())) << log.constData();
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/ledger.bin")).isFile());
    EXPECT_TRUE(QDir(branch->home().path(QStringLiteral("temp"))).entryList({QStringLiteral("FILEID*")}, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(StreamE2E, AFolderCutByACrashContinuesFromItsCheckpointAndADamagedFileIsNamedAndSentAgain)
{
    SplittingProxy link(branch->port(), 64 * 1024, 8);
    pointAt(link.port());
    const QString root = hq->home().path(QStringLiteral("out/big"));
    QList<QByteArray> parts;
    for (int i = 0; i < 3; ++i) {
        parts << randomBytes(5 * 1024 * 1024 + i);
        hq->home().writeFile(QStringLiteral("out/big/part%1.bin").arg(i), parts.last());
    }
    const qint64 size = 15 * 1024 * 1024 + 3;
    const qint64 id = queue({QStringLiteral("--folder"), root});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());

    // A byte of the first file is damaged on the disk before it was read
    // back; then the receiver dies past its first checkpoint and comes
    // back, and the folder goes on from there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stagedBytes(*branch) > 1024 * 1024; }, 60000));
    {
        const QDir temp(branch->home().path(QStringLiteral("temp")));
        QFile f(temp.filePath(temp.entryList({QStringLiteral("FILEID*.d")}, QDir::Dirs).value(0))
                + QStringLiteral("/part0.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite)) << f.fileName().toStdString();
        f.seek(1000);
        const char c = f.read(1).at(0);
        f.seek(1000);
        f.write(QByteArray(1, char(c ^ 0x01)));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return stagedBytes(*branch) > kCheckpoint + 1024 * 1024; }, 60000));
    branch->kill();
    ASSERT_TRUE(branch->start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return branch->log().contains("again: "); }, 30000)) << branch->log().constData();
    EXPECT_TRUE(delivered(id, 120000)) << statusOf(id).toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(receivedBytes(QStringLiteral("big/part%1.bin").arg(i)), parts.at(i)) << i;
    EXPECT_TRUE(branch->log().contains("(first at part0.bin)")) << branch->log().constData();
    // The cut cost at most what came after the last checkpoint; the damage,
    // found when the folder was complete, cost it once more.
    EXPECT_LT(link.bytesTowardsTarget(), 2 * size + kCheckpoint + 2 * 1024 * 1024) << link.bytesTowardsTarget();
}
