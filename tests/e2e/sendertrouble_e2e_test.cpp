// A sender's own trouble is not its items' fault, and a receiver's no
// ends the conversation at once: real hosts, a real full disk (a small
// tmpfs where mounting is allowed) and a raw peer that refuses.
#include "e2efixture.h"

#include "support/rawpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {


bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A small file system of its own on a folder, for as long as it lives.
class SmallDisk {
public:
    SmallDisk(QString folder, int megabytes) : m_folder(std::move(folder))
    {
        QDir().mkpath(m_folder);
        m_mounted = run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                  QStringLiteral("size=%1m").arg(megabytes), QStringLiteral("tmpfs"), m_folder});
    }
    ~SmallDisk()
    {
        if (m_mounted)
            run(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    bool mounted() const { return m_mounted; }
    bool grow(int megabytes)
    {
        return run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,size=%1m").arg(megabytes), m_folder});
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

struct OutRow {
    QString status;
    QString lastFailure;
    int attempts = 0;
};

OutRow outRow(E2EHost &host, qint64 fileId)
{
    auto store = host.store();
    auto q = store->query(QStringLiteral("test"), QStringLiteral("SELECT Status, LastFailure, Attempts FROM FileOut WHERE FileID = ?"),
                          {fileId});
    if (!q || !q->next())
        return {};
    return {q->value(0).toString(), q->value(1).toString(), q->value(2).toInt()};
}

class SenderTroubleE2E : public TwoHostsE2E {};

TEST_F(SenderTroubleE2E, AFullDiskOnTheSenderLeavesTheItemWaitingWithTheReasonAndItGoesOnceThereIsRoom)
{
    // temp/ is where the sender writes the archive an item travels as.
    SmallDisk disk(hq->home().tempPath(), 10);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root); the full-disk case is not run";
    ASSERT_EQ(hq->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("TransferInvervalInSecond"),
                      QStringLiteral("1")})
                  .exitCode,
              0);
    // The old conversation: the item goes as an archive.
    hq->setEnv(QStringLiteral("DATACOURIER_STREAMING"), QStringLiteral("0"));
    const QByteArray content = randomBytes(15 * 1024 * 1024);
    hq->home().writeFile(QStringLiteral("out/export.bin"), content);
    const qint64 id = queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/export.bin"))});
    ASSERT_TRUE(branch->start());

    const auto failed = hq->dc({QStringLiteral("send-next")});
    EXPECT_NE(failed.exitCode, 0);
    OutRow row = outRow(*hq, id);
    EXPECT_EQ(row.status, QStringLiteral("RTS")) << "not FNF: the file is there";
    EXPECT_TRUE(row.lastFailure.contains(QLatin1String("No space left on device"))) << row.lastFailure.toStdString();
    EXPECT_EQ(row.attempts, 0) << "no refusal was counted";
    EXPECT_TRUE(hq->log().contains("cannot be prepared on this host")) << "the day log says why";
    // Once there is room, the same item goes, whole.
    ASSERT_TRUE(disk.grow(64));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            hq->dc({QStringLiteral("send-next")});
            return outRow(*hq, id).status == QLatin1String("SSS");
        },
        90000));
    EXPECT_EQ(branch->home().readFile(QStringLiteral("DataTransfer/export.bin")), content);
}

TEST_F(SenderTroubleE2E, ARefusalEndsTheConversationAtOnceAndAHealthyBranchIsServedMeanwhile)
{
    // Long time-outs: waiting one out would show.
    hq->setEnv(QStringLiteral("DATACOURIER_TIMING"),
               QStringLiteral("transfer=60000,watchdog=1000,closepause=50,finishpause=50,checkpointkb=4096"));
    ASSERT_EQ(hq->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("TransferInvervalInSecond"),
                      QStringLiteral("1")})
                  .exitCode,
              0);
    // BR2 is an old host that refuses every item.
    RawServer refuser;
    pointAt(*hq, QStringLiteral("BR2"), refuser.port());
    ASSERT_TRUE(hq->store()->setHostProtocol(QStringLiteral("BR2"), QStringLiteral("legacy"), QDateTime::currentDateTime()).ok());
    hq->home().writeFile(QStringLiteral("out/refused.txt"), "not wanted");
    queueItem(*hq, QStringLiteral("BR2"), {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/refused.txt"))});
    ASSERT_TRUE(branch->start());
    ASSERT_TRUE(hq->start());

    ASSERT_TRUE(refuser.waitForClient(30000));
    RawPeer &peer = *refuser.client();
    peer.send("DCINTC0000,BR2");
    ASSERT_TRUE(peer.read(20000).startsWith("DCINTG0000,HQ;"));
    peer.send("DCACCPD0000,");
    ASSERT_TRUE(peer.read(20000).startsWith("DCWTSF0000,"));

    // The healthy branch's item is queued as the refusal goes.
    hq->home().writeFile(QStringLiteral("out/healthy.txt"), "for the branch");
    QElapsedTimer sinceRefusal;
    sinceRefusal.start();
    peer.send("DCNRRF0000,");
    const qint64 healthy = queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/healthy.txt"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.socket().state() != QAbstractSocket::ConnectedState; }, 60000));
    const qint64 endedAfter = sinceRefusal.elapsed();
    EXPECT_LT(endedAfter, 10000) << "the sender waited for its time-out after the refusal";
    ASSERT_TRUE(QTest::qWaitFor([&] { return outRow(*hq, healthy).status == QLatin1String("SSS"); }, 60000));
    const qint64 servedAfter = sinceRefusal.elapsed();
    EXPECT_LT(servedAfter, 20000) << "the healthy branch waited behind the refused item";
    std::printf("the refused session ended %lld ms after the refusal; the healthy branch's item was delivered %lld ms "
                "after it was queued\n",
                static_cast<long long>(endedAfter), static_cast<long long>(servedAfter));
    EXPECT_EQ(branch->home().readFile(QStringLiteral("DataTransfer/healthy.txt")), QByteArray("for the branch"));
}

TEST_F(SenderTroubleE2E, AReceiverWithoutRoomNeverGetsTheItemSetAsideAndTakesItOnceThereIsRoom)
{
    ASSERT_EQ(hq->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("RetryDelayMaxSecond"), QStringLiteral("1")})
                  .exitCode,
              0);
    // No disk has this much to spare.
    ASSERT_EQ(branch->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("MinFreeDiskMB"),
                          QStringLiteral("900000000")})
                  .exitCode,
              0);
    hq->home().writeFile(QStringLiteral("out/prices.txt"), "the new prices");
    const qint64 id = queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/prices.txt"))});
    ASSERT_TRUE(branch->start());
    // More refusals than MaxRefusals (5), each for want of room.
    int refused = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            if (hq->dc({QStringLiteral("send-next")}).out.contains("no room for it now"))
                ++refused;
            return refused >= 7;
        },
        90000))
        << refused;
    OutRow row = outRow(*hq, id);
    EXPECT_EQ(row.status, QStringLiteral("RTS")) << "never set aside for the receiver's full disk";
    EXPECT_EQ(row.attempts, 0);

    EXPECT_EQ(branch->stop(), 0);
    ASSERT_EQ(branch->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("MinFreeDiskMB"), QStringLiteral("0")})
                  .exitCode,
              0);
    ASSERT_TRUE(branch->start());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            hq->dc({QStringLiteral("send-next")});
            return outRow(*hq, id).status == QLatin1String("SSS");
        },
        60000));
    EXPECT_EQ(branch->home().readFile(QStringLiteral("DataTransfer/prices.txt")), QByteArray("the new prices"));
}

} // namespace
