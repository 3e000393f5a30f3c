// Several senders at once, one that dies in the middle, and strangers
// flooding the port: the receiver keeps serving every admitted sender.
#include "e2efixture.h"

#include "support/splittingproxy.h"

#include "support/rawpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>

using namespace dc;
using namespace dc::test;

namespace {

// 100 << 20 is 104,857,600 bytes, the ceiling on the receiver's peak memory.
constexpr qint64 kReceiverMemoryLimit = qint64(100) << 20;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's shadow memory and its own bookkeeping make even an idle
// host big; there the limit applies to what the work adds.
constexpr bool kSanitized = true;
#else
// Without the sanitizer the limit caps the receiver's whole peak memory rather than its growth.
constexpr bool kSanitized = false;
#endif


// HQ receives from three senders, B1 to B3, and each sender knows HQ and HQ knows each of them.
// Only HQ is started as a running host; the senders act only through one-shot dc commands, which
// is why TearDown stops HQ alone.
class ConcurrencyE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort());
        for (int i = 1; i <= 3; ++i) {
            senders.push_back(std::make_unique<E2EHost>(QStringLiteral("B%1").arg(i), freePort()));
            ASSERT_TRUE(hq->knows(*senders.back()));
            ASSERT_TRUE(senders.back()->knows(*hq));
        }
    }
    void TearDown() override
    {
        if (hq && hq->running()) {
            // Each test also requires HQ to shut down with exit status 0.
            EXPECT_EQ(hq->stop(), 0);
        }
    }

    // A file of `size` random bytes queued at `sender` for HQ.
    QByteArray queueFile(E2EHost &sender, const QString &name, qsizetype size)
    {
        // The random content is returned so the test can compare it byte for byte with what HQ
        // places.
        const QByteArray content = randomBytes(size);
        sender.home().writeFile(QStringLiteral("out/") + name, content);
        const auto r = sender.dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"),
                                  QStringLiteral("HQ"), QStringLiteral("--file"),
                                  sender.home().path(QStringLiteral("out/") + name)});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return content;
    }

    // Starts send-next as a child process without waiting for it, so several senders can run at
    // once. Merged output channels let readAll() show everything the child printed when it fails.
    std::unique_ptr<QProcess> sendNext(E2EHost &sender)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(E2EHost::environment());
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(datacourierPath(), {QStringLiteral("--home"), sender.home().root(), QStringLiteral("send-next")});
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    // Items being received (or kept to be continued): their temporary files.
    int receiving() const
    {
        // Counts the FILEID* temporary files, leaving out names that end in .part.
        const QStringList files = QDir(hq->home().tempPath()).entryList({QStringLiteral("FILEID*")}, QDir::Files);
        return int(std::count_if(files.begin(), files.end(), [](const QString &f) { return !f.endsWith(QLatin1String(".part")); }));
    }

    std::unique_ptr<E2EHost> hq;
    std::vector<std::unique_ptr<E2EHost>> senders;
};

} // namespace

TEST_F(ConcurrencyE2E, ThreeSendersDeliverTwentyMegabytesEachAtTheSameTime)
{
    QList<QByteArray> contents;
    for (int i = 0; i < 3; ++i)
        contents << queueFile(*senders[i], QStringLiteral("b%1.bin").arg(i + 1), 20 << 20);
    ASSERT_TRUE(hq->start());
    // Each sender behind a link of its own, slow enough that the three
    // transfers overlap however fast the stream is.
    std::vector<std::unique_ptr<SplittingProxy>> links;
    for (auto &s : senders) {
        // Each proxy forwards to HQ's port, and its sender is pointed at the proxy instead of at
        // HQ directly.
        links.push_back(std::make_unique<SplittingProxy>(hq->port(), 64 * 1024, 10));
        pointAt(*s, QStringLiteral("HQ"), links.back()->port());
    }
    std::vector<std::unique_ptr<QProcess>> runs;
    for (auto &s : senders)
        runs.push_back(sendNext(*s));
    int most = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Sampled on every poll, so most ends up as the largest number of receptions seen at
            // the same moment.
            most = std::max(most, receiving());
            return std::all_of(runs.begin(), runs.end(), [](auto &p) { return p->state() == QProcess::NotRunning; });
        },
        600000));
    for (auto &p : runs) {
        EXPECT_EQ(p->exitCode(), 0) << p->readAll().constData();
    }
    EXPECT_EQ(most, 3) << "the three items were received side by side";
    for (int i = 0; i < 3; ++i) {
        QFile f(hq->received(QStringLiteral("b%1.bin").arg(i + 1)));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == contents[i]) << "b" << i + 1;
    }
    const auto rows = hq->store()->allFileIn();
    ASSERT_EQ(rows->size(), 3);
    QStringList from;
    for (const FileInRow &row : *rows)
        from << row.SenderID;
    // Sorted because the order of arrival is not fixed.
    from.sort();
    EXPECT_EQ(from, (QStringList{QStringLiteral("B1"), QStringLiteral("B2"), QStringLiteral("B3")}));
}

