/*
 * Tests drive a SendingSession against a scripted fake receiver (RawServer and its RawPeer) and
 * check the exact wire messages, the connectFinished and sendFinished signals, the outgoing-file
 * rows in the store, and the per-item and daily logs. Each test queues a row with queued(), runs
 * the greeting exchange with connectAndAdmit(), and only then calls SendFileToServer. The peer
 * then answers in the order the session expects: accept, registration, open, one acknowledgement
 * per chunk, and the final result. The timeouts come from the fixture's TransferTiming, and some
 * tests change them before connecting.
 */
#include "transferfixture.h"

#include "platform/clocksetter.h"
#include "transfer/sendingsession.h"
#include "transfer/wirecodec.h"
#include "support/silentlistener.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace dc;
using namespace dc::test;

namespace {

// One session serves the whole test, so tests that loop disconnect it at the end of each pass.
class SendingTest : public TransferFixture {
protected:
    void SetUp() override
    {
        TransferFixture::SetUp();
        // Built only after the base SetUp, because ctx() exists only once the fixture has created
        // the context.
        m_session = std::make_unique<SendingSession>(ctx());
    }

    // Queues an item for A and returns its waiting row.
    ReadyToSendRow queued(const QString &type, const QString &name, const QString &desc = QStringLiteral("d"))
    {
        // Every queued item is addressed to host A, waits in status RTS and belongs to collection
        // 4, so items queued in one test share a collection.
        NewFileOut item;
        item.DataType = type;
        item.Status = QStringLiteral("RTS");
        item.FileName = name;
        item.SendTime = QDateTime(QDate(2026, 3, 5), QTime(10, 0));
        item.LocalPath = QStringLiteral("/srv/out");
        item.ReceiverID = QStringLiteral("A");
        item.RemotePath = QStringLiteral(".");
        item.Desc = desc;
        item.CollID = 4;
        const qint64 id = *store().RegisterFileToSend(item);
        // Returns the last ready row for A only if it is the item just registered. Otherwise it
        // returns an empty row, so a later FileID comparison fails visibly instead of silently
        // testing another item.
        return store().FilesReadyToSend(QStringLiteral("A"))->last().FileID == id
            ? store().FilesReadyToSend(QStringLiteral("A"))->last()
            : ReadyToSendRow{};
    }

    // The fake receiver greets as `greeting` and admits.
    bool connectAndAdmit(RawServer &server, const QByteArray &greeting = "DCINTC0000,A")
    {
        // The spy exists before ConnectToServer, so a signal emitted during the handshake is still
        // recorded.
        QSignalSpy connected(m_session.get(), &SendingSession::connectFinished);
        m_session->ConnectToServer(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("A"), QStringLiteral("Branch A"));
        if (!server.waitForClient())
            return false;
        // The fake receiver speaks first. The default greeting names A, which is the host being
        // connected to.
        server.client()->send(greeting);
        const QByteArray intro = server.client()->read();
        // The session's introduction carries this host's ID, name, IP, port and company ID from
        // the fixture settings, separated by semicolons.
        EXPECT_EQ(intro, QByteArray("DCINTG0000,HQ;Head;127.0.0.1;7001;12345678"));
        // The signal may already have fired while read() was blocking, so the test waits only when
        // the spy is still empty.
        if (connected.isEmpty() && !connected.wait(3000))
            return false;
        return connected.first().first().toBool();
    }

    std::unique_ptr<SendingSession> m_session;
};

} // namespace

