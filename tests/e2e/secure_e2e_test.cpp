#include "e2efixture.h"

#include "support/rawpeer.h"
#include "support/splittingproxy.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

// Hosts that both speak the secure protocol; the sender's send-next runs as
// a process while this test's event loop serves the proxies and raw peers.
class SecureE2E : public TwoHostsE2E {
protected:
    // send-next at `from`, with the event loop running; its exit code.
    static int sendNext(E2EHost &from, qint64 *elapsedMs = nullptr)
    {
        QProcess p;
        p.setProcessEnvironment(E2EHost::environment());
        QElapsedTimer timer;
        timer.start();
        p.start(datacourierPath(), {QStringLiteral("--home"), from.home().root(), QStringLiteral("send-next")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 120000));
        if (elapsedMs)
            *elapsedMs = timer.elapsed();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    static QString fingerprintOf(E2EHost &h)
    {
        const auto r = h.dc({QStringLiteral("identity")});
        return QString::fromUtf8(r.out.split('\n').value(0).mid(13).trimmed());
    }
    // Whether the branch received an item of that name (a command's name
    // is its first field).
    bool branchHas(const QString &fileName)
    {
        const auto rows = branch->store()->allFileIn();
        for (const FileInRow &row : *rows)
            if (row.FileName == fileName || row.FileName == fileName.section(QLatin1Char(';'), 0, 0))
                return true;
        return false;
    }
};

} // namespace

TEST_F(SecureE2E, TwoNewHostsSpeakTlsAndNothingOfTheItemsOrTheCompanyCodeCrossesInClear)
{
    ASSERT_TRUE(branch->start());
    SplittingProxy path(branch->port(), 4096, 0);
    pointAt(*hq, QStringLiteral("BRANCH01"), path.port());
    const QByteArray content = QByteArray("SECRET-LEDGER-LINE;").repeated(2000);
    hq->home().writeFile(QStringLiteral("out/very-secret-name.txt"), content);
    hq->home().writeFile(QStringLiteral("out/folder/inner-secret.txt"), "inner secret");
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/very-secret-name.txt"))});
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--folder"), hq->home().path(QStringLiteral("out/folder"))});
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("SEND_DATA;11;2031")});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendNext(*hq), 0) << i;

    QFile received(branch->received(QStringLiteral("very-secret-name.txt")));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), content);
    EXPECT_TRUE(QFile::exists(branch->received(QStringLiteral("folder/inner-secret.txt"))));
    // The command reached the accounting program with its parameters.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QString &call : branch->ledgerCalls())
                if (call.endsWith(QLatin1String(";11;2031")))
                    return true;
            return false;
        },
        10000));

    const QByteArray wire = path.seen();
    EXPECT_TRUE(wire.contains("DCSTLS0001") && wire.contains("DCSTLSOK01")) << "the offer and its acceptance";
    for (const char *secret : {"SECRET-LEDGER-LINE", "very-secret-name", "inner-secret", "SEND_DATA", "12345678",
                               "DCINTG0000", "DCWTSF0000"})
        EXPECT_FALSE(wire.contains(secret)) << secret << " crossed in clear";

    // Each side learned the other's key at first contact.
    const auto atHq = hq->store()->hostKey(QStringLiteral("BRANCH01"));
    ASSERT_TRUE(atHq.ok() && atHq->has_value());
    EXPECT_EQ((*atHq)->KeyFingerprint, fingerprintOf(*branch));
    EXPECT_EQ((*atHq)->KeyState, QStringLiteral("learned"));
    EXPECT_EQ((*atHq)->Protocol, QStringLiteral("secure"));
    const auto atBranch = branch->store()->hostKey(QStringLiteral("HQ"));
    ASSERT_TRUE(atBranch.ok() && atBranch->has_value());
    EXPECT_EQ((*atBranch)->KeyFingerprint, fingerprintOf(*hq));
    EXPECT_EQ((*atBranch)->Protocol, QStringLiteral("secure"));
    EXPECT_TRUE(hq->log().contains("first contact with BRANCH01 from 127.0.0.1: its key " + fingerprintOf(*branch).toUtf8()
                                   + " is learned, not confirmed"));
}

