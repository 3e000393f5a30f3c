// Who a connecting peer is taken for: a host's key decides over TLS, a port
// or an address never lends a stranger a keyed host's identity in clear, a
// receiver never marks a peer legacy on a stranger's word, and what was
// learned of a key is shown, confirmed, refused and forgotten through the
// command line. Real host processes, real loopback sockets, real SQLite.
#include "e2efixture.h"

#include "support/rawpeer.h"
#include "support/splittingproxy.h"
#include "support/treesnapshot.h"

#include "transfer/securechannel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

// Company value sent as the last field of every hand-built introduction; the TLS checks later
// treat it as a secret that must never appear on the wire in clear.
const QString kCompany = QStringLiteral("12345678");



// A command item as a sender announces it.
QByteArray commandInfo(const QString &name)
{
    // The name fills the only placeholder and the other fields are fixed. The result follows the
    // "COMMAND000," prefix, so a receiver that takes it records one incoming row whose FileName is
    // this name.
    return QStringLiteral("51;0;0;COMMAND;;%1;0;2026/03/05 10:00:00;;;from a peer").arg(name).toUtf8();
}

QByteArray introduction(const QString &id, const QString &ip, quint16 port)
{
    return QStringLiteral("DCINTG0000,%1;%1 host;%2;%3;%4").arg(id, ip).arg(port).arg(kCompany).toUtf8();
}