TEST_F(SendingTest, SendsAFileInChunksWithTheExactMessages)
{
    // The sizes cover an empty archive, exactly one chunk, an exact multiple of chunks, and one
    // byte past a multiple.
    for (int size : {0, 1024, 2048, 2049}) {
        // The name and the description both contain the field separator ';'. The expected
        // announcement shows how each is escaped: in the name it becomes '|', in the description
        // '.,'.
        const ReadyToSendRow row = queued(QStringLiteral("DATA"), QStringLiteral("a;b.bin"), QStringLiteral("x;y"));
        const QString dataFile = m_home->path(QStringLiteral("temp/a;b.bin.zip"));
        m_home->writeFile(QStringLiteral("temp/a;b.bin.zip"), QByteArray(size, 'z'));

        RawServer server;
        ASSERT_TRUE(connectAndAdmit(server)) << size;
        RawPeer &peer = *server.client();
        QSignalSpy sent(m_session.get(), &SendingSession::sendFinished);
        m_session->SendFileToServer({row, dataFile, size});
        peer.send("DCACCPD0000,");
        const QByteArray announce = peer.read();
        // The local path also goes out with backslashes in place of slashes.
        EXPECT_EQ(announce, "DCWTSF0000," + QByteArray::number(row.FileID) + ";4;" + QByteArray::number(row.CollCount)
                                + ";DATA;;a|b.bin;"
                                + QByteArray::number(size) + ";2026/03/05 10:00:00;\\srv\\out;.;x.,y");
        // The registration answer gives the sender's file ID, the receiver's own ID 77 and its
        // destination path. The last two must end up in ReceiverFileID and RemotePath.
        peer.send("DCRTRF0000," + QByteArray::number(row.FileID) + ";77;D:\\In");
        // The session opens the file under the receiver's ID, not its own.
        EXPECT_EQ(peer.read(), QByteArray("DCOPFL0000,77"));
        peer.send("DCFLOD0000,77");
        int chunks = 0;
        QByteArray received;
        // Each chunk is acknowledged before the next is sent, and the close message ends the
        // stream.
        for (;;) {
            const QByteArray got = peer.read();
            if (got == "DCCLFL0000,")
                break;
            ASSERT_FALSE(got.isEmpty()) << size;
            EXPECT_LE(got.size(), 1024);
            received += got;
            ++chunks;
            peer.send("DCDCHR0000,");
        }
        // Ceiling division: 2049 bytes gives (2049+1023)/1024 = 3 chunks, and 0 bytes gives none,
        // so the close follows the open directly.
        EXPECT_EQ(chunks, (size + 1023) / 1024) << size;
        EXPECT_EQ(received, QByteArray(size, 'z'));
        // The final result confirms the file ID with the receiver's time, which becomes SentTime.
        peer.send("DCFLRS0000," + QByteArray::number(row.FileID) + ";2026/03/05 10:00:09");
        ASSERT_TRUE(sent.wait(3000));
        EXPECT_TRUE(sent.first().first().toBool());
        const FileOutRow after = store().FileOut(row.FileID)->value();
        EXPECT_EQ(after.Status, QStringLiteral("SSS"));
        EXPECT_EQ(after.ReceiverFileID, 77);
        EXPECT_EQ(after.RemotePath, QStringLiteral("D:\\In"));
        EXPECT_EQ(after.SentTime, QDateTime(QDate(2026, 3, 5), QTime(10, 0, 9)));
        EXPECT_FALSE(QFile::exists(dataFile)) << "the archive is deleted after the attempt";
        m_session->DisconnectFromServer();
        store().setFileOutStatus(row.FileID, QStringLiteral("SSS"));
    }
}

TEST_F(SendingTest, RefusesToTalkToItselfOrToAnotherHost)
{
    struct Case {
        QByteArray greeting;
        const char *logLine;
    };
    // A greeting naming HQ, this host's own ID, counts as a connection to self. B is simply not
    // the requested A.
    const Case cases[] = {{"DCINTC0000,HQ", "Connection to self host!!"}, {"DCINTC0000,B", "Connection to Wrong host!!"}};
    for (const Case &c : cases) {
        RawServer server;
        QSignalSpy connected(m_session.get(), &SendingSession::connectFinished);
        m_session->ConnectToServer(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("A"), QStringLiteral("Branch A"));
        ASSERT_TRUE(server.waitForClient());
        server.client()->send(c.greeting);
        ASSERT_TRUE(connected.wait(5000));
        EXPECT_FALSE(connected.first().first().toBool());
        EXPECT_TRUE(logText().contains(c.logLine));
        // Both refusals also log the generic connect failure with the target's ID and name.
        EXPECT_TRUE(logText().contains("ConnectToServer: Cannot Connect to destination server --> Outgoing Info: A;Branch A"));
    }
}

TEST_F(SendingTest, AConnectionNobodyAnswersEndsAtItsOwnBoundAndAGreetingMayTakeLonger)
{
    // The greeting may take a minute; a connection that is never answered
    // (a store whose router drops packets) ends after 300 ms. One that is
    // answered but not greeted waits for the greeting.
    ctx().timing.connectTimeoutMs = 60000;
    // tcpConnectMs bounds only the TCP handshake. connectTimeoutMs bounds the wait for the
    // greeting after it.
    ctx().timing.tcpConnectMs = 300;
    // The dropping listener never completes a handshake. The mute one completes it and then sends
    // nothing.
    SilentListener dropping(QHostAddress::LocalHost, SilentListener::Mode::DropsConnections);
    SilentListener mute(QHostAddress::LocalHost, SilentListener::Mode::NeverGreets);
    ASSERT_TRUE(dropping.ok() && mute.ok());

    QSignalSpy connected(m_session.get(), &SendingSession::connectFinished);
    m_session->ConnectToServer(QStringLiteral("127.0.0.1"), dropping.port(), QStringLiteral("A"), QStringLiteral("Branch A"));
    ASSERT_TRUE(connected.wait(30000));
    EXPECT_FALSE(connected.first().first().toBool());
    EXPECT_TRUE(logText().contains("the connection was not accepted within 300 ms")) << logText().constData();

    connected.clear();
    m_session->ConnectToServer(QStringLiteral("127.0.0.1"), mute.port(), QStringLiteral("A"), QStringLiteral("Branch A"));
    // With the greeting allowed a minute, silence for 1500 ms shows that the 300 ms bound does not
    // apply once the connection is answered.
    EXPECT_FALSE(connected.wait(1500)) << "an answered connection waits for its greeting";
    m_session->DisconnectFromServer();
}

