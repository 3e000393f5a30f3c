#include "e2efixture.h"

#include "support/silentlistener.h"

#include <QDateTime>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

// An office and its branches, some of which cannot be reached: one whose
// router drops every packet (a connect hangs), one whose port is closed.
class ChainE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort());
        live = std::make_unique<E2EHost>(QStringLiteral("LIVE"), freePort());
        ASSERT_TRUE(hq->knows(*live) && live->knows(*hq));
    }
    void TearDown() override
    {
        for (E2EHost *h : {hq.get(), live.get()})
            if (h && h->running())
                h->stop();
    }
    static int set(E2EHost &h, const char *key, const QString &value)
    {
        return h.dc({QStringLiteral("config"), QStringLiteral("set"), QLatin1String(key), value}).exitCode;
    }
    // The activity log's lines of `host` that contain `text`.
    static QList<QByteArray> lines(E2EHost &host, const QByteArray &text)
    {
        QList<QByteArray> found;
        for (const QByteArray &line : host.log().split('\n'))
            if (line.contains(text))
                found << line;
        return found;
    }
    QDateTime nextAttempt(const QString &hostId)
    {
        auto fleet = hq->store()->fleet(QStringLiteral("HQ"), false);
        if (fleet)
            for (const FleetRow &r : *fleet)
                if (r.HostID == hostId)
                    return r.NextAttemptAt;
        return {};
    }

    std::unique_ptr<E2EHost> hq, live;
};

} // namespace

TEST_F(ChainE2E, ASilentAndARefusingBranchHoldNobodyUpAndAreLeftAloneUntilTheirTime)
{
    SilentListener silent;
    ASSERT_TRUE(silent.ok()) << silent.error().toStdString();
    const quint16 closed = freePort();
    pointAt(*hq, QStringLiteral("SILENT"), silent.port());
    pointAt(*hq, QStringLiteral("REFUSING"), closed);
    // A connect that hangs is given twenty seconds, time enough for the
    // live branch however loaded the machine; the wait after a failure
    // starts at the interval (3 s) while the host ticks every 200 ms.
    hq->setEnv(QStringLiteral("DATACOURIER_TIMING"),
               QStringLiteral("transfer=30000,connect=20000,tcpconnect=20000,closepause=20,finishpause=20,client=200"));
    ASSERT_EQ(set(*hq, "TransferInvervalInSecond", QStringLiteral("3")), 0);
    // The two unreachable branches come first in the list.
    queueItem(*hq, QStringLiteral("SILENT"), {QStringLiteral("--command"), QStringLiteral("TO_SILENT"),
                                              QStringLiteral("--priority"), QStringLiteral("10")});
    queueItem(*hq, QStringLiteral("REFUSING"), {QStringLiteral("--command"), QStringLiteral("TO_REFUSING"),
                                                QStringLiteral("--priority"), QStringLiteral("10")});
    queueItem(*hq, QStringLiteral("LIVE"), {QStringLiteral("--command"), QStringLiteral("TO_LIVE")});
    ASSERT_TRUE(live->start());
    ASSERT_TRUE(hq->start());

    // The live branch has its item while the connect to the silent one
    // still hangs.
    auto arrived = [&] {
        auto rows = live->store()->allFileIn();
        return rows && std::any_of(rows->begin(), rows->end(),
                                   [](const FileInRow &r) { return r.FileName == QLatin1String("TO_LIVE"); });
    };
    ASSERT_TRUE(QTest::qWaitFor(arrived, 60000)) << hq->log().constData();
    EXPECT_TRUE(lines(*hq, "host SILENT cannot be reached").isEmpty())
        << "the live branch waited for the silent one:\n"
        << hq->log().constData();

    // Each is left alone until its time: the second attempt comes no
    // earlier than the time the first failure set (the log's clock has
    // whole seconds).
    for (const QString &id : {QStringLiteral("REFUSING"), QStringLiteral("SILENT")}) {
        const QByteArray marker = QStringLiteral("host %1 cannot be reached").arg(id).toUtf8();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !lines(*hq, marker).isEmpty(); }, 60000)) << hq->log().constData();
        const QDateTime first = nextAttempt(id);
        ASSERT_TRUE(first.isValid());
        ASSERT_TRUE(QTest::qWaitFor([&] { return lines(*hq, marker).size() >= 2; }, 60000)) << hq->log().constData();
        EXPECT_GE(QDateTime::currentDateTime().addSecs(1), first) << id.toStdString() << " was tried again too early";
        EXPECT_GE(nextAttempt(id), first) << "the wait did not grow";
    }
}

TEST_F(ChainE2E, AnAvailabilitySignalFromAnUnreachableBranchEndsItsWait)
{
    // A wait of at least four minutes after the first failure.
    hq->setEnv(QStringLiteral("DATACOURIER_TIMING"), QStringLiteral("transfer=3000,closepause=20,finishpause=20,client=200"));
    live->setEnv(QStringLiteral("DATACOURIER_TIMING"), QStringLiteral("transfer=3000,closepause=20,finishpause=20,client=200"));
    ASSERT_EQ(set(*hq, "TransferInvervalInSecond", QStringLiteral("300")), 0);
    queueItem(*hq, QStringLiteral("LIVE"), {QStringLiteral("--command"), QStringLiteral("TO_LIVE")});
    queueItem(*live, QStringLiteral("HQ"), {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE"),
                                            QStringLiteral("--priority"), QStringLiteral("1")});
    ASSERT_TRUE(hq->start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines(*hq, "host LIVE cannot be reached").isEmpty(); }, 60000))
        << hq->log().constData();
    const QDateTime next = nextAttempt(QStringLiteral("LIVE"));
    ASSERT_GE(QDateTime::currentDateTime().secsTo(next), 200);

    // The branch comes up and says so: the office's item goes at once.
    ASSERT_TRUE(live->start());
    auto arrived = [&] {
        auto rows = live->store()->allFileIn();
        return rows && std::any_of(rows->begin(), rows->end(),
                                   [](const FileInRow &r) { return r.FileName == QLatin1String("TO_LIVE"); });
    };
    EXPECT_TRUE(QTest::qWaitFor(arrived, 120000)) << hq->log().constData();
    EXPECT_LT(QDateTime::currentDateTime(), next) << "it waited out its time instead";
    EXPECT_FALSE(nextAttempt(QStringLiteral("LIVE")).isValid());
}

TEST_F(ChainE2E, AOneItemConnectionBetweenNewHostsEndsWithoutTheOldPauses)
{
    // Pauses of a minute after each item: only the old conversation keeps
    // them.
    for (E2EHost *h : {hq.get(), live.get()})
        h->setEnv(QStringLiteral("DATACOURIER_TIMING"), QStringLiteral("closepause=60000,finishpause=60000"));
    queueItem(*hq, QStringLiteral("LIVE"), {QStringLiteral("--command"), QStringLiteral("TO_LIVE")});
    ASSERT_TRUE(live->start());
    QElapsedTimer clock;
    clock.start();
    const auto r = hq->dc({QStringLiteral("send-next")});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_LT(clock.elapsed(), 45000) << "send-next waited out the pause after its item";
}
