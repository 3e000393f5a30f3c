/*
 * Runs a ReceivingSession against raw TCP peers that speak the wire protocol byte for byte. The
 * tests check the session's answers, the rows it writes in the store and the files it leaves on
 * disk. The fixture starts the server, reads back its port, and admits a peer through the greeting
 * and introduction exchange before any item is sent. sendArchive plays a lock-step sender: it
 * announces, takes the receiver id from the ready answer, opens that id, sends 1024-byte chunks
 * that each wait for an acknowledgement, then closes. Later tests move a controlled clock and call
 * the watchdog and the start-up clean-up to see what stalled, refused, kept and placed items leave
 * behind.
 */
#include "transferfixture.h"

#include "db/codes.h"
#include "incoming/incomingprocessor.h"
#include "platform/ziparchive.h"
#include "transfer/admission.h"
#include "transfer/partialitem.h"
#include "transfer/receivingsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace dc;
using namespace dc::test;

namespace {

class ReceivingTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        // The session is built on the processor, so the processor is created first. InitiateServer
        // must succeed, or no peer could connect.
        m_incoming = std::make_unique<IncomingProcessor>(ctx());
        m_session = std::make_unique<ReceivingSession>(ctx(), *m_incoming);
        ASSERT_TRUE(m_session->InitiateServer(0));
    }
    void TearDown() override
    {
        // Teardown runs in reverse order of creation: the peer's socket goes first, then the
        // session, then the processor it was given.
        m_peer.reset();
        m_session.reset();
        m_incoming.reset();
        TransferFixture::TearDown();
    }

    // Connects, checks the greeting and introduces itself as A.
    void admit(const QByteArray &introduction = "DCINTG0000,A;Branch A;127.0.0.1;7002;12345678")
    {
        // A fresh RawPeer replaces any earlier one, so calling admit again opens another
        // connection. The default introduction names host A with five fields.
        m_peer = std::make_unique<RawPeer>();
        ASSERT_TRUE(m_peer->connectTo(m_session->listeningPort()));
        ASSERT_EQ(m_peer->read(), QByteArray("DCINTC0000,HQ"));
        m_peer->send(introduction);
        ASSERT_EQ(m_peer->read(), QByteArray("DCACCPD0000,"));
    }

    QByteArray itemInfo(qint64 id, const QString &name, qint64 size, const QString &remotePath = QStringLiteral("."),
                        const QString &desc = QStringLiteral("desc"), const QString &type = QStringLiteral("DATA"))
    {
        // The fields, in order, are: sender id, two zeros, type, an empty field, name, size, send
        // time, a fixed "D:\Out", the destination path and the description. The tests below find
        // the ninth field in RemotePath and have the tenth decide where the item may go.
        return QStringLiteral("%1;0;0;%2;;%3;%4;2026/03/05 10:00:00;D:\\Out;%5;%6")
            .arg(id)
            .arg(type, name)
            .arg(size)
            .arg(remotePath, desc)
            .toUtf8();
    }

    // Announces, opens and sends an archive as a sender of this system
    // would; returns the final answer. Counts the acknowledgements.
    QByteArray sendArchive(qint64 senderId, const QString &name, const QByteArray &archive, int *acks = nullptr,
                           const QString &type = QStringLiteral("DATA"))
    {
        // The announced size is archive.size(), so the receiver expects exactly the bytes that
        // follow.
        m_peer->send("DCWTSF0000," + itemInfo(senderId, name, archive.size(), QStringLiteral("."), QStringLiteral("d"), type));
        const QByteArray ready = m_peer->read();
        EXPECT_TRUE(ready.startsWith("DCRTRF0000," + QByteArray::number(senderId) + ";")) << ready.constData();
        // The ready answer starts with the sender's id and continues with the id the receiver
        // registered. That second field is what the open names and what the temp file is called
        // after.
        const QByteArray receiverId = ready.split(';').value(1);
        m_peer->send("DCOPFL0000," + receiverId);
        EXPECT_EQ(m_peer->read(), "DCFLOD0000," + receiverId);
        int count = 0;
        // Each round trip carries one chunk: every 1024 bytes must be acknowledged before the next
        // go out, so count ends at ceil(size / 1024). An empty archive sends no chunk.
        for (qsizetype at = 0; at < archive.size(); at += 1024) {
            m_peer->send(archive.mid(at, 1024));
            EXPECT_EQ(m_peer->read(), QByteArray("DCDCHR0000,"));
            ++count;
        }
        if (acks)
            *acks = count;
        m_peer->send("DCCLFL0000,");
        return m_peer->read();
    }

    QByteArray makeArchive(const QString &name, const QByteArray &content)
    {
        const QString source = m_home->path(QStringLiteral("src/") + name);
        m_home->writeFile(QStringLiteral("src/") + name, content);
        // Every call writes the same archive.zip, overwriting the last one, and returns its bytes.
        const QString zip = m_home->path(QStringLiteral("archive.zip"));
        EXPECT_TRUE(createArchive(source, zip).ok());
        QFile f(zip);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    std::unique_ptr<IncomingProcessor> m_incoming;
    std::unique_ptr<ReceivingSession> m_session;
    std::unique_ptr<RawPeer> m_peer;
};

} // namespace

