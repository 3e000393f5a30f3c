// One item queued for every branch: each branch receives the same bytes
// from the one copy the office keeps.
#include "e2efixture.h"

#include "support/splittingproxy.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

TEST(GroupsE2E, StoredContentQueuedOnceForEveryBranchArrivesAtEachOfThem)
{
    E2EHost hq(QStringLiteral("HQ"), freePort());
    E2EHost b1(QStringLiteral("BRANCH01"), freePort());
    E2EHost b2(QStringLiteral("BRANCH02"), freePort());
    ASSERT_TRUE(hq.knows(b1) && hq.knows(b2) && b1.knows(hq) && b2.knows(hq));
    ASSERT_TRUE(b1.start());
    ASSERT_TRUE(b2.start());

    const QByteArray bytes = randomBytes(300 * 1024);
    hq.home().writeFile(QStringLiteral("prices.bin"), bytes);
    const auto added = hq.dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to-all"),
                              QStringLiteral("--content"), hq.home().path(QStringLiteral("prices.bin"))});
    ASSERT_EQ(added.exitCode, 0) << added.err.constData();
    const QList<QByteArray> ids = added.out.trimmed().split('\n');
    ASSERT_EQ(ids.size(), 2) << added.out.constData();
    {
        auto store = hq.store();
        auto q = store->query(QStringLiteral("test"), QStringLiteral("SELECT count(*) FROM FileContent"));
        ASSERT_TRUE(q && q->next());
        EXPECT_EQ(q->value(0).toInt(), 1) << "the bytes are kept once";
    }

    // The office sends on its own timer, a row to each branch.
    hq.setEnv(QStringLiteral("DATACOURIER_TIMING"),
              QStringLiteral("transfer=3000,watchdog=1000,closepause=20,finishpause=20,client=200,apply=500"));
    ASSERT_EQ(hq.dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("TransferInvervalInSecond"),
                     QStringLiteral("1")})
                  .exitCode,
              0);
    ASSERT_TRUE(hq.start());
    for (E2EHost *branch : {&b1, &b2}) {
        SCOPED_TRACE(branch->id().toStdString());
        QFile received(branch->received(QStringLiteral("prices.bin")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.exists(); }, 60000));
        ASSERT_TRUE(received.open(QIODevice::ReadOnly));
        EXPECT_TRUE(received.readAll() == bytes);
    }
    auto store = hq.store();
    const auto settled = [&] {
        for (const QByteArray &id : ids)
            if (store->FileOut(id.toLongLong())->value().Status != QLatin1String("SSS"))
                return false;
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(settled, 30000)) << "both rows are confirmed";
}

// The old conversation sends each item as an archive of its own, named
// after the item: two senders packing and sending items of one name at the
// same time (each to a branch behind a slow link) must not share, overwrite
// or delete each other's archive.
TEST(GroupsE2E, ItemsOfOneNameForTwoBranchesTravelWholeOverTheOldConversationAtOnce)
{
    E2EHost hq(QStringLiteral("HQ"), freePort());
    E2EHost b1(QStringLiteral("BRANCH01"), freePort());
    E2EHost b2(QStringLiteral("BRANCH02"), freePort());
    ASSERT_TRUE(hq.knows(b1) && hq.knows(b2) && b1.knows(hq) && b2.knows(hq));
    SplittingProxy slow1(b1.port(), 4096, 5), slow2(b2.port(), 4096, 5);
    pointAt(hq, QStringLiteral("BRANCH01"), slow1.port());
    pointAt(hq, QStringLiteral("BRANCH02"), slow2.port());
    ASSERT_TRUE(b1.start());
    ASSERT_TRUE(b2.start());

    // A price list for every branch, and each branch's own report of the
    // same name.
    const QByteArray prices = randomBytes(400 * 1024);
    hq.home().writeFile(QStringLiteral("out/prices.bin"), prices);
    const auto added = hq.dc({QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to-all"),
                              QStringLiteral("--file"), hq.home().path(QStringLiteral("out/prices.bin"))});
    ASSERT_EQ(added.exitCode, 0) << added.err.constData();
    QMap<E2EHost *, QByteArray> reports;
    for (E2EHost *branch : {&b1, &b2}) {
        reports[branch] = randomBytes(300 * 1024);
        const QString path = QStringLiteral("out/%1/report.bin").arg(branch->id());
        hq.home().writeFile(path, reports[branch]);
        queueItem(hq, branch->id(), {QStringLiteral("--file"), hq.home().path(path)});
    }
    hq.setEnv(QStringLiteral("DATACOURIER_STREAMING"), QStringLiteral("0"));
    hq.setEnv(QStringLiteral("DATACOURIER_TIMING"),
              QStringLiteral("transfer=10000,watchdog=1000,closepause=20,finishpause=20,client=200,apply=500"));
    ASSERT_TRUE(hq.start());
    // Both are under way at the same time before either is done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow1.bytesTowardsTarget() > 50000 && slow2.bytesTowardsTarget() > 50000; },
                                60000));
    for (E2EHost *branch : {&b1, &b2}) {
        SCOPED_TRACE(branch->id().toStdString());
        for (const auto &[name, bytes] : {std::pair{QStringLiteral("prices.bin"), prices},
                                          std::pair{QStringLiteral("report.bin"), reports[branch]}}) {
            QFile received(branch->received(name));
            ASSERT_TRUE(QTest::qWaitFor([&] { return received.exists(); }, 120000)) << hq.log().constData();
            ASSERT_TRUE(received.open(QIODevice::ReadOnly));
            EXPECT_TRUE(received.readAll() == bytes) << name.toStdString();
        }
    }
    EXPECT_TRUE(QFile::exists(hq.home().path(QStringLiteral("out/prices.bin")))) << "the source stays with its rows";
}