TEST_F(SecureE2E, AnImpostorWithTheRightIdAndCodeButAnotherKeyIsRefusedAndChangesNothing)
{
    // The branch knows HQ's real key from a first, genuine contact.
    ASSERT_TRUE(branch->start());
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("GENUINE")});
    ASSERT_EQ(sendNext(*hq), 0);
    ASSERT_TRUE(branchHas(QStringLiteral("GENUINE")));
    const HostRow before = branch->store()->HostByID(QStringLiteral("HQ"))->value();

    // Another home that calls itself HQ, with the company code, on another
    // port and with a key of its own.
    E2EHost impostor(QStringLiteral("HQ"), freePort());
    ASSERT_TRUE(impostor.knows(*branch));
    queueItem(impostor, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("SET_DATETIME;2001-01-01 00:00:00")});
    EXPECT_NE(sendNext(impostor), 0);

    EXPECT_FALSE(branchHas(QStringLiteral("SET_DATETIME;2001-01-01 00:00:00")));
    const HostRow after = branch->store()->HostByID(QStringLiteral("HQ"))->value();
    EXPECT_EQ(after.HostPort, before.HostPort) << "the impostor's address was not learned";
    EXPECT_EQ(after.HostIP, before.HostIP);
    EXPECT_TRUE(branch->log().contains("HQ presented the key " + fingerprintOf(impostor).toUtf8()))
        << branch->log().constData();
    const auto status = branch->dc({QStringLiteral("status")});
    EXPECT_TRUE(status.out.contains("Key mismatches")) << status.out.constData();
    EXPECT_TRUE(status.out.contains(fingerprintOf(impostor).toUtf8()));
}

TEST_F(SecureE2E, AReceiverWithAnotherKeyGetsNothingAndIsLogged)
{
    // HQ has the branch's key pinned from its card.
    const auto card = branch->dc({QStringLiteral("identity")}).out.split('\n').value(1).mid(6).trimmed();
    ASSERT_EQ(hq->dc({QStringLiteral("host"), QStringLiteral("import"), QString::fromUtf8(card)}).exitCode, 0);
    // A man in the middle: a host that calls itself BRANCH01 with its own
    // key, where HQ looks for the branch.
    E2EHost middle(QStringLiteral("BRANCH01"), freePort());
    ASSERT_TRUE(middle.knows(*hq));
    ASSERT_TRUE(middle.start());
    pointAt(*hq, QStringLiteral("BRANCH01"), middle.port());
    ASSERT_EQ(hq->dc({QStringLiteral("host"), QStringLiteral("trust"), QStringLiteral("BRANCH01"), fingerprintOf(*branch)})
                  .exitCode,
              0);
    const qint64 id = queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("FOR_BRANCH_ONLY")});
    EXPECT_NE(sendNext(*hq), 0);
    EXPECT_EQ(hq->store()->FileOut(id)->value().Status, QStringLiteral("RTS")) << "still waiting for the real branch";
    EXPECT_TRUE(middle.store()->allFileIn()->isEmpty());
    EXPECT_TRUE(hq->log().contains("BRANCH01 presented the key " + fingerprintOf(middle).toUtf8())) << hq->log().constData();
    middle.stop();
}