TEST_F(ReceivingTest, GreetsAdmitsAndRefusesByTheExactBytes)
{
    struct Case {
        const char *what;
        QByteArray introduction;
        QByteArray answer;
        const char *logLine;
    };
    // An introduction with only four fields is accepted without the fifth-field comparison. A
    // differing fifth field or an unknown host gets DCSRCD0000, and a log line naming the remote
    // address.
    const Case cases[] = {
        {"five fields", "DCINTG0000,A;Branch A;127.0.0.1;7002;12345678", "DCACCPD0000,", nullptr},
        {"four fields skip the company check", "DCINTG0000,A;Branch A;127.0.0.1;7002", "DCACCPD0000,", nullptr},
        {"another company", "DCINTG0000,A;Branch A;127.0.0.1;7002;99999999", "DCSRCD0000,",
         "RegisterHost: Company ID Mismatched - Remote IP=127.0.0.1"},
        {"an unknown host", "DCINTG0000,ZZ;Stranger;127.0.0.1;7009;12345678", "DCSRCD0000,",
         "RegisterHost: Can Not Find Host - Remote IP=127.0.0.1"},
    };
    // Each case opens and aborts its own connection. Waiting for Listening keeps one case's
    // connection from overlapping the next.
    for (const Case &c : cases) {
        RawPeer peer;
        ASSERT_TRUE(peer.connectTo(m_session->listeningPort())) << c.what;
        EXPECT_EQ(peer.read(), QByteArray("DCINTC0000,HQ")) << c.what;
        peer.send(c.introduction);
        EXPECT_EQ(peer.read(), c.answer) << c.what;
        if (c.logLine) {
            EXPECT_TRUE(logText().contains(c.logLine)) << c.what;
        }
        peer.socket().abort();
        waitUntil([&] { return m_session->ServerState() == ReceivingSession::Listening; });
    }
}