TEST_F(SendingTest, AFailureAtTheReceiverPutsTheWholeCollectionBack)
{
    const ReadyToSendRow row = queued(QStringLiteral("DATA"), QStringLiteral("f.bin"));
    const ReadyToSendRow sibling = queued(QStringLiteral("DATA"), QStringLiteral("g.bin"));
    // The sibling shares collection 4 and is put in status RGS, so the test can show that a
    // failure resets every row in the collection, not just the one being sent.
    store().setFileOutStatus(sibling.FileID, QStringLiteral("RGS"));
    // A 10-byte archive goes out as a single chunk.
    m_home->writeFile(QStringLiteral("temp/f.bin.zip"), QByteArray(10, 'z'));
    RawServer server;
    ASSERT_TRUE(connectAndAdmit(server));
    RawPeer &peer = *server.client();
    QSignalSpy sent(m_session.get(), &SendingSession::sendFinished);
    m_session->SendFileToServer({row, m_home->path(QStringLiteral("temp/f.bin.zip")), 10});
    peer.send("DCACCPD0000,");
    // The announcement, the open request and the one chunk are read only to keep the exchange in
    // step.
    peer.read();
    peer.send("DCRTRF0000," + QByteArray::number(row.FileID) + ";5;D:\\In");
    peer.read();
    peer.send("DCFLOD0000,5");
    peer.read();
    peer.send("DCDCHR0000,");
    EXPECT_EQ(peer.read(), QByteArray("DCCLFL0000,"));
    // The receiver reports failure for this file ID, and sendFinished then reports false.
    peer.send("DCFLRE0000," + QByteArray::number(row.FileID));
    ASSERT_TRUE(sent.wait(3000));
    EXPECT_FALSE(sent.first().first().toBool());
    EXPECT_EQ(store().FileOut(row.FileID)->value().Status, QStringLiteral("RTS"));
    EXPECT_EQ(store().FileOut(sibling.FileID)->value().Status, QStringLiteral("RTS"));
    // The item's own log sits in temp and is named after the file with a .log extension.
    const QByteArray itemLog = m_home->readFile(QStringLiteral("temp/f.bin.log"));
    EXPECT_TRUE(itemLog.contains("Server did not confirm recept of file! file Sent with error."));
}

TEST_F(SendingTest, ARefusingReceiverEndsTheItemAfterTheWaitWithTheRowUntouched)
{
    const ReadyToSendRow row = queued(QStringLiteral("DATA"), QStringLiteral("f.bin"));
    RawServer server;
    ASSERT_TRUE(connectAndAdmit(server));
    QSignalSpy sent(m_session.get(), &SendingSession::sendFinished);
    // No archive path is needed, because a refusal comes before any data is sent.
    m_session->SendFileToServer({row, QString(), 10});
    server.client()->send("DCSRCD0000,");
    ASSERT_TRUE(sent.wait(5000));
    EXPECT_FALSE(sent.first().first().toBool());
    EXPECT_EQ(store().FileOut(row.FileID)->value().Status, QStringLiteral("RTS"));
    // Only the connect line is written, which shows that nothing after the refusal reached the
    // item log.
    const QList<QByteArray> lines = m_home->readFile(QStringLiteral("temp/f.bin.log")).trimmed().split('\n');
    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(" Trying to connect to server..."));
}

TEST_F(SendingTest, OnlyTheAnswerToItsOwnClockRequestSetsTheClock)
{
    // Records each requested time instead of changing the system clock, and reports a default
    // Status.
    struct Recorder : ClockSetter {
        QList<QDateTime> calls;
        Status setLocalTime(const QDateTime &when) override
        {
            calls << when;
            return {};
        }
    } recorder;
    ctx().clockSetter = &recorder;
    // Makes A the time source, so answers from A are candidates for setting the clock.
    m_settings.SyncTimeHostID = QStringLiteral("A");
    for (const QString &command : {QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("GET_DATETIME")}) {
        // Each command is queued as a COMMAND item. Its file name is the command itself.
        const ReadyToSendRow row = queued(QStringLiteral("COMMAND"), command);
        RawServer server;
        ASSERT_TRUE(connectAndAdmit(server));
        QSignalSpy sent(m_session.get(), &SendingSession::sendFinished);
        m_session->SendFileToServer({row, QString(), 0});
        server.client()->send("DCACCPD0000,");
        // A command goes out as a single COMMAND message, with no announcement or chunks.
        EXPECT_TRUE(server.client()->read().startsWith("COMMAND000,"));
        // Both commands receive the same answer carrying SET_DATETIME. Only the answer to
        // GET_DATETIME may reach the recorder.
        server.client()->send("CMDRANSC00," + QByteArray::number(row.FileID) + ";2031/01/02 03:04:05;9;SET_DATETIME");
        ASSERT_TRUE(sent.wait(3000));
        EXPECT_TRUE(sent.first().first().toBool());
        m_session->DisconnectFromServer();
        store().setFileOutStatus(row.FileID, QStringLiteral("SSS"));
    }
    ASSERT_EQ(recorder.calls.size(), 1) << "a SET_DATETIME on another command is ignored";
    EXPECT_EQ(recorder.calls.first(), QDateTime(QDate(2031, 1, 2), QTime(3, 4, 5)));
}