TEST_F(SecureE2E, AKeyedHostIsNeverSpokenToInClearAndALegacyOneIsNotMadeToWaitTwice)
{
    // A receiver that greets as BRANCH01 and never answers the offer: the
    // offer stripped on the way, or an old host.
    RawServer old;
    pointAt(*hq, QStringLiteral("BRANCH01"), old.port());
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("ANY")});

    auto talk = [&](QByteArray &heard, qint64 &elapsed) {
        QProcess p;
        p.setProcessEnvironment(E2EHost::environment());
        QElapsedTimer timer;
        timer.start();
        p.start(datacourierPath(), {QStringLiteral("--home"), hq->home().root(), QStringLiteral("send-next")});
        if (!old.waitForClient(20000))
            return;
        old.client()->send("DCINTC0000,BRANCH01");
        heard = old.client()->read(3000, 600);
        if (heard.contains("DCINTG0000")) {
            // An old receiver admits it and runs the command.
            old.client()->send("DCACCPD0000,");
            if (old.client()->read(5000, 300).startsWith("COMMAND000,"))
                old.client()->send("CMDRANSC00,");
        }
        QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000);
        elapsed = timer.elapsed();
        old.close();
    };

    // With the branch's key pinned, HQ offers and, unanswered, says nothing
    // more: no introduction, no company code in clear.
    ASSERT_EQ(hq->dc({QStringLiteral("host"), QStringLiteral("trust"), QStringLiteral("BRANCH01"), fingerprintOf(*branch)})
                  .exitCode,
              0);
    QByteArray heard;
    qint64 elapsed = 0;
    talk(heard, elapsed);
    EXPECT_EQ(heard, QByteArray("DCSTLS0001"));
    EXPECT_TRUE(hq->log().contains("BRANCH01 has a key")) << hq->log().constData();

    // Without a key: after the unanswered offer HQ goes on in clear, and
    // remembers that this host is legacy.
    auto store = hq->store();
    ASSERT_TRUE(store->setHostKey(QStringLiteral("BRANCH01"), QString(), QString()).ok());
    old = RawServer();
    pointAt(*hq, QStringLiteral("BRANCH01"), old.port());
    talk(heard, elapsed);
    EXPECT_TRUE(heard.startsWith("DCSTLS0001")) << heard.constData();
    EXPECT_TRUE(heard.contains("DCINTG0000,HQ;")) << heard.constData();
    EXPECT_EQ(store->hostKey(QStringLiteral("BRANCH01"))->value().Protocol, QStringLiteral("legacy"));

    // The next connection: the old conversation at once, byte for byte.
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("NEXT")});
    heard.clear();
    old = RawServer();
    pointAt(*hq, QStringLiteral("BRANCH01"), old.port());
    talk(heard, elapsed);
    EXPECT_TRUE(heard.startsWith("DCINTG0000,HQ;")) << heard.constData();
    EXPECT_FALSE(heard.contains("DCSTLS0001"));
}

TEST_F(SecureE2E, GarbageAfterTheSwitchAndAHandshakeThatNeverEndsDisturbNobodyElse)
{
    ASSERT_TRUE(branch->start());
    // One stranger accepts the switch and then sends garbage; another
    // accepts it and then says nothing at all.
    RawPeer garbage, silent;
    for (RawPeer *peer : {&garbage, &silent}) {
        ASSERT_TRUE(peer->connectTo(branch->port(), QStringLiteral("127.0.0.2")));
        EXPECT_TRUE(peer->read().startsWith("DCINTC0000,BRANCH01"));
        peer->send("DCSTLS0001");
        EXPECT_EQ(peer->read(), QByteArray("DCSTLSOK01"));
    }
    garbage.send(QByteArray(4096, '\x16'));
    EXPECT_TRUE(waitUntil([&] { return garbage.socket().state() == QAbstractSocket::UnconnectedState; }, 10000))
        << "garbage ends its connection";

    // Meanwhile a genuine host delivers.
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("DURING_THE_ATTACK")});
    EXPECT_EQ(sendNext(*hq), 0);
    EXPECT_TRUE(branchHas(QStringLiteral("DURING_THE_ATTACK")));

    // The silent one is closed when its time to be admitted is over (or,
    // with the short waits of these tests, when the watchdog finds it quiet
    // for longer than a transfer may be).
    EXPECT_TRUE(waitUntil([&] { return silent.socket().state() == QAbstractSocket::UnconnectedState; }, 30000));
    EXPECT_TRUE(branch->log().contains("is closed: it was not admitted in time")
                || branch->log().contains("is closed: nothing arrived for too long"))
        << branch->log().constData();
}

TEST_F(SecureE2E, WithPinningRequiredAnUnknownKeyIsRefusedUntilItIsPinnedByHand)
{
    ASSERT_EQ(branch->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("RequireKeyPinning"),
                          QStringLiteral("true")})
                  .exitCode,
              0);
    ASSERT_TRUE(branch->start());
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("FIRST")});
    EXPECT_NE(sendNext(*hq), 0);
    EXPECT_FALSE(branchHas(QStringLiteral("FIRST")));
    EXPECT_TRUE(branch->log().contains("no key is pinned for it and RequireKeyPinning is on")) << branch->log().constData();

    ASSERT_EQ(branch->dc({QStringLiteral("host"), QStringLiteral("trust"), QStringLiteral("HQ"), fingerprintOf(*hq)}).exitCode, 0);
    EXPECT_EQ(sendNext(*hq), 0);
    EXPECT_TRUE(branchHas(QStringLiteral("FIRST")));
}