TEST_F(ReceivingTest, ReceivesArchivesChunkByChunkAndPlacesThem)
{
    // Sizes chosen so the archives straddle the chunk boundaries.
    for (int size : {0, 1, 900, 3000, 70000}) {
        admit();
        QByteArray content;
        // The bytes follow a pattern of many distinct values, so a chunk written to the wrong
        // place would change the compared content.
        for (int i = 0; i < size; ++i)
            content.append(static_cast<char>((i * 131) % 251));
        const QString name = QStringLiteral("file%1.bin").arg(size);
        const QByteArray archive = makeArchive(name, content);
        int acks = 0;
        const QByteArray answer = sendArchive(100 + size, name, archive, &acks);
        EXPECT_TRUE(answer.startsWith("DCFLRS0000," + QByteArray::number(100 + size) + ";")) << answer.constData();
        // The archive, not the content, is what gets chunked, so the acknowledgements are checked
        // against the archive's size.
        EXPECT_EQ(acks, (archive.size() + 1023) / 1024);
        QFile placed(QDir(dataTransfer()).filePath(name));
        ASSERT_TRUE(placed.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(placed.readAll(), content);
        // Dropping the peer ends the connection. The next size is admitted anew only after the
        // session is back to Listening.
        m_peer.reset();
        waitUntil([&] { return m_session->ServerState() == ReceivingSession::Listening; });
    }
    // Five sizes give five items ready to use, and the first row is marked RDS.
    auto ready = store().FilesReadyToUse();
    EXPECT_EQ(ready->size(), 5);
    EXPECT_EQ(store().allFileIn()->first().Status, QStringLiteral("RDS"));
}

TEST_F(ReceivingTest, SemicolonsInNameAndDescriptionArriveAsBarAndDotComma)
{
    admit();
    // The name "a|b.txt" and the description "x.,y" must reach the row exactly as sent. The row
    // also takes its SenderID from the admitted host A, and its SenderFileID 5 from the first
    // field.
    m_peer->send("DCWTSF0000," + itemInfo(5, QStringLiteral("a|b.txt"), 10, QStringLiteral("."), QStringLiteral("x.,y")));
    const QByteArray ready = m_peer->read();
    ASSERT_TRUE(ready.startsWith("DCRTRF0000,5;")) << ready.constData();
    const qint64 id = ready.split(';').value(1).toLongLong();
    const FileInRow row = store().FileIn(id)->value();
    EXPECT_EQ(row.FileName, QStringLiteral("a|b.txt"));
    EXPECT_EQ(row.Desc, QStringLiteral("x.,y"));
    EXPECT_EQ(row.SenderID, QStringLiteral("A"));
    EXPECT_EQ(row.SenderFileID, 5);
    EXPECT_EQ(row.RemotePath, QStringLiteral("D:\\Out"));
    EXPECT_EQ(row.LocalPath, dataTransfer());
}

TEST_F(ReceivingTest, AWrongFileIdIsRefusedAndItsDataDropped)
{
    admit();
    m_peer->send("DCWTSF0000," + itemInfo(5, QStringLiteral("x.bin"), 2048));
    const QByteArray ready = m_peer->read();
    const QByteArray registered = ready.split(';').value(1);
    // 999999 names no registered item. The answer carries the id that was registered, and the 1024
    // bytes that follow get no acknowledgement and create no temp file under 999999.
    m_peer->send("DCOPFL0000,999999");
    EXPECT_EQ(m_peer->read(), "DCFLOE0000," + registered);
    m_peer->send(QByteArray(1024, 'x'));
    EXPECT_TRUE(m_peer->silent());
    EXPECT_FALSE(QFileInfo::exists(m_home->path(QStringLiteral("temp/FILEID999999"))));
}

TEST_F(ReceivingTest, DataWithoutAnOpenItemGetsNoAnswerAndCloseGetsAnEmptyError)
{
    admit();
    // Untagged bytes sent while no item is open get no answer. A close then gets the error answer
    // with nothing after the comma.
    m_peer->send("some bytes, with a comma");
    EXPECT_TRUE(m_peer->silent());
    m_peer->send("DCCLFL0000,");
    EXPECT_EQ(m_peer->read(), QByteArray("DCFLRE0000,"));
}

TEST_F(ReceivingTest, NothingButAnIntroductionIsTakenFromASenderNotAdmitted)
{
    RawPeer peer;
    ASSERT_TRUE(peer.connectTo(m_session->listeningPort()));
    EXPECT_EQ(peer.read(), QByteArray("DCINTC0000,HQ"));
    // Before an introduction, an announcement gets no answer and registers no row.
    peer.send("DCWTSF0000," + itemInfo(5, QStringLiteral("x.bin"), 10));
    EXPECT_TRUE(peer.silent());
    EXPECT_TRUE(store().allFileIn()->isEmpty());
}

TEST_F(ReceivingTest, ANewConnectionCannotWriteIntoTheOpenItemWithoutBeingAdmitted)
{
    admit();
    m_peer->send("DCWTSF0000," + itemInfo(5, QStringLiteral("x.bin"), 4096));
    const QByteArray receiverId = m_peer->read().split(';').value(1);
    m_peer->send("DCOPFL0000," + receiverId);
    ASSERT_EQ(m_peer->read(), "DCFLOD0000," + receiverId);

    RawPeer intruder;
    ASSERT_TRUE(intruder.connectTo(m_session->listeningPort()));
    EXPECT_EQ(intruder.read(), QByteArray("DCINTC0000,HQ"));
    // The intruder's 1024 bytes would be exactly one chunk of A's open item. The temp file stays
    // at size 0 because A itself has sent no data yet.
    intruder.send(QByteArray(1024, 'E'));
    EXPECT_TRUE(intruder.silent());
    EXPECT_EQ(QFileInfo(m_home->path(QStringLiteral("temp/FILEID") + QString::fromLatin1(receiverId))).size(), 0);
}

TEST_F(ReceivingTest, DestinationsOutsideTheAllowedFoldersAreRefused)
{
    // An absolute path, a path that climbs, another drive and an "APP.PATH" path that climbs are
    // each refused with DCNRRF0000. The same goes for names holding ".." or a slash. None of them
    // leaves a row.
    const QString outside[] = {QStringLiteral("/etc"), QStringLiteral(".\\..\\..\\x"), QStringLiteral("D:\\In"),
                               QStringLiteral("APP.PATH\\..\\..")};
    admit();
    for (const QString &path : outside) {
        m_peer->send("DCWTSF0000," + itemInfo(5, QStringLiteral("x.bin"), 10, path));
        EXPECT_EQ(m_peer->read(), QByteArray("DCNRRF0000,")) << path.toStdString();
    }
    for (const char *name : {"../x.bin", "..", "a/b"}) {
        m_peer->send("DCWTSF0000," + itemInfo(5, QString::fromLatin1(name), 10));
        EXPECT_EQ(m_peer->read(), QByteArray("DCNRRF0000,")) << name;
    }
    EXPECT_TRUE(store().allFileIn()->isEmpty());
    EXPECT_TRUE(logText().contains("GetReadyToReceiveFileFromClient:"));
}

TEST_F(ReceivingTest, AnArchiveWithAnEntryThatClimbsOutIsRefusedAndNothingIsWritten)
{
    // An archive made by hand whose entry is "../escaped.txt".
    m_home->writeFile(QStringLiteral("evil/placeholder.txt"), "bad");
    const QString zip = m_home->path(QStringLiteral("evil.zip"));
    ASSERT_TRUE(createArchive(m_home->path(QStringLiteral("evil/placeholder.txt")), zip).ok());
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // "placeholder.txt" and "../escaped.txt." are both 15 bytes long.
    QByteArray bytes = f.readAll();
    // Same length, so the rest of the archive stays valid.
    bytes.replace("placeholder.txt", "../escaped.txt.");
    admit();
    // The archive's entry name differs from the announced name. The close is answered with the
    // error tag, nothing lands outside or in the data folder, and the row is removed.
    const QByteArray answer = sendArchive(8, QStringLiteral("placeholder.txt"), bytes);
    EXPECT_TRUE(answer.startsWith("DCFLRE0000,")) << answer.constData();
    EXPECT_FALSE(QFileInfo::exists(m_home->path(QStringLiteral("escaped.txt."))));
    EXPECT_FALSE(QFileInfo::exists(QDir(dataTransfer()).filePath(QStringLiteral("placeholder.txt"))));
    EXPECT_TRUE(store().allFileIn()->isEmpty()) << "the refused item is removed";
}

TEST_F(ReceivingTest, TheWatchdogClearsAStalledItem)
{
    admit();
    m_peer->send("DCWTSF0000," + itemInfo(5, QStringLiteral("x.bin"), 4096));
    const QByteArray receiverId = m_peer->read().split(';').value(1);
    m_peer->send("DCOPFL0000," + receiverId);
    ASSERT_EQ(m_peer->read(), "DCFLOD0000," + receiverId);
    // One full chunk is acknowledged and leaves a temp file named after the receiver id.
    m_peer->send(QByteArray(1024, 'x'));
    ASSERT_EQ(m_peer->read(), QByteArray("DCDCHR0000,"));
    const QString temp = m_home->path(QStringLiteral("temp/FILEID") + QString::fromLatin1(receiverId));
    EXPECT_TRUE(QFileInfo::exists(temp));

    ctx().timing.transferTimeoutMs = 30000; // the protocol's own rule
    m_clock.advanceSeconds(30);             // 30 s is not yet stalled
    m_session->watchdogTick();
    EXPECT_EQ(m_session->IncomingFileID(), receiverId.toLongLong());
    // At 31 s the 30000 ms limit is passed, so the tick clears the item: the incoming id goes to
    // 0, the row and the temp file are gone, and the session listens again.
    m_clock.advanceSeconds(1);
    m_session->watchdogTick();
    EXPECT_EQ(m_session->IncomingFileID(), 0);
    EXPECT_TRUE(store().allFileIn()->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(m_session->ServerState(), ReceivingSession::Listening);
}

TEST_F(ReceivingTest, ACommandIsRegisteredRunAndAnswered)
{
    admit();
    // The name field carries the command name, the type field says COMMAND and the destination is
    // empty. The answer echoes sender id 310, carries the registered FileID and ends with
    // SET_DATETIME, and the row is marked RDS.
    m_peer->send("COMMAND000," + itemInfo(310, QStringLiteral("GET_DATETIME"), 0, QString(), QStringLiteral("clock"),
                                          QStringLiteral("COMMAND")));
    const QByteArray answer = m_peer->read();
    ASSERT_TRUE(answer.startsWith("CMDRANSC00,310;")) << answer.constData();
    EXPECT_TRUE(answer.endsWith(";SET_DATETIME"));
    const FileInRow row = store().allFileIn()->first();
    EXPECT_EQ(row.Status, QStringLiteral("RDS"));
    EXPECT_EQ(row.FileName, QStringLiteral("GET_DATETIME"));
    EXPECT_TRUE(answer.contains(";" + QByteArray::number(row.FileID) + ";"));

    // "send_data" is registered but answered with the success tag and an empty body. The next
    // command has ten fields, one short of the eleven that itemInfo builds, and gets CMDRANERR0.
    m_peer->send("COMMAND000,1;2;3;COMMAND;RUN;send_data;0;2026/03/05 10:00:00;;;d");
    EXPECT_EQ(m_peer->read(), QByteArray("CMDRANSC00,")) << "unknown names are registered and answered empty";
    m_peer->send("COMMAND000,1;2;3;COMMAND;RUN;RECALC_PERSON;0;2026/03/05 10:00:00;;");
    EXPECT_EQ(m_peer->read(), QByteArray("CMDRANERR0,")) << "ten fields";
    EXPECT_TRUE(logText().contains("RunCommand:"));
}

TEST_F(ReceivingTest, TwoSendersAtOnceEachKeepTheirOwnItem)
{
    // Host B is stored first so that its introduction can be admitted. The third connection
    // introduces itself as A again, so two connections share one sender.
    ASSERT_TRUE(store().upsertHost({QStringLiteral("B"), QStringLiteral("Branch B"), QStringLiteral("127.0.0.1"), 7003}).ok());
    admit();
    std::unique_ptr<RawPeer> first = std::move(m_peer);
    admit("DCINTG0000,B;Branch B;127.0.0.1;7003;12345678");
    std::unique_ptr<RawPeer> second = std::move(m_peer);
    std::unique_ptr<RawPeer> third;
    admit();
    third = std::move(m_peer);

    const QByteArray a = makeArchive(QStringLiteral("a.bin"), QByteArray(5000, 'a'));
    const QByteArray b = makeArchive(QStringLiteral("b.bin"), QByteArray(3000, 'b'));
    QByteArray ids[3];
    RawPeer *peers[3] = {first.get(), second.get(), third.get()};
    const QByteArray *archives[3] = {&a, &b, &a};
    const char *names[3] = {"a.bin", "b.bin", "c.bin"};
    for (int i = 0; i < 3; ++i) {
        // Every peer announces and opens its own item before any data flows, so three items are
        // open at once.
        peers[i]->send("DCWTSF0000," + itemInfo(10 + i, QString::fromLatin1(names[i]), archives[i]->size()));
        ids[i] = peers[i]->read().split(';').value(1);
        peers[i]->send("DCOPFL0000," + ids[i]);
        ASSERT_EQ(peers[i]->read(), "DCFLOD0000," + ids[i]);
    }
    // Chunks of the first two interleaved; the third leaves half-way.
    for (qsizetype at = 0; at < std::max(a.size(), b.size()); at += 1024) {
        for (int i = 0; i < 3; ++i) {
            // The third peer stops after two chunks, at offset 2048. The other two each send until
            // their own archive ends, with their chunks interleaved.
            if (at >= archives[i]->size() || (i == 2 && at >= 2048))
                continue;
            peers[i]->send(archives[i]->mid(at, 1024));
            EXPECT_EQ(peers[i]->read(), QByteArray("DCDCHR0000,")) << i;
        }
    }
    // Once the third connection is aborted, its temp file must disappear, and the test waits for
    // that.
    third->socket().abort();
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(m_home->path(QStringLiteral("temp/FILEID") + QString::fromLatin1(ids[2]))); }));
    for (int i = 0; i < 2; ++i) {
        peers[i]->send("DCCLFL0000,");
        EXPECT_TRUE(peers[i]->read().startsWith("DCFLRS0000," + QByteArray::number(10 + i) + ";")) << i;
    }
    // The placed sizes are the content sizes, 5000 and 3000, not the archive sizes.
    EXPECT_EQ(QFileInfo(QDir(dataTransfer()).filePath(QStringLiteral("a.bin"))).size(), 5000);
    EXPECT_EQ(QFileInfo(QDir(dataTransfer()).filePath(QStringLiteral("b.bin"))).size(), 3000);
    const auto rows = store().allFileIn();
    ASSERT_EQ(rows->size(), 2) << "the third sender's half item went with its connection";
    EXPECT_NE(rows->at(0).SenderID, rows->at(1).SenderID);
}

