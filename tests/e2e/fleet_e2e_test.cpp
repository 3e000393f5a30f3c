// The fleet view from the central office: three host processes exchange
// items, one branch is stopped, and `fleet --json` tells the two apart.
#include "e2efixture.h"

#include "support/linkemulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

class Fleet : public ::testing::Test {
protected:
    void SetUp() override
    {
        hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort());
        b1 = std::make_unique<E2EHost>(QStringLiteral("BRANCH01"), freePort());
        b2 = std::make_unique<E2EHost>(QStringLiteral("BRANCH02"), freePort());
        ASSERT_TRUE(hq->knows(*b1) && hq->knows(*b2) && b1->knows(*hq) && b2->knows(*hq));
        for (E2EHost *h : {hq.get(), b1.get(), b2.get()}) {
            h->setEnv(QStringLiteral("DATACOURIER_TIMING"),
                      QStringLiteral("transfer=3000,watchdog=1000,closepause=20,finishpause=20,client=200,"
                                     "commands=300,apply=500"));
            ASSERT_EQ(set(*h, "TransferInvervalInSecond", "1"), 0);
        }
        // Each host reads its clock in its own zone, as hosts in other
        // zones (or with a clock that is off) do: BRANCH02's answers carry
        // a time 90 minutes ahead of the office's.
        hq->setEnv(QStringLiteral("TZ"), QStringLiteral("UTC"));
        b1->setEnv(QStringLiteral("TZ"), QStringLiteral("UTC"));
        b2->setEnv(QStringLiteral("TZ"), QStringLiteral("<+0130>-01:30"));
        ASSERT_EQ(set(*hq, "StaleAfterSecond", "4"), 0);
        // A stopped branch is tried again within two seconds once it is
        // back, however long it was away.
        ASSERT_EQ(set(*hq, "UnreachableRetryMaxSecond", "2"), 0);
    }
    void TearDown() override
    {
        for (E2EHost *h : {hq.get(), b1.get(), b2.get()})
            if (h && h->running())
                h->stop();
    }
    static int set(E2EHost &h, const char *key, const char *value)
    {
        return h.dc({QStringLiteral("config"), QStringLiteral("set"), QLatin1String(key), QLatin1String(value)}).exitCode;
    }
    static qint64 waitingAt(E2EHost &h)
    {
        qint64 n = 0;
        const auto store = h.store();
        const auto rows = store->allFileOut();
        for (const auto &r : *rows)
            n += r.Status == QLatin1String("RTS") ? 1 : 0;
        return n;
    }
    QJsonObject fleetOf(const QString &host)
    {
        const auto r = hq->dc({QStringLiteral("fleet"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        const QJsonArray hosts = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("hosts")).toArray();
        for (const QJsonValue &h : hosts)
            if (h.toObject().value(QStringLiteral("hostId")).toString() == host)
                return h.toObject();
        ADD_FAILURE() << "no " << host.toStdString() << " in " << r.out.constData();
        return {};
    }

    QString statusText()
    {
        const auto r = hq->dc({QStringLiteral("status")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out);
    }
    QJsonObject statusJson()
    {
        const auto r = hq->dc({QStringLiteral("status"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QJsonDocument::fromJson(r.out).object();
    }

    std::unique_ptr<E2EHost> hq, b1, b2;
};

TEST_F(Fleet, AStoppedBranchTurnsStaleOnceWhileTheOtherStaysCurrentWithItsQueueAndClock)
{
    ASSERT_TRUE(b1->start());
    ASSERT_TRUE(b2->start());
    ASSERT_TRUE(hq->start());
    for (int i = 0; i < 3; ++i) {
        queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")});
        queueItem(*hq, QStringLiteral("BRANCH02"), {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")});
    }
    // A signal the other way: BRANCH01 comes in to the office.
    queueItem(*b1, QStringLiteral("HQ"), {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitingAt(*hq) == 0 && waitingAt(*b1) == 0; }, 60000));

    // BRANCH02 stops; what is queued for it waits. BRANCH01 keeps getting
    // items, so it stays in contact.
    ASSERT_EQ(b2->stop(), 0);
    for (int i = 0; i < 2; ++i)
        queueItem(*hq, QStringLiteral("BRANCH02"), {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")});
    QJsonObject stopped;
    for (int second = 0; second < 30; ++second) {
        queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")});
        QTest::qWait(1000);
        stopped = fleetOf(QStringLiteral("BRANCH02"));
        if (stopped.value(QStringLiteral("state")).toString() == QLatin1String("stale") && second >= 6)
            break;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitingAt(*hq) == 2; }, 20000)) << waitingAt(*hq);
    stopped = fleetOf(QStringLiteral("BRANCH02"));
    const QJsonObject current = fleetOf(QStringLiteral("BRANCH01"));

    EXPECT_EQ(stopped.value(QStringLiteral("state")).toString(), QStringLiteral("stale"));
    EXPECT_FALSE(stopped.value(QStringLiteral("staleSince")).isNull());
    EXPECT_EQ(stopped.value(QStringLiteral("waiting")).toInteger(), 2);
    EXPECT_FALSE(stopped.value(QStringLiteral("oldestWaiting")).isNull());
    EXPECT_TRUE(stopped.value(QStringLiteral("lastFailure")).toString().contains(QLatin1String("cannot connect")))
        << stopped.value(QStringLiteral("lastFailure")).toString().toStdString();
    // Its answers carried its own clock, 5400 s ahead (give or take the
    // seconds the answer took).
    EXPECT_NEAR(stopped.value(QStringLiteral("clockOffsetSeconds")).toDouble(), 5400, 2);
    EXPECT_EQ(stopped.value(QStringLiteral("protocol")).toString(), QStringLiteral("secure"));

    EXPECT_EQ(current.value(QStringLiteral("state")).toString(), QStringLiteral("current"));
    EXPECT_EQ(current.value(QStringLiteral("waiting")).toInteger(), 0); // all of its items went
    EXPECT_NEAR(current.value(QStringLiteral("clockOffsetSeconds")).toDouble(), 0, 2);
    EXPECT_EQ(current.value(QStringLiteral("lastAddress")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(current.value(QStringLiteral("lastContactIn")).isNull());
    EXPECT_FALSE(current.value(QStringLiteral("lastContactOut")).isNull());
    EXPECT_EQ(current.value(QStringLiteral("retrying")).toInteger(), 0);
    EXPECT_EQ(current.value(QStringLiteral("setAside")).toInteger(), 0);

    // Told once, however many looks later.
    QTest::qWait(2000);
    EXPECT_EQ(hq->log().count("FleetWatch: host BRANCH02"), 1) << hq->log().constData();
    EXPECT_EQ(hq->log().count("FleetWatch: host BRANCH01"), 0);

    // Back in contact, it is current again.
    ASSERT_TRUE(b2->start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitingAt(*hq) == 0; }, 30000));
    EXPECT_EQ(fleetOf(QStringLiteral("BRANCH02")).value(QStringLiteral("state")).toString(), QStringLiteral("current"));
    EXPECT_TRUE(fleetOf(QStringLiteral("BRANCH02")).value(QStringLiteral("staleSince")).isNull());
    EXPECT_EQ(hq->stop(), 0);
}

TEST_F(Fleet, StatusListsEveryTransferUnderWayAndTheBranchesThatCannotBeReached)
{
    // Each branch sits behind a slow link of its own, so that both large
    // items are on their way at once for many seconds: a sender counts what
    // it hands its socket, and the buffers on the way take several
    // megabytes at once. BRANCH03's port is closed.
    LinkEmulator links(64 * 1024);
    for (E2EHost *b : {b1.get(), b2.get()}) {
        const int link = links.addLink({{10, 1024 * 1024, -1}, {10, 0, -1}});
        const quint16 port = links.addRoute(link, LinkEmulator::Caller::Near, QHostAddress::LocalHost, 0,
                                            QHostAddress::LocalHost, b->port());
        ASSERT_NE(port, 0) << links.error().toStdString();
        pointAt(*hq, b->id(), port);
        const QString file = QStringLiteral("out/%1.bin").arg(b->id());
        hq->home().writeFile(file, randomBytes(32 * 1024 * 1024));
        queueItem(*hq, b->id(), {QStringLiteral("--file"), hq->home().path(file)});
    }
    pointAt(*hq, QStringLiteral("BRANCH03"), freePort());
    queueItem(*hq, QStringLiteral("BRANCH03"), {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE")});
    for (E2EHost *h : {hq.get(), b1.get(), b2.get()})
        h->setEnv(QStringLiteral("DATACOURIER_TIMING"),
                  QStringLiteral("transfer=30000,watchdog=1000,closepause=20,finishpause=20,client=200"));
    ASSERT_TRUE(b1->start());
    ASSERT_TRUE(b2->start());
    ASSERT_TRUE(hq->start());

    // A line for each transfer, with its percent.
    QString text;
    auto sendingTo = [&](const char *id) {
        return text.contains(QRegularExpression(QStringLiteral("\\n  sending to %1: .*, \\d+ %").arg(QLatin1String(id))));
    };
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            text = statusText();
            return sendingTo("BRANCH01") && sendingTo("BRANCH02");
        },
        90000))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nTransfers under way:\n"))) << text.toStdString();
    QJsonArray transfers;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            transfers = statusJson().value(QStringLiteral("transfers")).toArray();
            QSet<QString> receivers;
            for (const QJsonValue &t : transfers)
                if (t.toObject().value(QStringLiteral("direction")).toString() == QLatin1String("sending")
                    && t.toObject().value(QStringLiteral("percent")).isDouble())
                    receivers.insert(t.toObject().value(QStringLiteral("receiver")).toString());
            return receivers == QSet<QString>{QStringLiteral("BRANCH01"), QStringLiteral("BRANCH02")};
        },
        60000))
        << QJsonDocument(transfers).toJson().constData();

    // The closed one is left alone until its next attempt, and says when.
    static const QRegularExpression unreachable(
        QStringLiteral("\\n  BRANCH03 \\(BRANCH03 host\\): unreachable since (\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d), "
                       "next attempt (\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d)\\n"));
    QRegularExpressionMatch line;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            text = statusText();
            line = unreachable.match(text);
            return line.hasMatch();
        },
        60000))
        << text.toStdString();
    EXPECT_LE(line.captured(1), line.captured(2)) << "the next attempt comes before the failure";
    QJsonObject listed;
    for (const QJsonValue &h : statusJson().value(QStringLiteral("unreachable")).toArray())
        if (h.toObject().value(QStringLiteral("hostId")).toString() == QLatin1String("BRANCH03"))
            listed = h.toObject();
    EXPECT_TRUE(listed.value(QStringLiteral("unreachableSince")).isString()) << QJsonDocument(listed).toJson().constData();
    EXPECT_TRUE(listed.value(QStringLiteral("nextAttemptAt")).isString()) << QJsonDocument(listed).toJson().constData();
    const QJsonObject seen = fleetOf(QStringLiteral("BRANCH03"));
    EXPECT_EQ(seen.value(QStringLiteral("state")).toString(), QStringLiteral("unreachable"));
    EXPECT_TRUE(seen.value(QStringLiteral("nextAttemptAt")).isString());
}

} // namespace