// Test fixture over the two fixture hosts (hq and branch). The helpers run the host binary's
// command line, read each home's SQLite store, and open hand-driven peers. Most lookup helpers
// record a gtest failure on a missing row or entry but still return an empty value, so a single
// case keeps running and reports every mismatch.
class IdentityE2E : public TwoHostsE2E {
protected:
    // send-next at `from`, with this test's event loop running (for the
    // proxies); its exit code.
    static int sendNext(E2EHost &from)
    {
        // Uses a QProcess instead of the blocking dc() helper. The qWaitFor below keeps spinning
        // this test's event loop, which the SplittingProxy objects need to relay bytes while the
        // sender runs.
        QProcess p;
        p.setProcessEnvironment(E2EHost::environment());
        p.start(datacourierPath(), {QStringLiteral("--home"), from.home().root(), QStringLiteral("send-next")});
        // Waits up to 120000 ms (two minutes) for the child to exit; a timeout is a test failure,
        // not a hang.
        EXPECT_TRUE(QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 120000));
        // A crash or kill maps to -1, so callers that compare with 0 read it as a failed send
        // rather than a real exit code.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Runs the identity command and keeps only the first output line, without its first 13
    // characters and trimmed. The result is compared as-is with stored fingerprints, log lines and
    // JSON fields.
    static QString fingerprintOf(const E2EHost &h)
    {
        const auto r = h.dc({QStringLiteral("identity")});
        return QString::fromUtf8(r.out.split('\n').value(0).mid(13).trimmed());
    }
    // Returns the host-key row that home `at` keeps for `id`. A store error or a missing row fails
    // the test and yields a default row, whose empty fields then fail the later comparisons.
    static HostKeyRow keyAt(const E2EHost &at, const QString &id)
    {
        const auto row = at.store()->hostKey(id);
        EXPECT_TRUE(row.ok() && row->has_value()) << id.toStdString();
        return row.ok() && row->has_value() ? **row : HostKeyRow{};
    }
    // Same pattern as keyAt, but for the host record that holds the address and port.
    static HostRow hostAt(const E2EHost &at, const QString &id)
    {
        const auto row = at.store()->HostByID(id);
        EXPECT_TRUE(row.ok() && row->has_value()) << id.toStdString();
        return row.ok() && row->has_value() ? **row : HostRow{};
    }
    // Returns only the exit code, so callers ASSERT on it before relying on the setting having
    // taken effect.
    static int set(const E2EHost &h, const QString &key, const QString &value)
    {
        return h.dc({QStringLiteral("config"), QStringLiteral("set"), key, value}).exitCode;
    }
    // Runs `host <action> <id>` (for example confirm, forget-key or forget-legacy) and returns the
    // exit code. A non-zero code is the error the tests expect for invalid actions.
    static int hostCommand(const E2EHost &h, const QString &action, const QString &id)
    {
        return h.dc({QStringLiteral("host"), action, id}).exitCode;
    }
    static QString hostListText(const E2EHost &h)
    {
        const auto r = h.dc({QStringLiteral("host"), QStringLiteral("list")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out);
    }
    // The table line of one host in a text listing.
    static QString lineOf(const QString &listing, const QString &id)
    {
        // Matches on the first whitespace-separated field only, so leading padding is skipped and
        // a host id appearing later in another line is not taken. Returns an empty string when no
        // line starts with the id.
        for (const QString &line : listing.split(QLatin1Char('\n')))
            if (line.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty) == id)
                return line;
        return {};
    }
    // Linear scan of a JSON array for the object whose idField equals id. The first match wins.
    static QJsonObject entryOf(const QJsonArray &rows, const char *idField, const QString &id)
    {
        for (const QJsonValue &v : rows)
            if (v.toObject().value(QLatin1String(idField)).toString() == id)
                return v.toObject();
        // A missing entry fails the test. The empty object returned makes every value() lookup
        // Undefined, which fails the null and string checks that follow.
        ADD_FAILURE() << "no " << id.toStdString() << " listed";
        return {};
    }
    static QJsonObject hostListEntry(const E2EHost &h, const QString &id)
    {
        const auto r = h.dc({QStringLiteral("host"), QStringLiteral("list"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        // The host list JSON is a bare array, while fleet JSON (below) wraps its array in a
        // "hosts" member.
        return entryOf(QJsonDocument::fromJson(r.out).array(), "hostId", id);
    }
    static QJsonObject fleetEntry(const E2EHost &h, const QString &id)
    {
        const auto r = h.dc({QStringLiteral("fleet"), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return entryOf(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("hosts")).toArray(), "hostId", id);
    }
    static QString fleetText(const E2EHost &h)
    {
        const auto r = h.dc({QStringLiteral("fleet")});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out);
    }
    static QList<FileInRow> received(const E2EHost &h)
    {
        // All incoming rows of the home. A store error fails the test and yields an empty list,
        // which then mismatches any expected count.
        const auto rows = h.store()->allFileIn();
        EXPECT_TRUE(rows.ok());
        return rows.ok() ? *rows : QList<FileInRow>{};
    }

    // A raw peer at `port`, from `from`, greeted by the host `greeter`. With
    // `keyOf` it offers the secure protocol and proves the key of that home
    // (a host of its own, with a key nobody pinned); without, it stays in
    // clear as an old host does.
    static std::unique_ptr<RawPeer> peerAt(quint16 port, const QString &from, const QString &greeter,
                                           E2EHost *keyOf = nullptr)
    {
        // The RawPeer is given this socket; the raw pointer is kept so the same connection can be
        // switched to TLS after the clear greeting.
        auto *ssl = new QSslSocket;
        auto peer = std::make_unique<RawPeer>(ssl);
        if (!peer->connectTo(port, from)) {
            ADD_FAILURE() << "no connection from " << from.toStdString();
            return nullptr;
        }
        // The receiver speaks first, naming itself after the greeting token; a different name here
        // means the wrong host answered.
        EXPECT_EQ(peer->read(), "DCINTC0000," + greeter.toUtf8());
        if (!keyOf)
            return peer;
        // The secure offer must be answered with the acceptance token before any handshake starts.
        // A receiver that does not accept leaves the peer in clear and fails this expectation.
        peer->send(secure::kOffer);
        EXPECT_EQ(peer->read(), secure::kAccept);
        // Loads the key and certificate files of keyOf's home, so the peer presents exactly the
        // fingerprint that fingerprintOf(*keyOf) reports. keyOf's host process need not be
        // running.
        const auto identity = SecureIdentity::load(keyOf->home().path(QStringLiteral("HostIdentity.key")),
                                                   keyOf->home().path(QStringLiteral("HostIdentity.crt")));
        if (!identity.ok()) {
            ADD_FAILURE() << identity.error().toStdString();
            return nullptr;
        }
        ssl->setSslConfiguration(secure::configuration(*identity));
        // The receiver's certificate is its own, vouched for by nobody.
        QObject::connect(ssl, &QSslSocket::sslErrors, ssl, [ssl](const QList<QSslError> &) { ssl->ignoreSslErrors(); });
        ssl->startClientEncryption();
        // Waits up to 15 s. Without encryption the peer would go on in clear while the case
        // believes it proved a key, so it gives up with a null peer instead.
        if (!waitUntil([&] { return ssl->isEncrypted(); }, 15000)) {
            ADD_FAILURE() << "the handshake did not end: " << ssl->errorString().toStdString();
            return nullptr;
        }
        return peer;
    }
};

} // namespace

// ---------------------------------------------------------------------------

TEST_F(IdentityE2E, AClaimOfAKeylessHostDeclaringAKeyedHostsPortNeverPassesForTheKeyedHost)
{
    // BRANCH01 (the fixture's branch) has its key pinned at the receiver;
    // OLD is a keyless host at the same address; SEEN has no key on record
    // but spoke TLS before. The peer claims one of them and declares
    // another one's port.
    const QString keyedFp = fingerprintOf(*branch);
    // Only BRANCH01 runs as a real process; OLD and SEEN exist only as records at each receiver,
    // pointed at the two free ports below.
    const QString KEYED = QStringLiteral("BRANCH01"), OLD = QStringLiteral("OLD"), SEEN = QStringLiteral("SEEN");
    const quint16 oldPort = freePort(), seenPort = freePort();
    // Clear is a raw peer that stays unencrypted. Tls is a raw peer proving the key of a throwaway
    // home named as the claimed host. ThirdHost is a full host process sending through send-next.
    enum class Peer { Clear, Tls, ThirdHost };
    // The third outcome places no check on admission. Every other check still applies: nothing
    // attributed to BRANCH01 or SEEN, and a row only under the claimed host.
    enum class Outcome { AdmittedAsClaimed, Refused, AdmittedAsClaimedOrRefused };
    struct Case {
        const char *what;
        Peer peer;
        // claimed is the id in the introduction, portOf names the host whose port is declared,
        // from is the source address, and declaredIp is the address written in the introduction.
        QString claimed, portOf, from, declaredIp;
        bool requirePinning;
        // "L" uses the connection's address and "P" uses the declared one, going by the case
        // descriptions and the address check further down.
        QString ipType;
        Outcome expected;
    };
    const QString one = QStringLiteral("127.0.0.1"), two = QStringLiteral("127.0.0.2");
    const QString L = QStringLiteral("L"), P = QStringLiteral("P");
    const Case cases[] = {
        {"clear, same address, peer address used", Peer::Clear, OLD, KEYED, one, one, false, L, Outcome::AdmittedAsClaimed},
        {"clear, same address, declared address used", Peer::Clear, OLD, KEYED, one, one, false, P, Outcome::AdmittedAsClaimed},
        {"clear, from elsewhere declaring the shared address", Peer::Clear, OLD, KEYED, two, one, false, P,
         Outcome::AdmittedAsClaimed},
        {"clear, from elsewhere, peer address used", Peer::Clear, OLD, KEYED, two, one, false, L, Outcome::AdmittedAsClaimed},
        {"clear, pinning required, peer address used", Peer::Clear, OLD, KEYED, one, one, true, L,
         Outcome::AdmittedAsClaimedOrRefused},
        {"clear, pinning required, declared address used", Peer::Clear, OLD, KEYED, two, one, true, P,
         Outcome::AdmittedAsClaimedOrRefused},
        {"clear, the port of a host once seen over TLS", Peer::Clear, OLD, SEEN, one, one, false, L, Outcome::AdmittedAsClaimed},
        {"clear, claiming the keyed host itself", Peer::Clear, KEYED, KEYED, one, one, false, L, Outcome::Refused},
        {"clear, claiming the keyed host, declaring its address", Peer::Clear, KEYED, KEYED, two, one, false, P,
         Outcome::Refused},
        {"clear, claiming the keyed host, pinning required", Peer::Clear, KEYED, KEYED, one, one, true, L, Outcome::Refused},
        {"clear, claiming the host once seen over TLS", Peer::Clear, SEEN, SEEN, one, one, false, P, Outcome::Refused},
        {"a third host process with its own key", Peer::ThirdHost, OLD, KEYED, one, one, false, L,
         Outcome::AdmittedAsClaimed},
        {"a third host process with its own key, declared address used", Peer::ThirdHost, OLD, KEYED, one, one, false, P,
         Outcome::AdmittedAsClaimed},
        {"TLS with its own key from elsewhere, declared address used", Peer::Tls, OLD, KEYED, two, one, false, P,
         Outcome::AdmittedAsClaimed},
        {"a third host process with its own key, pinning required", Peer::ThirdHost, OLD, KEYED, one, one, true, L,
         Outcome::Refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // For example, portOf BRANCH01 declares the running branch's port, the one the receiver
        // already has on record for the keyed host.
        const quint16 declaredPort = c.portOf == KEYED ? branch->port() : c.portOf == SEEN ? seenPort : oldPort;
        // A receiver of its own for each case.
        E2EHost receiver(QStringLiteral("HQ"), freePort());
        pointAt(receiver, KEYED, branch->port());
        // `host trust` pins BRANCH01's real fingerprint before the receiver runs; the assertion
        // further down confirms the pin took exactly that value.
        ASSERT_EQ(receiver.dc({QStringLiteral("host"), QStringLiteral("trust"), KEYED, keyedFp}).exitCode, 0);
        pointAt(receiver, OLD, oldPort);
        pointAt(receiver, SEEN, seenPort);
        // SEEN gets the secure protocol but no key, standing for a host that spoke TLS before.
        ASSERT_TRUE(receiver.store()->setHostProtocol(SEEN, QStringLiteral("secure")).ok());
        ASSERT_EQ(set(receiver, QStringLiteral("RequireKeyPinning"), c.requirePinning ? QStringLiteral("true")
                                                                                      : QStringLiteral("false")),
                  0);
        ASSERT_EQ(set(receiver, QStringLiteral("SenderIPType"), c.ipType), 0);
        // Records taken before start, compared after the claim to prove nothing touched the keyed
        // host or SEEN.
        const HostRow keyedBefore = hostAt(receiver, KEYED), seenBefore = hostAt(receiver, SEEN);
        const HostKeyRow keyedKeyBefore = keyAt(receiver, KEYED);
        ASSERT_EQ(keyedKeyBefore.KeyFingerprint, keyedFp);
        ASSERT_TRUE(receiver.start());
        // The home tree right after start; it must look the same after the case, admitted or not.
        const QStringList homeBefore = homeSnapshot(receiver.home().root());

        // The claim, and a command sent on the connection it opened.
        bool admitted = false;
        QString thirdFp;
        if (c.peer == Peer::ThirdHost) {
            // A home that calls itself OLD and whose port is the keyed host's.
            E2EHost third(c.claimed, declaredPort);
            thirdFp = fingerprintOf(third);
            ASSERT_TRUE(third.knows(receiver));
            queueItem(third, QStringLiteral("HQ"), {QStringLiteral("--command"), QStringLiteral("CLAIM_COMMAND")});
            // Admission is read from send-next's exit code, since the third host's conversation is
            // not visible to the test.
            admitted = sendNext(third) == 0;
        } else {
            std::optional<E2EHost> keyHome;
            if (c.peer == Peer::Tls) {
                // A home created only for its key files, so the raw peer proves a key that no
                // receiver record holds.
                keyHome.emplace(c.claimed, declaredPort);
                thirdFp = fingerprintOf(*keyHome);
            }
            auto peer = peerAt(receiver.port(), c.from, QStringLiteral("HQ"), keyHome ? &*keyHome : nullptr);
            ASSERT_TRUE(peer);
            peer->send(introduction(c.claimed, c.declaredIp, declaredPort));
            const QByteArray answer = peer->read();
            // The acceptance reply is the only answer counted as admission. The refusal reply is
            // the only other one allowed; anything else fails here.
            admitted = answer == "DCACCPD0000,";
            EXPECT_TRUE(admitted || answer == "DCSRCD0000,") << answer.constData();
            // Sent whatever the answer was: a refused peer's command is not
            // taken either.
            peer->send("COMMAND000," + commandInfo(QStringLiteral("CLAIM_COMMAND")));
            // A shorter 5 s wait, because a refused peer may get no reply at all.
            const QByteArray ran = peer->read(5000);
            if (admitted) {
                // An admitted command must be reported as run, so the single incoming row checked
                // below is that command.
                EXPECT_TRUE(ran.startsWith("CMDRANSC00,")) << ran.constData();
            }
        }
        switch (c.expected) {
        case Outcome::AdmittedAsClaimed:
            EXPECT_TRUE(admitted);
            break;
        case Outcome::Refused:
            EXPECT_FALSE(admitted);
            break;
        case Outcome::AdmittedAsClaimedOrRefused:
            break;
        }

        // Registered under the claimed keyless host, or not at all.
        const QList<FileInRow> rows = received(receiver);
        // Exactly one incoming row when admitted and none when refused. Every admitted case claims
        // OLD, so the row's sender must be the claimed host.
        EXPECT_EQ(rows.size(), admitted ? 1 : 0);
        for (const FileInRow &row : rows) {
            EXPECT_EQ(row.SenderID, c.claimed);
            EXPECT_EQ(row.FileName, QStringLiteral("CLAIM_COMMAND"));
        }
        // The keyed host and the one seen over TLS are as they were.
        const HostRow keyedAfter = hostAt(receiver, KEYED), seenAfter = hostAt(receiver, SEEN);
        const HostKeyRow keyedKeyAfter = keyAt(receiver, KEYED);
        EXPECT_EQ(keyedAfter.HostIP, keyedBefore.HostIP);
        EXPECT_EQ(keyedAfter.HostPort, keyedBefore.HostPort);
        EXPECT_EQ(keyedKeyAfter.KeyFingerprint, keyedFp);
        EXPECT_EQ(keyedKeyAfter.KeyState, QStringLiteral("pinned"));
        EXPECT_EQ(seenAfter.HostIP, seenBefore.HostIP);
        EXPECT_EQ(keyAt(receiver, SEEN).Protocol, QStringLiteral("secure"));
        // A null lastContactIn in fleet JSON means nothing was recorded as coming in from
        // BRANCH01, even though the claim used its port.
        EXPECT_TRUE(fleetEntry(receiver, KEYED).value(QStringLiteral("lastContactIn")).isNull())
            << "nothing came in as the keyed host";
        EXPECT_TRUE(fleetEntry(receiver, SEEN).value(QStringLiteral("lastContactIn")).isNull());
        if (admitted && c.claimed == OLD) {
            // Where the keyless host is now: its declared address only when
            // the receiver takes declared addresses and no key proved it.
            const QString expectedIp = c.ipType == P && c.peer == Peer::Clear ? c.declaredIp : c.from;
            EXPECT_EQ(hostAt(receiver, OLD).HostIP, expectedIp);
            EXPECT_FALSE(fleetEntry(receiver, OLD).value(QStringLiteral("lastContactIn")).isNull());
        }
        // Over TLS the key is learned for the claimed host and no other.
        const HostKeyRow oldKey = keyAt(receiver, OLD);
        // Both Tls and ThirdHost prove a key, and that key must be stored as learned for OLD, not
        // pinned and not moved onto BRANCH01.
        if (c.peer != Peer::Clear && admitted) {
            EXPECT_EQ(oldKey.KeyFingerprint, thirdFp);
            EXPECT_EQ(oldKey.KeyState, QStringLiteral("learned"));
            EXPECT_EQ(oldKey.Protocol, QStringLiteral("secure"));
        } else {
            // A clear or refused claim must leave OLD without a key, and must not get OLD marked
            // legacy just because a peer spoke in clear.
            EXPECT_TRUE(oldKey.KeyFingerprint.isEmpty());
            EXPECT_NE(oldKey.Protocol, QStringLiteral("legacy")) << "a receiver marks nobody legacy";
        }
        EXPECT_EQ(homeSnapshot(receiver.home().root()), homeBefore) << snapshotDifference(homeSnapshot(receiver.home().root()), homeBefore);
        // Stopping with exit code 0 shows the receiver survived the case cleanly before the next
        // receiver is built.
        EXPECT_EQ(receiver.stop(), 0);
    }
}

TEST_F(IdentityE2E, AProvenKeyedHostIsPlacedWhereItsConnectionComesFromNotWhereItSays)
{
    // HQ takes declared addresses; BRANCH01's key is pinned at HQ. A
    // connection that proves BRANCH01's key from 127.0.0.2 and declares
    // 127.0.0.1 is BRANCH01 at 127.0.0.2.
    ASSERT_EQ(set(*hq, QStringLiteral("SenderIPType"), QStringLiteral("P")), 0);
    // Pins BRANCH01's real fingerprint at HQ so the TLS peer below proves a pinned key, not a
    // learned one.
    ASSERT_EQ(hq->dc({QStringLiteral("host"), QStringLiteral("trust"), QStringLiteral("BRANCH01"), fingerprintOf(*branch)})
                  .exitCode,
              0);
    ASSERT_TRUE(hq->start());
    const QStringList homeBefore = homeSnapshot(hq->home().root());
    auto peer = peerAt(hq->port(), QStringLiteral("127.0.0.2"), QStringLiteral("HQ"), branch.get());
    ASSERT_TRUE(peer);
    peer->send(introduction(QStringLiteral("BRANCH01"), QStringLiteral("127.0.0.1"), branch->port()));
    ASSERT_EQ(peer->read(), QByteArray("DCACCPD0000,"));
    peer->send("COMMAND000," + commandInfo(QStringLiteral("PROVEN_COMMAND")));
    EXPECT_TRUE(peer->read().startsWith("CMDRANSC00,"));
    const QList<FileInRow> rows = received(*hq);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.front().SenderID, QStringLiteral("BRANCH01"));
    EXPECT_EQ(hostAt(*hq, QStringLiteral("BRANCH01")).HostIP, QStringLiteral("127.0.0.2"));
    // Still pinned: a proven connection from a new address does not demote the key to learned.
    EXPECT_EQ(keyAt(*hq, QStringLiteral("BRANCH01")).KeyState, QStringLiteral("pinned"));
    EXPECT_EQ(homeSnapshot(hq->home().root()), homeBefore) << snapshotDifference(homeSnapshot(hq->home().root()), homeBefore);
}

// ---------------------------------------------------------------------------

TEST_F(IdentityE2E, AStrangersClearIntroductionMarksNobodyLegacyAndTheTwoHostsStillSpeakTls)
{
    // BRANCH01 is the receiver in the first half; HQ itself never connects there.
    ASSERT_TRUE(branch->start());
    const QStringList homeBefore = homeSnapshot(branch->home().root());
    struct Case {
        const char *what;
        QString from;
        QByteArray intro;
    };
    const Case cases[] = {
        {"from another address, declaring it", QStringLiteral("127.0.0.2"),
         introduction(QStringLiteral("HQ"), QStringLiteral("127.0.0.2"), hq->port())},
        {"from HQ's address, declaring a port of its own", QStringLiteral("127.0.0.1"),
         introduction(QStringLiteral("HQ"), QStringLiteral("127.0.0.1"), freePort())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No keyOf, so the peer stays in clear after the greeting, as an old host would.
        auto peer = peerAt(branch->port(), c.from, QStringLiteral("BRANCH01"));
        ASSERT_TRUE(peer);
        peer->send(c.intro);
        // HQ has no key at the branch yet: a clear peer claiming it is
        // served as an old host would be…
        EXPECT_EQ(peer->read(), QByteArray("DCACCPD0000,"));
        peer->send("COMMAND000," + commandInfo(QStringLiteral("STRANGER_COMMAND")));
        EXPECT_TRUE(peer->read().startsWith("CMDRANSC00,"));
        // …but HQ is not taken for an old host on its word.
        const HostKeyRow key = keyAt(*branch, QStringLiteral("HQ"));
        // An empty protocol and no LegacySince: the clear claim leaves HQ undecided, so the real
        // HQ can still be offered TLS.
        EXPECT_TRUE(key.Protocol.isEmpty()) << key.Protocol.toStdString();
        EXPECT_FALSE(key.LegacySince.isValid());
        EXPECT_TRUE(key.KeyFingerprint.isEmpty());
        // The branch's home is checked after each case, not only at the end.
        EXPECT_EQ(homeSnapshot(branch->home().root()), homeBefore) << snapshotDifference(homeSnapshot(branch->home().root()), homeBefore);
    }
    // The branch is stopped here because each direction below starts its own receiver.
    EXPECT_EQ(branch->stop(), 0);

    // Both ways, through a path that records what crosses it, the two hosts
    // speak TLS: no item's bytes in clear.
    struct Direction {
        E2EHost *from, *to;
    };
    for (const Direction &d : {Direction{branch.get(), hq.get()}, Direction{hq.get(), branch.get()}}) {
        SCOPED_TRACE(d.from->id().toStdString() + " to " + d.to->id().toStdString());
        ASSERT_TRUE(d.to->start());
        // A proxy in front of the receiving host; seen() returns the bytes that crossed it, for
        // inspection after the transfer.
        SplittingProxy path(d.to->port(), 4096, 0);
        // The sender's record of the receiver now points at the proxy port, so the whole
        // conversation crosses the recording path.
        pointAt(*d.from, d.to->id(), path.port());
        const QString name = QStringLiteral("secret-%1.txt").arg(d.from->id());
        // 500 repetitions of the 18-byte line make a 9000-byte file, large enough that any clear
        // fragment of it would show in the recorded bytes.
        d.from->home().writeFile(QStringLiteral("out/") + name, QByteArray("CONFIDENTIAL-LINE;").repeated(500));
        queueItem(*d.from, d.to->id(), {QStringLiteral("--file"), d.from->home().path(QStringLiteral("out/") + name)});
        EXPECT_EQ(sendNext(*d.from), 0);
        EXPECT_EQ(d.to->home().readFile(QStringLiteral("DataTransfer/") + name), QByteArray("CONFIDENTIAL-LINE;").repeated(500));
        const QByteArray wire = path.seen();
        // These two tokens are expected before encryption starts; seeing them shows the TLS switch
        // happened on this path.
        EXPECT_TRUE(wire.contains("DCSTLS0001") && wire.contains("DCSTLSOK01")) << "the offer and its acceptance";
        // Checks for the payload, the file name, the introduction's own prefix and the company
        // field. None of them may appear, so the introduction itself went through TLS.
        for (const QByteArray &secret : {QByteArray("CONFIDENTIAL-LINE"), name.toUtf8(), QByteArray("DCINTG0000"),
                                         QByteArray("DCWTSF0000"), kCompany.toUtf8()})
            EXPECT_FALSE(wire.contains(secret)) << secret.constData() << " crossed in clear";
        // Both ends record the other as secure, and the receiver has learned the sender's
        // fingerprint from the handshake.
        EXPECT_EQ(keyAt(*d.from, d.to->id()).Protocol, QStringLiteral("secure"));
        EXPECT_EQ(keyAt(*d.to, d.from->id()).Protocol, QStringLiteral("secure"));
        EXPECT_EQ(keyAt(*d.to, d.from->id()).KeyFingerprint, fingerprintOf(*d.from));
        EXPECT_EQ(d.to->stop(), 0);
    }
}

TEST_F(IdentityE2E, ALegacyMarkOlderThanADayOrWithoutATimeIsIgnoredAndTheOfferIsMadeAgain)
{
    struct Case {
        const char *what;
        // The age is counted back from now in seconds. For example, 25 * 3600 gives a mark set
        // 90000 s ago.
        std::optional<qint64> markAgeSeconds; // none: no time, as older versions wrote it
        bool offered;
    };
    const Case cases[] = {
        {"a mark of 25 hours ago", 25 * 3600, true},
        {"a mark without a time", std::nullopt, true},
        {"a mark of an hour ago, still held until forgotten", 3600, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two new hosts that never met, HQ with BRANCH01 marked legacy.
        E2EHost sender(QStringLiteral("HQ"), freePort()), receiver(QStringLiteral("BRANCH01"), freePort());
        ASSERT_TRUE(sender.knows(receiver) && receiver.knows(sender));
        // With no age given, the mark is stored with an invalid QDateTime, which is the time-less
        // mark of the second case.
        const QDateTime since = c.markAgeSeconds ? QDateTime::currentDateTime().addSecs(-*c.markAgeSeconds) : QDateTime();
        ASSERT_TRUE(sender.store()->setHostProtocol(QStringLiteral("BRANCH01"), QStringLiteral("legacy"), since).ok());
        // Confirms the mark is in place before anything connects, so any later "secure" comes from
        // the sender dropping the mark.
        ASSERT_EQ(keyAt(sender, QStringLiteral("BRANCH01")).Protocol, QStringLiteral("legacy"));
        ASSERT_TRUE(receiver.start());
        const QStringList homeBefore = homeSnapshot(receiver.home().root());

        // Each call builds a new proxy, repoints the sender at it, sends one 4800-byte file (300 ×
        // 16 bytes) and returns only what crossed that proxy.
        auto deliver = [&](const QString &name) {
            SplittingProxy path(receiver.port(), 4096, 0);
            pointAt(sender, QStringLiteral("BRANCH01"), path.port());
            sender.home().writeFile(QStringLiteral("out/") + name, QByteArray("PRIVATE-FIGURES;").repeated(300));
            queueItem(sender, QStringLiteral("BRANCH01"), {QStringLiteral("--file"), sender.home().path(QStringLiteral("out/") + name)});
            EXPECT_EQ(sendNext(sender), 0);
            EXPECT_EQ(receiver.home().readFile(QStringLiteral("DataTransfer/") + name),
                      QByteArray("PRIVATE-FIGURES;").repeated(300));
            return path.seen();
        };
        auto expectSecure = [&](const QByteArray &wire, const QString &name) {
            // The receiver's greeting comes first in clear; the offer and acceptance are the only
            // other plain tokens expected.
            EXPECT_TRUE(wire.startsWith("DCINTC0000,BRANCH01")) << wire.left(80).constData();
            EXPECT_TRUE(wire.contains("DCSTLS0001") && wire.contains("DCSTLSOK01")) << "the offer and its acceptance";
            for (const QByteArray &secret : {QByteArray("PRIVATE-FIGURES"), name.toUtf8(), QByteArray("DCINTG0000"),
                                             QByteArray("DCWTSF0000")})
                EXPECT_FALSE(wire.contains(secret)) << secret.constData() << " crossed in clear";
            // After a secure delivery the sender's row must read secure, with LegacySince cleared
            // and the receiver's fingerprint learned.
            const HostKeyRow key = keyAt(sender, QStringLiteral("BRANCH01"));
            EXPECT_EQ(key.Protocol, QStringLiteral("secure"));
            EXPECT_FALSE(key.LegacySince.isValid());
            EXPECT_EQ(key.KeyFingerprint, fingerprintOf(receiver));
        };

        const QString first = QStringLiteral("figures-1.txt");
        const QByteArray wire = deliver(first);
        // With an expired or time-less mark, the first delivery already goes through TLS.
        if (c.offered) {
            expectSecure(wire, first);
        } else {
            // The mark holds: the old conversation at once, and it stays.
            EXPECT_FALSE(wire.contains("DCSTLS0001"));
            // The sender introduces itself in clear as HQ right after the greeting, with no offer
            // made first.
            EXPECT_TRUE(wire.contains("DCINTG0000,HQ;")) << wire.left(200).constData();
            EXPECT_EQ(keyAt(sender, QStringLiteral("BRANCH01")).Protocol, QStringLiteral("legacy"));
            // Nor did the receiver take HQ for an old host.
            EXPECT_TRUE(keyAt(receiver, QStringLiteral("HQ")).Protocol.isEmpty());

            // Forgotten by hand: the next connection offers again.
            EXPECT_EQ(hostCommand(sender, QStringLiteral("forget-legacy"), QStringLiteral("BRANCH01")), 0);
            const HostKeyRow forgotten = keyAt(sender, QStringLiteral("BRANCH01"));
            EXPECT_TRUE(forgotten.Protocol.isEmpty());
            EXPECT_FALSE(forgotten.LegacySince.isValid());
            const QString second = QStringLiteral("figures-2.txt");
            expectSecure(deliver(second), second);
        }
        const QStringList homeAfter = homeSnapshot(receiver.home().root());
        // Only entries that were absent at start are checked, each against the allowed received
        // files and placement records or those two directory entries.
        for (const QString &entry : homeAfter) {
            if (!homeBefore.contains(entry)) {
                // Only the received items, in the received folder, and
                // the records of their placement.
                const QString relative = entry.mid(receiver.home().root().size());
                EXPECT_TRUE(relative.startsWith(QLatin1String("/DataTransfer/figures-"))
                            || relative == QLatin1String("/DataTransfer folder")
                            || relative.startsWith(QLatin1String("/placements/FILEIN"))
                            || relative == QLatin1String("/placements folder"))
                    << "placed outside the received folder: " << entry.toStdString();
            }
        }
        EXPECT_EQ(receiver.stop(), 0);
    }
}

// ---------------------------------------------------------------------------

TEST_F(IdentityE2E, AFirstContactsKeyIsLearnedUntilConfirmedAndARefusedKeyIsListedWithItsAddressUntilForgotten)
{
    ASSERT_TRUE(branch->start());
    const QStringList homeBefore = homeSnapshot(branch->home().root());
    // Both fingerprints are read before any contact, so the log and listing checks compare against
    // each home's own key.
    const QString hqFp = fingerprintOf(*hq), branchFp = fingerprintOf(*branch);

    // First contact over TLS: each side learns the other's key and says so,
    // with the address it came from.
    queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--command"), QStringLiteral("FIRST_CONTACT")});
    ASSERT_EQ(sendNext(*hq), 0);
    // Each side logs the first contact with the peer's id, its address and the learned
    // fingerprint.
    EXPECT_TRUE(branch->log().contains("SecureChannel: first contact with HQ from 127.0.0.1: its key " + hqFp.toUtf8()
                                       + " is learned, not confirmed; "))
        << branch->log().constData();
    EXPECT_TRUE(hq->log().contains("SecureChannel: first contact with BRANCH01 from 127.0.0.1: its key " + branchFp.toUtf8()
                                   + " is learned, not confirmed; "))
        << hq->log().constData();

    struct Shown {
        QString keyText;    // in the text listing's Key column
        QString keyState;   // JSON
        bool keyConfirmed;  // JSON
        QString fleetNote;  // in fleet's Protocol column, empty: none
    };
    // Checks one key state in four views: the Key column of the text host list, keyState and
    // keyConfirmed in its JSON, the note in fleet's text line, and keyState in fleet's JSON.
    auto expectShown = [&](const Shown &s) {
        const QString listing = hostListText(*branch);
        const QString line = lineOf(listing, QStringLiteral("HQ"));
        EXPECT_TRUE(line.contains(s.keyText)) << line.toStdString() << "\n" << listing.toStdString();
        const QJsonObject entry = hostListEntry(*branch, QStringLiteral("HQ"));
        EXPECT_EQ(entry.value(QStringLiteral("keyState")).toString(), s.keyState);
        // The default passed to toBool is the opposite of the expected value, so a missing
        // keyConfirmed field fails instead of passing.
        EXPECT_EQ(entry.value(QStringLiteral("keyConfirmed")).toBool(!s.keyConfirmed), s.keyConfirmed);
        const QString fleetLine = lineOf(fleetText(*branch), QStringLiteral("HQ"));
        if (s.fleetNote.isEmpty()) {
            // With no note expected, the check only requires that the "key learned" note is gone.
            EXPECT_FALSE(fleetLine.contains(QLatin1String("key learned"))) << fleetLine.toStdString();
        } else {
            EXPECT_TRUE(fleetLine.contains(s.fleetNote)) << fleetLine.toStdString();
        }
        EXPECT_EQ(fleetEntry(*branch, QStringLiteral("HQ")).value(QStringLiteral("keyState")).toString(), s.keyState);
    };
    // The text listing shows the first 16 characters of the fingerprint followed by an ellipsis.
    expectShown({QStringLiteral("learned (not confirmed) ") + hqFp.left(16) + QStringLiteral("…"), QStringLiteral("learned"),
                 false, QStringLiteral(", key learned (not confirmed)")});

    // Confirmed by hand: pinned; a second confirmation, or one of a host
    // without a key, is an error.
    EXPECT_EQ(hostCommand(*branch, QStringLiteral("confirm"), QStringLiteral("HQ")), 0);
    expectShown({QStringLiteral("pinned ") + hqFp.left(16) + QStringLiteral("…"), QStringLiteral("pinned"), true, QString()});
    // A second confirm of an already pinned key fails, as does confirming an unknown host; the
    // fingerprint stays the same.
    EXPECT_NE(hostCommand(*branch, QStringLiteral("confirm"), QStringLiteral("HQ")), 0);
    EXPECT_NE(hostCommand(*branch, QStringLiteral("confirm"), QStringLiteral("NOSUCHHOST")), 0);
    EXPECT_EQ(keyAt(*branch, QStringLiteral("HQ")).KeyFingerprint, hqFp);

    // An impostor: a host of its own that claims HQ from another address
    // with another key.
    E2EHost impostorHome(QStringLiteral("HQ"), freePort());
    const QString impostorFp = fingerprintOf(impostorHome);
    ASSERT_NE(impostorFp, hqFp);
    {
        auto peer = peerAt(branch->port(), QStringLiteral("127.0.0.2"), QStringLiteral("BRANCH01"), &impostorHome);
        ASSERT_TRUE(peer);
        // Declares HQ's real address and port. The refusal comes from the pinned key mismatch,
        // whatever the declaration says.
        peer->send(introduction(QStringLiteral("HQ"), QStringLiteral("127.0.0.1"), hq->port()));
        EXPECT_EQ(peer->read(), QByteArray("DCSRCD0000,"));
        peer->send("COMMAND000," + commandInfo(QStringLiteral("IMPOSTOR_COMMAND")));
        // Drains any reply for up to 2 s and ignores it; the command counts only if it produced an
        // incoming row.
        peer->read(2000);
    }
    for (const FileInRow &row : received(*branch))
        EXPECT_NE(row.FileName, QStringLiteral("IMPOSTOR_COMMAND"));
    // The refused key must not replace the pinned one or move HQ to the impostor's address.
    EXPECT_EQ(keyAt(*branch, QStringLiteral("HQ")).KeyFingerprint, hqFp);
    EXPECT_EQ(hostAt(*branch, QStringLiteral("HQ")).HostIP, QStringLiteral("127.0.0.1"));
    {
        const QString listing = hostListText(*branch);
        const qsizetype section = listing.indexOf(QLatin1String("Refused keys (when, from where, what was presented):"));
        ASSERT_GE(section, 0) << listing.toStdString();
        // The section header must come after HQ's table line, that is, after the table.
        EXPECT_GT(section, listing.indexOf(lineOf(listing, QStringLiteral("HQ")))) << "after the table";
        // A refused-key line: two-space indent, the host id, a timestamp, the source address and
        // the fingerprint presented.
        const QRegularExpression refusedLine(
            QStringLiteral("\n  HQ: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d from 127\\.0\\.0\\.2 presented %1")
                .arg(impostorFp));
        EXPECT_TRUE(refusedLine.match(listing.mid(section)).hasMatch()) << listing.toStdString();
        // The same refusal appears in the JSON listing's refusedKey text and, below, in fleet's
        // text and JSON.
        EXPECT_TRUE(hostListEntry(*branch, QStringLiteral("HQ")).value(QStringLiteral("refusedKey")).toString().contains(
            QStringLiteral("from 127.0.0.2 presented ") + impostorFp));
        const QString fleetLine = lineOf(fleetText(*branch), QStringLiteral("HQ"));
        EXPECT_TRUE(fleetLine.contains(QStringLiteral(", refused a key: "))) << fleetLine.toStdString();
        EXPECT_TRUE(fleetEntry(*branch, QStringLiteral("HQ")).value(QStringLiteral("refusedKey")).toString().contains(impostorFp));
    }
    EXPECT_EQ(homeSnapshot(branch->home().root()), homeBefore) << snapshotDifference(homeSnapshot(branch->home().root()), homeBefore);

    // Forgotten: no key, no refused key, no protocol; the next key that
    // comes is learned again (HQ set up anew, with a new key, elsewhere).
    EXPECT_EQ(hostCommand(*branch, QStringLiteral("forget-key"), QStringLiteral("HQ")), 0);
    {
        const HostKeyRow key = keyAt(*branch, QStringLiteral("HQ"));
        EXPECT_TRUE(key.KeyFingerprint.isEmpty());
        EXPECT_TRUE(key.KeyState.isEmpty());
        EXPECT_TRUE(key.KeyMismatch.isEmpty());
        EXPECT_TRUE(key.Protocol.isEmpty());
        const QString listing = hostListText(*branch);
        EXPECT_FALSE(listing.contains(QLatin1String("Refused keys"))) << listing.toStdString();
        EXPECT_FALSE(lineOf(listing, QStringLiteral("HQ")).contains(hqFp.left(16)));
        const QJsonObject entry = hostListEntry(*branch, QStringLiteral("HQ"));
        EXPECT_EQ(entry.value(QStringLiteral("keyState")).toString(), QStringLiteral("none"));
        // A default of true makes a missing keyConfirmed field fail.
        EXPECT_FALSE(entry.value(QStringLiteral("keyConfirmed")).toBool(true));
        EXPECT_TRUE(entry.value(QStringLiteral("refusedKey")).isNull());
    }
    {
        // Same impostor key from the same address, now declaring 127.0.0.2. With nothing on record
        // it is accepted as a first contact.
        auto peer = peerAt(branch->port(), QStringLiteral("127.0.0.2"), QStringLiteral("BRANCH01"), &impostorHome);
        ASSERT_TRUE(peer);
        peer->send(introduction(QStringLiteral("HQ"), QStringLiteral("127.0.0.2"), hq->port()));
        EXPECT_EQ(peer->read(), QByteArray("DCACCPD0000,"));
    }
    EXPECT_TRUE(branch->log().contains("SecureChannel: first contact with HQ from 127.0.0.2: its key " + impostorFp.toUtf8()
                                       + " is learned, not confirmed; "))
        << branch->log().constData();
    // The new key is shown as learned again, exactly as after the very first contact.
    expectShown({QStringLiteral("learned (not confirmed) ") + impostorFp.left(16) + QStringLiteral("…"),
                 QStringLiteral("learned"), false, QStringLiteral(", key learned (not confirmed)")});
    // The branch's home tree is unchanged after the whole sequence of learning, confirming,
    // refusing and forgetting.
    EXPECT_EQ(homeSnapshot(branch->home().root()), homeBefore) << snapshotDifference(homeSnapshot(branch->home().root()), homeBefore);
}