TEST_F(ReceivingTest, CapsTurnAwayTheExcessAndSlowStrangersWithoutTouchingASender)
{
    m_settings.limits.MaxConnectionsPerAddress = 2;
    m_settings.limits.MaxConnections = 4;
    m_settings.limits.AdmissionTimeoutSecond = 4;
    admit();
    m_peer->send("DCWTSF0000," + itemInfo(5, QStringLiteral("x.bin"), 2048));
    const QByteArray receiverId = m_peer->read().split(';').value(1);
    m_peer->send("DCOPFL0000," + receiverId);
    ASSERT_EQ(m_peer->read(), "DCFLOD0000," + receiverId);

    struct Stranger {
        const char *from;
        bool greeted;
    };
    const Stranger strangers[] = {{"127.0.0.2", true}, {"127.0.0.2", true}, {"127.0.0.2", false}, // two per address
                                  {"127.0.0.3", true}, {"127.0.0.4", false}};                   // four in all
    std::vector<std::unique_ptr<RawPeer>> open;
    for (const Stranger &s : strangers) {
        open.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(open.back()->connectTo(m_session->listeningPort(), QString::fromLatin1(s.from)));
        // Where no greeting is expected, the read waits only 400 ms instead of 2000.
        EXPECT_EQ(open.back()->read(s.greeted ? 2000 : 400) == QByteArray("DCINTC0000,HQ"), s.greeted) << s.from;
    }
    EXPECT_EQ(m_session->connections().size(), 4);
    // The strangers that never introduce themselves are gone after the
    // admission time; the sender was never disturbed.
    EXPECT_TRUE(waitUntil([&] { return m_session->connections().size() == 1; }, 8000));
    // The sender's two 1024-byte chunks make up the 2048 bytes announced, and both are still
    // acknowledged after the strangers are gone.
    m_peer->send(QByteArray(1024, 'x'));
    EXPECT_EQ(m_peer->read(), QByteArray("DCDCHR0000,"));
    m_peer->send(QByteArray(1024, 'y'));
    EXPECT_EQ(m_peer->read(), QByteArray("DCDCHR0000,"));
    EXPECT_EQ(m_session->connections().value(0).bytesReceived, 2048);
    EXPECT_TRUE(logText().contains("MaxConnectionsPerAddress"));
    EXPECT_TRUE(logText().contains("it was not admitted in time"));
}