TEST_F(ConcurrencyE2E, ASenderKilledInTheMiddleDoesNotHoldUpTheNext)
{
    queueFile(*senders[0], QStringLiteral("big.bin"), 20 << 20);
    const QByteArray small = queueFile(*senders[1], QStringLiteral("small.bin"), 5000);
    ASSERT_TRUE(hq->start());
    auto killed = sendNext(*senders[0]);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList files = QDir(hq->home().tempPath()).entryList({QStringLiteral("FILEID*")}, QDir::Files);
            // Waits until the first temporary file exceeds 2 << 20, that is 2,097,152 bytes, so
            // the kill lands in the middle of the transfer.
            return !files.isEmpty() && QFileInfo(QDir(hq->home().tempPath()).filePath(files.first())).size() > (2 << 20);
        },
        120000));
    killed->kill();
    killed->waitForFinished();

    QElapsedTimer timer;
    timer.start();
    // This call blocks, so the timer measures the whole send by B2 that follows the kill.
    const auto next = senders[1]->dc({QStringLiteral("send-next")});
    EXPECT_EQ(next.exitCode, 0) << next.out.constData() << next.err.constData();
    std::printf("the next sender's item took %lld ms after the kill\n", static_cast<long long>(timer.elapsed()));
    EXPECT_EQ(hq->home().readFile(QStringLiteral("DataTransfer/small.bin")), small);
    // The killed sender's half item is kept for it to continue, and not placed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hq->store()->allFileIn()->size() == 2 && receiving() == 1; }, 5000));
    EXPECT_TRUE(hq->log().contains("is kept with")) << hq->log().constData();
    EXPECT_FALSE(QFileInfo::exists(hq->received(QStringLiteral("big.bin"))));
}

TEST_F(ConcurrencyE2E, AFiftyMegabyteItemGoesThroughAFloodOfStrangers)
{
    const QByteArray content = queueFile(*senders[0], QStringLiteral("fifty.bin"), 50 << 20);
    // Freed memory that the sanitizer holds back to catch late uses is not
    // the host's.
    hq->setEnv(QStringLiteral("ASAN_OPTIONS"), qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(":quarantine_size_mb=16"));
    ASSERT_TRUE(hq->start());
    // Peak memory just after start, used as the base of the limit under the sanitizer.
    const qint64 idleMemory = hq->peakMemory();

    // Undisturbed, as the reference of this run.
    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(senders[0]->dc({QStringLiteral("send-next")}).exitCode, 0);
    const qint64 undisturbed = timer.elapsed();
    // Queues the same file again so the flooded run moves exactly as much data as the reference
    // run.
    const auto again = senders[0]->dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"),
                                       QStringLiteral("HQ"), QStringLiteral("--file"),
                                       senders[0]->home().path(QStringLiteral("out/fifty.bin"))});
    ASSERT_EQ(again.exitCode, 0);

    // 500 idle connections from one stranger, a slow-loris of 100 from
    // another (a byte a second each), and a new connection every 100 ms
    // from a third.
    std::vector<std::unique_ptr<QTcpSocket>> idle, loris, stream;
    auto open = [&](std::vector<std::unique_ptr<QTcpSocket>> &into, const char *from) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QString::fromLatin1(from)));
        s->connectToHost(QHostAddress::LocalHost, hq->port());
        into.push_back(std::move(s));
    };
    for (int i = 0; i < 500; ++i)
        open(idle, "127.0.0.2");
    for (int i = 0; i < 100; ++i)
        open(loris, "127.0.0.3");
    QTimer drip, every100;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (auto &s : loris)
            if (s->state() == QAbstractSocket::ConnectedState)
                s->write("D");
    });
    QObject::connect(&every100, &QTimer::timeout, [&] { open(stream, "127.0.0.4"); });
    // Every 1000 ms each still-connected slow-loris socket writes one byte.
    drip.start(1000);
    every100.start(100);

    timer.restart();
    auto run = sendNext(*senders[0]);
    // qWaitFor keeps processing events while it waits, which is what lets both timers keep firing
    // during the transfer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->state() == QProcess::NotRunning; }, 600000));
    const qint64 flooded = timer.elapsed();
    drip.stop();
    every100.stop();
    EXPECT_EQ(run->exitCode(), 0) << run->readAll().constData();
    std::printf("50 MB undisturbed %lld ms, under the flood %lld ms (ratio %.2f); %zu connections tried; "
                "receiver's peak memory %lld MB, %lld MB when it had started\n",
                static_cast<long long>(undisturbed), static_cast<long long>(flooded),
                static_cast<double>(flooded) / static_cast<double>(undisturbed), idle.size() + loris.size() + stream.size(),
                static_cast<long long>(hq->peakMemory() >> 20), static_cast<long long>(idleMemory >> 20));
    // For example, an undisturbed run of 4000 ms allows the flooded run up to 11999 ms.
    EXPECT_LT(flooded, 3 * undisturbed);
    // Under the sanitizer, an idle peak of 300 MB, for instance, would allow a peak of up to 400
    // MB.
    EXPECT_LT(hq->peakMemory(), kSanitized ? idleMemory + kReceiverMemoryLimit : kReceiverMemoryLimit);
    QFile f(hq->received(QStringLiteral("fifty.bin")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The item must arrive intact despite the flood.
    EXPECT_TRUE(f.readAll() == content);
}