TEST_F(SendingTest, ARegistrationAnswerForAnotherItemChangesNothing)
{
    const ReadyToSendRow other = queued(QStringLiteral("DATA"), QStringLiteral("other.bin"));
    const ReadyToSendRow row = queued(QStringLiteral("DATA"), QStringLiteral("f.bin"));
    RawServer server;
    ASSERT_TRUE(connectAndAdmit(server));
    QSignalSpy sent(m_session.get(), &SendingSession::sendFinished);
    m_session->SendFileToServer({row, QString(), 10});
    server.client()->send("DCACCPD0000,");
    server.client()->read();
    // The registration answer names the other queued item, so the session keeps waiting and the
    // item ends on the timeout.
    server.client()->send("DCRTRF0000," + QByteArray::number(other.FileID) + ";99;D:\\Elsewhere");
    ASSERT_TRUE(sent.wait(5000));
    EXPECT_FALSE(sent.first().first().toBool());
    EXPECT_EQ(store().FileOut(other.FileID)->value().Status, QStringLiteral("RTS"));
    // The other item's ReceiverFileID stays 0, which shows the mismatched answer was not applied
    // to any row.
    EXPECT_EQ(store().FileOut(other.FileID)->value().ReceiverFileID, 0);
    EXPECT_EQ(store().FileOut(row.FileID)->value().Status, QStringLiteral("RTS"));
    EXPECT_TRUE(m_home->readFile(QStringLiteral("temp/f.bin.log")).contains("Server was not ready to recevice! Connection time out("));
}

TEST_F(SendingTest, TheItemLogReachesTheDiskWhileTheItemIsStillBeingSent)
{
    // A host that dies in the middle of an item must leave the lines so far
    // behind: the log is flushed every second, not when the item ends.
    ctx().timing.transferTimeoutMs = 10000;
    const ReadyToSendRow row = queued(QStringLiteral("DATA"), QStringLiteral("slow.bin"));
    const QString dataFile = m_home->path(QStringLiteral("temp/slow.bin.zip"));
    // 3000 bytes split into chunks of 1024, 1024 and 952.
    m_home->writeFile(QStringLiteral("temp/slow.bin.zip"), QByteArray(3000, 's'));
    RawServer server;
    ASSERT_TRUE(connectAndAdmit(server));
    RawPeer &peer = *server.client();
    QSignalSpy sent(m_session.get(), &SendingSession::sendFinished);
    m_session->SendFileToServer({row, dataFile, 3000});
    peer.send("DCACCPD0000,");
    peer.read();
    peer.send("DCRTRF0000," + QByteArray::number(row.FileID) + ";77;D:\\In");
    peer.read();
    peer.send("DCFLOD0000,77");
    ASSERT_EQ(peer.read().size(), 1024);
    // The first chunk is not acknowledged yet: the item is under way.
    const QString log = m_home->path(QStringLiteral("temp/slow.bin.log"));
    auto onDisk = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The log file is read through its own QFile, so the test sees what is on disk, not what is
    // buffered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return onDisk().contains("Sent Data Chunk to server, part 1,"); }, 5000))
        << onDisk().constData();
    EXPECT_TRUE(sent.isEmpty());
    // The first two acknowledgements release chunks 2 and 3. The third is answered by the close
    // message, which read() consumes.
    for (int i = 0; i < 3; ++i) {
        peer.send("DCDCHR0000,");
        peer.read();
    }
    peer.send("DCFLRS0000," + QByteArray::number(row.FileID) + ";2026/03/05 10:00:09");
    ASSERT_TRUE(sent.wait(3000));
    EXPECT_TRUE(sent.first().first().toBool());
    const QByteArray all = onDisk();
    for (const char *part : {"part 1,", "part 2,", "part 3,"})
        EXPECT_TRUE(all.contains(part)) << part;
}