TEST_F(ReceivingTest, ItemsThatCannotFitOrAreMalformedAreRefusedAtOnce)
{
    admit();
    // 1 << 40 MB of free space is required, so even a 10-byte item is refused and logged as not
    // fitting.
    m_settings.limits.MinFreeDiskMB = qint64(1) << 40; // more than any disk here
    m_peer->send("DCWTSF0000," + itemInfo(5, QStringLiteral("x.bin"), 10));
    EXPECT_EQ(m_peer->read(), QByteArray("DCNRRF0000,"));
    EXPECT_TRUE(logText().contains("does not fit"));
    m_settings.limits.MinFreeDiskMB = 0;
    // With a 1 MB cap, 2 << 20 = 2097152 bytes is 2 MB, over the limit.
    m_settings.limits.MaxItemSizeMB = 1;
    m_peer->send("DCWTSF0000," + itemInfo(6, QStringLiteral("x.bin"), 2 << 20));
    EXPECT_EQ(m_peer->read(), QByteArray("DCNRRF0000,"));
    // 4294967296 is 2^32, which does not fit in 32 bits. The command is refused with CMDRANERR0,
    // and "Overflow" is logged after "RunCommand:" and a CRLF.
    m_peer->send("COMMAND000,4294967296;0;0;COMMAND;RUN;I_AM_AVAILABLE;0;2026/03/05 10:00:00;;;d");
    EXPECT_EQ(m_peer->read(), QByteArray("CMDRANERR0,"));
    EXPECT_TRUE(logText().contains("RunCommand:\r\nOverflow"));
    // None of the three refusals leaves a row.
    EXPECT_TRUE(store().allFileIn()->isEmpty());
}

TEST_F(ReceivingTest, AResendOfAnItemWhoseAnswerWasLostIsConfirmedAgainNotPlacedTwice)
{
    admit();
    const QByteArray archive = makeArchive(QStringLiteral("once.bin"), QByteArray(4000, 'o'));
    const QByteArray first = sendArchive(42, QStringLiteral("once.bin"), archive);
    ASSERT_TRUE(first.startsWith("DCFLRS0000,42;")) << first.constData();
    const QString placed = QDir(dataTransfer()).filePath(QStringLiteral("once.bin"));
    // The modification time is recorded to show later that the placed file was not rewritten.
    const QDateTime placedAt = QFileInfo(placed).lastModified();
    m_peer.reset();

    // The sender never got the answer and sends the same item again.
    admit();
    // The same sender id, name and archive bring back the first receipt byte for byte, with still
    // one row and an untouched file.
    const QByteArray again = sendArchive(42, QStringLiteral("once.bin"), archive);
    EXPECT_EQ(again, first) << "the same receipt, time included";
    EXPECT_EQ(store().allFileIn()->size(), 1);
    EXPECT_EQ(QFileInfo(placed).lastModified(), placedAt) << "not placed a second time";

    // Another item under the same sender id (a different name or size) is new.
    const QByteArray other = makeArchive(QStringLiteral("other.bin"), QByteArray(100, 'x'));
    // Under the same sender id 42, a different name and size count as a new item and add a second
    // row.
    EXPECT_TRUE(sendArchive(42, QStringLiteral("other.bin"), other).startsWith("DCFLRS0000,42;"));
    EXPECT_EQ(store().allFileIn()->size(), 2);
}

TEST_F(ReceivingTest, AStartClearsWhatARunEndedInTheMiddleOfPlacingLeftBehind)
{
    // The setup stands for a run that stopped while placing: a registered row, a
    // ".dc-receiving-<id>" staging folder in the data folder holding a partial file, and a temp
    // file. clearUnfinishedItems must remove all three.
    NewFileIn in;
    in.DataType = QStringLiteral("DATA");
    in.FileName = QStringLiteral("half.bin");
    in.LocalPath = dataTransfer();
    const qint64 id = *store().RegisterFileToReceive(in);
    const QString staging = QDir(dataTransfer()).filePath(QStringLiteral(".dc-receiving-%1").arg(id));
    m_home->writeFile(QStringLiteral("DataTransfer/.dc-receiving-%1/half.bin").arg(id), "half");
    m_home->writeFile(QStringLiteral("temp/FILEID%1").arg(id), "half");
    m_session->clearUnfinishedItems();
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_FALSE(QFileInfo::exists(m_home->path(QStringLiteral("temp/FILEID%1").arg(id))));
    EXPECT_TRUE(store().allFileIn()->isEmpty());
}

TEST_F(ReceivingTest, AKeptItemStaysAWeekForItsSenderThenGoesWithItsRowAndFiles)
{
    // Two items kept for A to continue, one kept six days after the other.
    auto keep = [&](qint64 senderId) {
        // keep registers a row for A, writes 400 of the 1000 bytes to the temp file and saves a
        // PartialItem record of those 400 bytes, then returns the row id.
        const auto info = wire::ItemInfo::parse(QString::fromUtf8(itemInfo(senderId, QStringLiteral("big.bin"), 1000)));
        const auto id = store().RegisterFileToReceive(newFileInFor(*info, QStringLiteral("A"), dataTransfer()));
        EXPECT_TRUE(id.ok());
        m_home->writeFile(QStringLiteral("temp/FILEID%1").arg(*id), QByteArray(400, 'x'));
        PartialItem kept{*id, QStringLiteral("A"), senderId, QStringLiteral("big.bin"), 1000,
                         wire::formatDateTime(info->SendTime), QStringLiteral("token"), 400, {}};
        EXPECT_TRUE(kept.save(ctx()).ok());
        return *id;
    };
    const qint64 older = keep(1);
    m_clock.advanceSeconds(6 * 86400);
    const qint64 newer = keep(2);
    // present checks that the row, the temp file and the record all exist together or are all
    // gone.
    auto present = [&](qint64 id) {
        const bool row = store().FileIn(id)->has_value();
        const bool temp = QFileInfo::exists(m_home->path(QStringLiteral("temp/FILEID%1").arg(id)));
        const bool record = QFileInfo::exists(PartialItem::pathFor(ctx(), id));
        EXPECT_EQ(row, temp);
        EXPECT_EQ(row, record);
        return row;
    };
    // At six days old, the older item is still kept by both the watchdog tick and the restart
    // clean-up.
    m_session->watchdogTick();
    EXPECT_TRUE(present(older));
    EXPECT_TRUE(present(newer));
    // A restart keeps them too.
    m_session->clearUnfinishedItems();
    EXPECT_TRUE(present(older) && present(newer));

    // After two more days, the older item is eight days old and goes with its row, temp file and
    // record. The newer one is two days old and stays.
    m_clock.advanceSeconds(2 * 86400); // the older one is eight days old
    m_session->watchdogTick();
    EXPECT_FALSE(present(older));
    EXPECT_TRUE(present(newer));
    EXPECT_TRUE(logText().contains("was kept for its sender to continue")) << logText().constData();
}

TEST_F(ReceivingTest, TheCleanUpOfAnOldRecordNeverTouchesAnItemThatWasPlaced)
{
    // An item placed and confirmed whose record of a partial transfer was
    // left behind, for each status a placed item may have.
    for (const QString &status : {InStatus::ReceivedSuccessfully, InStatus::ReadyToRemove, InStatus::Applied}) {
        // For each status, a row with that status gets a placed file, a leftover temp file and a
        // record of 3 of its 5 bytes. Eight days later, the watchdog removes the record and the
        // temp file but keeps the row and the placed file.
        const auto info = wire::ItemInfo::parse(QString::fromUtf8(itemInfo(9, QStringLiteral("placed.bin"), 5)));
        const auto id = store().RegisterFileToReceive(newFileInFor(*info, QStringLiteral("A"), dataTransfer()));
        ASSERT_TRUE(id.ok());
        m_home->writeFile(QStringLiteral("DataTransfer/placed.bin"), "whole");
        auto row = store().FileIn(*id);
        FileInRow placed = **row;
        placed.Status = status;
        ASSERT_TRUE(store().updateFileIn(placed).ok());
        m_home->writeFile(QStringLiteral("temp/FILEID%1").arg(*id), "whole");
        PartialItem left{*id, QStringLiteral("A"), 9, QStringLiteral("placed.bin"), 5,
                         wire::formatDateTime(info->SendTime), QStringLiteral("token"), 3, {}};
        ASSERT_TRUE(left.save(ctx()).ok());

        m_clock.advanceSeconds(8 * 86400);
        m_session->watchdogTick();
        EXPECT_FALSE(QFileInfo::exists(PartialItem::pathFor(ctx(), *id))) << status.toStdString();
        EXPECT_FALSE(QFileInfo::exists(m_home->path(QStringLiteral("temp/FILEID%1").arg(*id)))) << status.toStdString();
        EXPECT_TRUE(store().FileIn(*id)->has_value()) << status.toStdString();
        EXPECT_EQ(m_home->readFile(QStringLiteral("DataTransfer/placed.bin")), QByteArray("whole")) << status.toStdString();
    }
}
