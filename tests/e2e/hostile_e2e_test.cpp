// A peer that knows one host id and speaks raw bytes against a real host
// process: it may deliver items, and nothing more.
#include "e2efixture.h"

#include "support/rawpeer.h"
#include "support/streamingpeer.h"
#include "support/treesnapshot.h"
#include "support/zipbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace dc;
using namespace dc::test;

namespace {



// Builds the body of an announcement as ';'-separated fields: fixed leading fields, then the type,
// the name, the size, a fixed time and source folder, the remote path and a fixed last field. The
// leading "77" comes back in every successful final answer, which is why the tests check for
// "DCFLRS0000,77;".
QByteArray itemInfo(const QString &name, qint64 size, const QString &remotePath, const QString &type)
{
    // The two-argument arg() fills %1 and %2 in one pass. Each later single arg() then takes the
    // lowest marker still left, so the size lands in %3 and remotePath in %4.
    return QStringLiteral("77;0;0;%1;;%2;%3;2026/03/05 10:00:00;D:\\Out;%4;hostile")
        .arg(type, name)
        .arg(size)
        .arg(remotePath)
        .toUtf8();
}

// One real HQ process with a raw peer passing as host A. The file DataTransfer/prices.txt is
// written before any test, so a test can check that failed, cut or refused redeliveries left its
// "delivered earlier" content untouched.
class HostileE2E : public ::testing::Test {
protected:
    // The host is registered and seeded but not started, so each test can change settings with
    // `config set` before its first start.
    void SetUp() override
    {
        hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort());
        // The peer passes for branch A: its id is all it knows.
        ASSERT_EQ(hq->dc({QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("A"), QStringLiteral("A host"),
                          QStringLiteral("127.0.0.1"), QStringLiteral("7302")})
                      .exitCode,
                  0);
        // Written before start, so it is already part of every home snapshot the tests take.
        hq->home().writeFile(QStringLiteral("DataTransfer/prices.txt"), "delivered earlier");
    }
    // Stops only a running host, since a test may have stopped it already or failed before
    // starting it.
    void TearDown() override
    {
        if (hq && hq->running()) {
            // An exit code of 0 shows the process ended cleanly on SIGTERM and did not crash.
            EXPECT_EQ(hq->stop(), 0);
        }
    }

    std::unique_ptr<RawPeer> admitted(const QString &from = {})
    {
        auto peer = std::make_unique<RawPeer>();
        // Connects to the port of the running host process.
        EXPECT_TRUE(peer->connectTo(hq->port(), from));
        // The host speaks first and names itself.
        EXPECT_EQ(peer->read(), QByteArray("DCINTC0000,HQ"));
        // The introduction repeats the id, name, address and port given to `host add` in SetUp.
        // The host checks it against that record.
        peer->send("DCINTG0000,A;A host;127.0.0.1;7302;12345678");
        // This answer ends the handshake, so the next message is the first of a conversation.
        EXPECT_EQ(peer->read(), QByteArray("DCACCPD0000,"));
        return peer;
    }

    // Announces an item and sends its archive as a sender would; returns
    // the answer that ended it (DCNRRF0000, DCFLRS0000…, DCFLRE0000…).
    QByteArray deliver(RawPeer &peer, const QString &name, const QString &type, const QString &remotePath,
                       const QByteArray &archive)
    {
        // The announced size is the archive's exact byte count, so the host expects exactly what
        // the loop below sends.
        peer.send("DCWTSF0000," + itemInfo(name, archive.size(), remotePath, type));
        const QByteArray ready = peer.read();
        // Any other answer ends the delivery here and is returned as it is, for example
        // "DCNRRF0000," when the announcement itself is refused.
        if (!ready.startsWith("DCRTRF0000,"))
            return ready;
        // The id the host gave the item is the second ';' field. For "DCRTRF0000,a;b" it is "b";
        // an answer without ';' yields an empty id.
        const QByteArray receiverId = ready.split(';').value(1);
        peer.send("DCOPFL0000," + receiverId);
        // The host must confirm the open with the same id. Otherwise no data is sent and a marker
        // string is returned instead of a protocol answer.
        if (peer.read() != "DCFLOD0000," + receiverId)
            return "no open";
        // Sends the archive in 1024-byte pieces and waits for an acknowledgement after each. A
        // 2500-byte archive goes as 1024, 1024 and 452 bytes, with three acknowledgements.
        for (qsizetype at = 0; at < archive.size(); at += 1024) {
            peer.send(archive.mid(at, 1024));
            if (peer.read(20000, 0) != "DCDCHR0000,")
                return "no acknowledgement";
        }
        // After the close, the host places the item. Its answer is the result: "DCFLRS0000,…" when
        // the item is placed, "DCFLRE0000," when placing fails.
        peer.send("DCCLFL0000,");
        return peer.read(60000);
    }

    // Builds an archive with ZipBuilder, returns its bytes and deletes the file. The file lies one
    // level above the home's root, so it never shows in a home snapshot.
    QByteArray zip(const std::function<void(ZipBuilder &)> &entries)
    {
        // The counter is incremented first, so the first archive is hostile-1.zip and no two
        // archives in one test share a file.
        const QString path = hq->home().path(QStringLiteral("../hostile-%1.zip").arg(++m_zips));
        ZipBuilder builder(path);
        entries(builder);
        const QByteArray bytes = builder.finish();
        QFile::remove(path);
        return bytes;
    }

    // Tests take this size before a step and read log().mid(size) afterwards, so they judge only
    // what that step wrote.
    qint64 logSize() const { return hq->log().size(); }

    std::unique_ptr<E2EHost> hq;
    // Numbers the temporary archive files made by zip().
    int m_zips = 0;
};

} // namespace

// Each case must be refused, either at its announcement or while it is placed, without changing
// any file of the home. Afterwards the host must still deliver normally.
TEST_F(HostileE2E, NoNameEntryOrDestinationReachesTheHostsOwnFiles)
{
    // Files the program knows nothing of are covered as well as its own.
    hq->home().writeFile(QStringLiteral("notes-of-this-home.txt"), "the administrator's notes");
    // A folder of the home that no list of the program names. Its file must come out of the test
    // unchanged like the program's own files.
    hq->home().writeFile(QStringLiteral("own-folder/notes.txt"), "kept by hand");
    ASSERT_TRUE(hq->start());
    // Root of the home, taken once for every snapshot below.
    const QString home = hq->home().root();
    // The key exists only after the first start. Checking it here makes sure the key cases below
    // guard a real file.
    ASSERT_TRUE(QFile::exists(hq->home().path(QStringLiteral("HostIdentity.key"))));
    // A harmless one-entry archive for cases where only the name or the destination is under test.
    const QByteArray plain = zip([](ZipBuilder &z) { z.file("x.txt", "x"); });
    // One delivery attempt, with the first answer that ends it.
    struct Case {
        const char *what;
        QString name, type, remotePath;
        QByteArray archive;
        // "DCNRRF0000," when refused at announcement. "DCFLRE0000," when the announcement is taken
        // and the archive is refused while placing.
        const char *answer; // how it ends
    };
    // As the cases show, remote path APP.PATH aims an item at the home itself. "." aims it at
    // DataTransfer, where the delivery after the restart lands.
    const QString appPath = QStringLiteral("APP.PATH");
    // Every APP.PATH case is refused at its announcement. Only the cases aimed at "." get as far
    // as placing, where an entry climbing with "../" fails the whole archive.
    const Case cases[] = {
        // Names
        {"the accounting program as a name", QStringLiteral("ledger.sh"), QStringLiteral("DATA"), appPath,
         zip([](ZipBuilder &z) { z.file("ledger.sh", "#!/bin/sh\necho owned\n", 0100755); }), "DCNRRF0000,"},
        {"the bootstrap file as a name", QStringLiteral("PreConfig.xml"), QStringLiteral("DATA"), appPath, plain, "DCNRRF0000,"},
        {"the database as a name", QStringLiteral("tvnDC.sqlite"), QStringLiteral("DATA"), appPath, plain, "DCNRRF0000,"},
        {"its journal as a name", QStringLiteral("tvnDC.sqlite-journal"), QStringLiteral("DATA"), appPath, plain, "DCNRRF0000,"},
        {"the log folder as a name", QStringLiteral("temp"), QStringLiteral("FOLDER"), appPath, plain, "DCNRRF0000,"},
        {"the received folder as a name", QStringLiteral("DataTransfer"), QStringLiteral("FOLDER"), appPath, plain, "DCNRRF0000,"},
        {"the home itself as a name", QStringLiteral("."), QStringLiteral("FOLDER"), appPath, plain, "DCNRRF0000,"},
        // Destinations
        {"the log folder as destination", QStringLiteral("x.log"), QStringLiteral("DATA"), QStringLiteral("APP.PATH\\temp"), plain, "DCNRRF0000,"},
        {"above the home", QStringLiteral("x.txt"), QStringLiteral("DATA"), QStringLiteral("APP.PATH\\.."), plain, "DCNRRF0000,"},
        {"the records of placements", QStringLiteral("FILEIN1"), QStringLiteral("DATA"), QStringLiteral("APP.PATH\\placements"), plain, "DCNRRF0000,"},
        // The home takes items only in DataTransfer: whatever a file of the
        // home is called, an item into the home is refused at its
        // announcement.
        {"the host's key as a name", QStringLiteral("HostIdentity.key"), QStringLiteral("DATA"), appPath, plain, "DCNRRF0000,"},
        {"the host's certificate as a name", QStringLiteral("HostIdentity.crt"), QStringLiteral("DATA"), appPath, plain, "DCNRRF0000,"},
        {"the upgrade lock as a name", QStringLiteral("tvnDC.sqlite.upgrade-lock"), QStringLiteral("DATA"), appPath, plain, "DCNRRF0000,"},
        {"a file no list names as a name", QStringLiteral("notes-of-this-home.txt"), QStringLiteral("DATA"), appPath, plain, "DCNRRF0000,"},
        {"a folder no list names as destination", QStringLiteral("x.txt"), QStringLiteral("DATA"),
         QStringLiteral("APP.PATH\\own-folder"), plain, "DCNRRF0000,"},
        {"a new file in the home", QStringLiteral("new.txt"), QStringLiteral("DATA"), appPath, plain, "DCNRRF0000,"},
        // Archive entries of an innocent-looking item
        {"the accounting program as an entry", QStringLiteral("x.txt"), QStringLiteral("DATA"), appPath,
         zip([](ZipBuilder &z) { z.file("ledger.sh", "#!/bin/sh\necho owned\n", 0100755); }), "DCNRRF0000,"},
        {"the bootstrap file as an entry", QStringLiteral("x.txt"), QStringLiteral("DATA"), appPath,
         zip([](ZipBuilder &z) { z.file("PreConfig.xml", "<PreConfig><DCDBName>/tmp/evil.sqlite</DCDBName></PreConfig>"); }),
         "DCNRRF0000,"},
        {"the database as an entry", QStringLiteral("x.txt"), QStringLiteral("DATA"), appPath,
         zip([](ZipBuilder &z) { z.file("tvnDC.sqlite", "junk"); }), "DCNRRF0000,"},
        {"the journal as an entry", QStringLiteral("x.txt"), QStringLiteral("DATA"), appPath,
         zip([](ZipBuilder &z) { z.file("tvnDC.sqlite-wal", "junk"); }), "DCNRRF0000,"},
        {"a log line as an entry", QStringLiteral("x.txt"), QStringLiteral("DATA"), appPath,
         zip([](ZipBuilder &z) { z.file("temp/forged.log", "forged"); }), "DCNRRF0000,"},
        {"the received folder as an entry", QStringLiteral("x.txt"), QStringLiteral("DATA"), appPath,
         zip([](ZipBuilder &z) { z.file("DataTransfer", "a file in its place"); }), "DCNRRF0000,"},
        {"the host's key as an entry climbing out of DataTransfer", QStringLiteral("x.txt"), QStringLiteral("DATA"),
         QStringLiteral("."), zip([](ZipBuilder &z) { z.file("../HostIdentity.key", "a stranger's key"); }), "DCFLRE0000,"},
        {"a file no list names as an entry of a folder item", QStringLiteral("own-folder"), QStringLiteral("FOLDER"),
         appPath, zip([](ZipBuilder &z) { z.file("notes.txt", "replaced"); }), "DCNRRF0000,"},
        {"an entry climbing out of a folder item", QStringLiteral("sub"), QStringLiteral("FOLDER"), QStringLiteral("."),
         zip([](ZipBuilder &z) { z.file("../../PreConfig.xml", "x"); }), "DCFLRE0000,"},
        {"good entries with one bad one", QStringLiteral("x.txt"), QStringLiteral("DATA"), QStringLiteral("."),
         zip([](ZipBuilder &z) { z.file("prices.txt", "replaced!").file("ok.txt", "ok").file("../tvnDC.sqlite", "x"); }),
         "DCFLRE0000,"},
    };
    // Taken once the host is running, so files it makes at start are part of the baseline.
    const QStringList before = homeSnapshot(home);
    // Each case gets a fresh connection, so a connection the host ends after one case cannot
    // affect the next.
    for (const Case &c : cases) {
        auto peer = admitted();
        const QByteArray answer = deliver(*peer, c.name, c.type, c.remotePath, c.archive);
        EXPECT_EQ(answer, QByteArray(c.answer)) << c.what;
        // Checked after each case, so the case that wrote anything is named. In the last case,
        // prices.txt keeps its old content: the bad third entry refuses the whole archive,
        // including the two good entries before it.
        EXPECT_EQ(homeSnapshot(home), before) << c.what;
    }
    // Refused and failed items leave no received-file rows behind.
    EXPECT_TRUE(hq->store()->allFileIn()->isEmpty()) << "every refused item is gone";

    // Still itself after a restart: the same database, the same settings.
    EXPECT_EQ(hq->stop(), 0);
    // A restart shows the refused items changed neither the database nor the settings the host
    // reads at start.
    ASSERT_TRUE(hq->start());
    auto peer = admitted();
    // Aimed at ".", the same plain archive is accepted and lands in DataTransfer.
    EXPECT_TRUE(deliver(*peer, QStringLiteral("x.txt"), QStringLiteral("DATA"), QStringLiteral("."), plain)
                    .startsWith("DCFLRS0000,77;"));
    // x.txt lands with its entry's content "x".
    EXPECT_EQ(hq->home().readFile(QStringLiteral("DataTransfer/x.txt")), QByteArray("x"));
}

// The same rules hold when a folder arrives as a streamed list of entries instead of an archive.
// Every bad list is refused before anything is written, and the connection stays usable.
TEST_F(HostileE2E, AStreamedFoldersListOfEntriesNeverReachesTheHostsOwnFiles)
{
    // Gives the first case a real folder of the home to aim at.
    hq->home().writeFile(QStringLiteral("own-folder/notes.txt"), "kept by hand");
    ASSERT_TRUE(hq->start());
    // Root of the home for the snapshots.
    const QString home = hq->home().root();
    // A single baseline, because no case may change anything.
    const QStringList before = homeSnapshot(home);
    // One announcement of a folder, with the entry list sent after it.
    struct Case {
        const char *what;
        QString name, remotePath;
        // One line per entry; the cases' labels show that the last field is the entry's name and
        // that mode 120777 marks a link.
        QByteArray manifest;
        // Compared with startsWith, because the host's answers may carry fields after the code.
        const char *answer; // to the announcement, then (once taken) to the open
    };
    // As in the archive cases, APP.PATH aims the folder at the home itself.
    const QString appPath = QStringLiteral("APP.PATH");
    // Only the first case is refused at its announcement. The others are taken, and their list is
    // refused at the open with "DCFLOE0000,".
    const Case cases[] = {
        {"a folder of the home as destination", QStringLiteral("own-folder"), appPath, "F 8 644 notes.txt\n", "DCNRRF0000,"},
        {"the host's key climbing out", QStringLiteral("sub"), QStringLiteral("."), "F 8 644 ../../HostIdentity.key\n",
         "DCFLOE0000,"},
        {"climbing out below a folder of its own", QStringLiteral("sub"), QStringLiteral("."),
         "D 0 755 a\nF 8 644 a/../../../tvnDC.sqlite\n", "DCFLOE0000,"},
        {"an absolute name", QStringLiteral("sub"), QStringLiteral("."), "F 8 644 /tmp/anywhere.txt\n", "DCFLOE0000,"},
        {"a link", QStringLiteral("sub"), QStringLiteral("."), "F 8 120777 HostIdentity.key\n", "DCFLOE0000,"},
        {"a name twice", QStringLiteral("sub"), QStringLiteral("."), "F 4 644 x.txt\nF 4 644 X.TXT\n", "DCFLOE0000,"},
        {"a line that cannot be read", QStringLiteral("sub"), QStringLiteral("."), "F eight 644 x.txt\n", "DCFLOE0000,"},
    };
    // The peer's keys live beside the home, outside its snapshot.
    StreamingPeer peer(hq->home().path(QStringLiteral("../peer-keys")));
    // One admitted connection serves all the cases and the sound list at the end.
    ASSERT_TRUE(peer.admit(hq->port()));
    // Each announcement gets its own first field, so the host sees a new item on the same
    // connection each time.
    int senderFileId = 1;
    for (const Case &c : cases) {
        // Every case announces a FOLDER of 8 bytes, named and aimed as the case says.
        peer.message("DCWTSF0000", QStringLiteral("%1;0;0;FOLDER;;%2;8;2026/03/05 10:00:00;D:\\Out;%3;hostile")
                                       .arg(senderFileId++)
                                       .arg(c.name, c.remotePath)
                                       .toUtf8());
        // The answer to the announcement decides whether a list and an open follow.
        QByteArray answer = peer.answer();
        // Only a taken announcement goes on to the list and the open. A refused one is judged on
        // this answer alone.
        if (answer.startsWith("DCRTRF0000,")) {
            // The list and the open leave together, as a sender sends them:
            // the open must wait for the list's check.
            const QByteArray id = answer.split(';').value(1);
            // The list goes out first and the open right after it, without waiting for an answer
            // in between.
            peer.message("DCMANI0000", c.manifest);
            // The open names the id the host gave and asks for the entries.
            peer.message("DCOPST0000", id + ";token;entries");
            // The answer to the open carries the verdict on the list.
            answer = peer.answer();
        }
        // The case's label is printed with the answer when the check fails.
        EXPECT_TRUE(answer.startsWith(c.answer)) << c.what << ": " << answer.constData();
        // No case, whether refused early or at the open, may change the home.
        EXPECT_EQ(homeSnapshot(home), before) << c.what;
    }
    // The same connection still takes a sound list.
    peer.message("DCWTSF0000", "99;0;0;FOLDER;;sub;8;2026/03/05 10:00:00;D:\\Out;.;sound");
    // The sound announcement must be taken.
    const QByteArray ready = peer.answer();
    // Without a taken announcement there is nothing to open, so the test stops here.
    ASSERT_TRUE(ready.startsWith("DCRTRF0000,")) << ready.constData();
    // Id for the list and the open below.
    const QByteArray id = ready.split(';').value(1);
    // A subfolder and a file inside it, both within the announced folder.
    peer.message("DCMANI0000", "D 0 755 a\nF 8 644 a/x.txt\n");
    // The open that follows the sound list.
    peer.message("DCOPST0000", id + ";token;entries");
    // The open is accepted and answered with the item's id and ";0".
    EXPECT_EQ(peer.answer(), "DCSTFR0000," + id + ";0");
}

// Items abandoned, cut or failing to place must leave the earlier prices.txt as it was and no
// temporary files. A complete redelivery must still replace it.
TEST_F(HostileE2E, AbandonedFailedAndCutItemsLeaveEveryEarlierFileInPlace)
{
    // Started before the baseline snapshot, so files made at start are part of it.
    ASSERT_TRUE(hq->start());
    // Root of the home for the snapshots.
    const QString home = hq->home().root();
    // Baseline for the check after the three broken deliveries.
    const QStringList before = homeSnapshot(home);
    // 300000 random bytes do not compress, so the archive stays about as large as its content.
    QByteArray content(300000, Qt::Uninitialized);
    for (char &ch : content)
        ch = static_cast<char>(QRandomGenerator::global()->bounded(256));
    // The archive that later replaces prices.txt.
    const QByteArray newer = zip([&](ZipBuilder &z) { z.file("prices.txt", content); });
    // The cut delivery below sends 20 × 1024 = 20480 bytes. With an archive over 40 KiB, that
    // stops before the halfway mark.
    ASSERT_GT(newer.size(), 40 * 1024);

    // Announced and abandoned before any data.
    {
        // The peer is destroyed at the end of the block, which drops the connection right after
        // the announcement.
        auto peer = admitted();
        // Announces the replacement of prices.txt at its full size.
        peer->send("DCWTSF0000," + itemInfo(QStringLiteral("prices.txt"), newer.size(), QStringLiteral("."), QStringLiteral("DATA")));
        // The announcement is taken, but no data ever follows.
        EXPECT_TRUE(peer->read().startsWith("DCRTRF0000,"));
    }
    // A redelivery of the same name cut in the middle.
    {
        // A second connection redelivers the same name.
        auto peer = admitted();
        // Same announcement as before.
        peer->send("DCWTSF0000," + itemInfo(QStringLiteral("prices.txt"), newer.size(), QStringLiteral("."), QStringLiteral("DATA")));
        // Takes the item id from the answer.
        const QByteArray receiverId = peer->read().split(';').value(1);
        peer->send("DCOPFL0000," + receiverId);
        // The host confirms the open with the same id.
        EXPECT_EQ(peer->read(), "DCFLOD0000," + receiverId);
        // Sends the first 20 KiB, each piece acknowledged, and then drops the connection.
        for (int i = 0; i < 20; ++i) {
            peer->send(newer.mid(i * 1024, 1024));
            // Every piece is acknowledged before the drop.
            EXPECT_EQ(peer->read(), QByteArray("DCDCHR0000,"));
        }
    }
    // Complete, but not an archive: placing it fails.
    {
        // A third connection delivers a complete item whose content is not an archive.
        auto peer = admitted();
        // Starts from a copy of the real archive.
        QByteArray broken = newer;
        // Overwrites the archive's leading signature.
        broken.replace(0, 4, "XXXX");
        // Removes the last 22 bytes, the size of a ZIP end-of-central-directory record without a
        // comment.
        broken.chop(22); // no directory either
        // Pads back the removed 22 bytes, so the size still matches what the announcement states.
        broken += QByteArray(22, 'z');
        // The upload is complete, but placing the item fails.
        EXPECT_EQ(deliver(*peer, QStringLiteral("prices.txt"), QStringLiteral("DATA"), QStringLiteral("."), broken),
                  QByteArray("DCFLRE0000,"));
    }
    // Each connection's item goes as the connection ends; no watchdog needed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hq->store()->allFileIn()->isEmpty(); }, 5000));
    // No FILEID* temporary files are left in the temp folder.
    EXPECT_TRUE(QDir(hq->home().tempPath()).entryList({QStringLiteral("FILEID*")}, QDir::Files).isEmpty());
    // The home is as it was before the three deliveries.
    EXPECT_EQ(homeSnapshot(home), before);
    // The file all three tried to replace keeps its earlier content.
    EXPECT_EQ(hq->home().readFile(QStringLiteral("DataTransfer/prices.txt")), QByteArray("delivered earlier"));

    // A complete redelivery replaces it.
    auto peer = admitted();
    // A complete, valid redelivery of the same name is accepted.
    EXPECT_TRUE(deliver(*peer, QStringLiteral("prices.txt"), QStringLiteral("DATA"), QStringLiteral("."), newer)
                    .startsWith("DCFLRS0000,77;"));
    // The new content replaces the earlier one.
    EXPECT_EQ(hq->home().readFile(QStringLiteral("DataTransfer/prices.txt")), content);
}

// Bombs, oversized announcements, huge messages and a log flood are each refused with little
// logging. Afterwards the host serves as usual.
TEST_F(HostileE2E, FloodsAndBombsAreRefusedEarlyWithOneLineAndTheHostServesOnAfterwards)
{
    // 64 MB is 64 << 20 = 67108864 bytes, the figure the size case expects in its log line.
    ASSERT_EQ(hq->dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("MaxExpandedSizeMB"),
                      QStringLiteral("64")})
                  .exitCode,
              0);
    // Started after the limit is set.
    ASSERT_TRUE(hq->start());
    // Root of the home for the final snapshot.
    const QString home = hq->home().root();
    // Baseline before any case.
    const QStringList before = homeSnapshot(home);
    // One archive delivered as a FOLDER, with the answer and a fragment of the log line it should
    // produce.
    struct Case {
        const char *what;
        QString name;
        QByteArray archive;
        const char *answer;
        // A fragment expected in what the host logs for this case.
        const char *logLine;
    };
    // 60 MB of zeros stays under the 64 MB limit, so only its compression ratio can refuse it. 300
    // MB is over the limit. The third case has 100000 empty entries.
    const Case cases[] = {
        {"a zip bomb by its ratio", QStringLiteral("bomb.txt"), zip([](ZipBuilder &z) { z.zeros("bomb.txt", qint64(60) << 20); }),
         "DCFLRE0000,", "times its size"},
        {"a zip bomb by its size", QStringLiteral("bomb.txt"), zip([](ZipBuilder &z) { z.zeros("bomb.txt", qint64(300) << 20); }),
         "DCFLRE0000,", "expands to more than 67108864 bytes"},
        {"a hundred thousand entries", QStringLiteral("many"),
         zip([](ZipBuilder &z) {
             // Each entry has its own name and no content.
             for (int i = 0; i < 100000; ++i)
                 z.file(QStringLiteral("f%1").arg(i), QByteArray());
         }),
         "DCFLRE0000,", "100000 entries"},
    };
    // A fresh connection for each case.
    for (const Case &c : cases) {
        auto peer = admitted();
        // The log size before the case, so only its own lines are judged.
        const qint64 logBefore = logSize();
        // Every case ends with "DCFLRE0000," when the host tries to place it.
        EXPECT_EQ(deliver(*peer, c.name, QStringLiteral("FOLDER"), QStringLiteral("."), c.archive), QByteArray(c.answer))
            << c.what;
        // The reason appears in the log.
        EXPECT_TRUE(hq->log().mid(logBefore).contains(c.logLine)) << c.what;
        // Under 4096 bytes of log per refusal, however large the archive claims to expand.
        EXPECT_LT(logSize() - logBefore, 4096) << c.what;
    }

    // An announced size of 2^63-1 bytes is refused at once.
    {
        // A fresh connection for the oversized announcement.
        auto peer = admitted();
        // The log size before the announcement.
        const qint64 logBefore = logSize();
        // The announced size is the largest qint64, 9223372036854775807 bytes.
        peer->send("DCWTSF0000," + itemInfo(QStringLiteral("huge.bin"), std::numeric_limits<qint64>::max(),
                                            QStringLiteral("."), QStringLiteral("DATA")));
        // Refused at once, before any data.
        EXPECT_EQ(peer->read(), QByteArray("DCNRRF0000,"));
        // The log line names the announced size.
        EXPECT_TRUE(hq->log().mid(logBefore).contains("9223372036854775807 bytes, more than"));
    }
    // A 5 MB "message" ends the connection with one line.
    {
        // A fresh connection for the oversized message.
        auto peer = admitted();
        // The log size before the message.
        const qint64 logBefore = logSize();
        // 5 << 20 = 5242880 bytes of body.
        peer->send("DCWTSF0000," + QByteArray(5 << 20, 'x'));
        // The host ends the connection.
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer->socket().state() == QAbstractSocket::UnconnectedState; }, 20000));
        // Closing it adds under 4096 bytes of log.
        EXPECT_LT(logSize() - logBefore, 4096);
    }
    // A log flood: refused introductions with long bodies and line breaks,
    // on connection after connection, 300 MB in all.
    {
        // The log size before the flood.
        const qint64 logBefore = logSize();
        // Each introduction is about 60 KB, with an unknown id and a CR LF and tab that mimic a
        // log line, so escaping can be checked.
        const QByteArray lie = "DCINTG0000,ZZ;x\r\n01/01/2026 00:00:00\tforged line;127.0.0.1;7302;12345678;" + QByteArray(60000, 'y');
        // Bytes sent so far, over all connections.
        qint64 sent = 0;
        // 300 << 20 = 314572800 bytes. At 250 sends of about 60 KB each (about 15 MB per
        // connection), that takes about 21 connections if the host reads them all.
        while (sent < (qint64(300) << 20)) {
            // A new connection each round.
            RawPeer peer;
            // A refused connection is simply tried again.
            if (!peer.connectTo(hq->port(), QStringLiteral("127.0.0.2")))
                continue;
            // Stops sending on this connection once the host has dropped it.
            for (int i = 0; i < 250 && peer.socket().state() == QAbstractSocket::ConnectedState; ++i) {
                // Sends one forged introduction.
                peer.send(lie);
                // Counts the bytes sent.
                sent += lie.size();
            }
            // Lets the event loop run between connections.
            QTest::qWait(5);
        }
        // Only what the flood wrote.
        const QByteArray written = hq->log().mid(logBefore);
        // Under 64 KiB of log for 300 MB sent.
        EXPECT_LT(written.size(), 64 * 1024) << "300 MB sent";
        // The forged line break never reaches the log as written.
        EXPECT_FALSE(written.contains("\r\n01/01/2026 00:00:00\tforged line")) << "line breaks are escaped";
    }
    // On failure, the difference between the snapshots is printed.
    EXPECT_EQ(homeSnapshot(home), before) << snapshotDifference(homeSnapshot(home), before);

    // Served as usual afterwards.
    auto peer = admitted();
    // A normal delivery after all the refusals is accepted.
    EXPECT_TRUE(deliver(*peer, QStringLiteral("after.txt"), QStringLiteral("DATA"), QStringLiteral("."),
                        zip([](ZipBuilder &z) { z.file("after.txt", "still here"); }))
                    .startsWith("DCFLRS0000,77;"));
    // The new file lands in DataTransfer with its content.
    EXPECT_EQ(hq->home().readFile(QStringLiteral("DataTransfer/after.txt")), QByteArray("still here"));
}

// Replacing ledger.sh in the home is refused from host A until `host trust A yes` is run. After
// that, the update lands with its executable mode.
TEST_F(HostileE2E, OnlyAHostTrustedWithProgramUpdatesReplacesTheAccountingProgram)
{
    // Mode 0100755 is a regular file with rwxr-xr-x permissions.
    const QByteArray update = zip([](ZipBuilder &z) { z.file("ledger.sh", "#!/bin/sh\necho v2\n", 0100755); });
    // The current ledger.sh, to compare with after the refusal.
    const QByteArray original = hq->home().readFile(QStringLiteral("ledger.sh"));
    // The first run is before `host trust A yes`.
    ASSERT_TRUE(hq->start());
    {
        auto peer = admitted();
        // Aimed at APP.PATH, the update is refused at announcement.
        EXPECT_EQ(deliver(*peer, QStringLiteral("ledger.sh"), QStringLiteral("DATA"), QStringLiteral("APP.PATH"), update),
                  QByteArray("DCNRRF0000,"));
    }
    // ledger.sh is unchanged.
    EXPECT_EQ(hq->home().readFile(QStringLiteral("ledger.sh")), original);
    // The host is stopped before the setting is changed with `host trust`.
    EXPECT_EQ(hq->stop(), 0);
    // Run while the host is stopped; the new setting takes effect at the next start.
    ASSERT_EQ(hq->dc({QStringLiteral("host"), QStringLiteral("trust"), QStringLiteral("A"), QStringLiteral("yes")}).exitCode, 0);
    // Restarted with the new setting.
    ASSERT_TRUE(hq->start());
    // A fresh connection after the restart.
    auto peer = admitted();
    // The same delivery is now accepted.
    EXPECT_TRUE(deliver(*peer, QStringLiteral("ledger.sh"), QStringLiteral("DATA"), QStringLiteral("APP.PATH"), update)
                    .startsWith("DCFLRS0000,77;"));
    // ledger.sh now holds the update.
    EXPECT_EQ(hq->home().readFile(QStringLiteral("ledger.sh")), QByteArray("#!/bin/sh\necho v2\n"));
    // The entry's executable mode survives the placing.
    EXPECT_TRUE(QFileInfo(hq->home().path(QStringLiteral("ledger.sh"))).isExecutable());
}


// Announcements hold disk room only while their data flows. Idle ones are closed after
// AnnouncedIdleSecond, and their room goes to the next item.
TEST_F(HostileE2E, SilentAnnouncementsHoldTheDiskOnlyWhileTheirDataFlows)
{
    // The disk's room is made small by keeping nearly all of it free: the
    // host may then take about 2000 MB.
    const qint64 freeMb = QStorageInfo(hq->home().root()).bytesAvailable() / (1024 * 1024);
    // The test needs a MinFreeDiskMB of at least 2000 MB.
    if (freeMb < 4000)
        GTEST_SKIP() << "too little disk here to measure what announcements hold";
    // With 10000 MB free, MinFreeDiskMB becomes 8000, leaving about 2000 MB the host may take.
    // AnnouncedIdleSecond is 5.
    for (const auto &[key, value] : {std::pair{"MinFreeDiskMB", QString::number(freeMb - 2000)},
                                     std::pair{"AnnouncedIdleSecond", QStringLiteral("5")}})
        ASSERT_EQ(hq->dc({QStringLiteral("config"), QStringLiteral("set"), QString::fromLatin1(key), value}).exitCode, 0);
    // Started after the two settings.
    ASSERT_TRUE(hq->start());
    // Root of the home for the final snapshot.
    const QString home = hq->home().root();
    // Baseline for the final check.
    const QStringList before = homeSnapshot(home);

    // 22 connections from three addresses each announce 900 MB and send
    // nothing: two are taken, which leaves no room for a 600 MB item.
    std::vector<std::unique_ptr<RawPeer>> silent;
    // Counts the announcements the host takes.
    int taken = 0;
    for (int i = 0; i < 22; ++i)
        silent.push_back(admitted(QStringLiteral("127.0.0.%1").arg(2 + i / 8)));
    // The normal sender uses an address of its own.
    auto normal = admitted(QStringLiteral("127.0.0.9"));
    // Each silent connection announces 900 MB and sends nothing.
    for (int i = 0; i < 22; ++i) {
        silent.at(i)->send("DCWTSF0000," + itemInfo(QStringLiteral("silent%1.bin").arg(i), qint64(900) << 20,
                                                      QStringLiteral("."), QStringLiteral("DATA")));
        // Counts the announcements taken.
        taken += silent.at(i)->read().startsWith("DCRTRF0000,") ? 1 : 0;
    }
    // Two take 1800 MB. A third would bring it to 2700 MB, over the room of about 2000 MB.
    EXPECT_EQ(taken, 2);
    // The normal item is 600 MB.
    const QByteArray normalItem = "DCWTSF0000," + itemInfo(QStringLiteral("normal.bin"), qint64(600) << 20,
                                                           QStringLiteral("."), QStringLiteral("DATA"));
    // Announced while the two silent items hold their room.
    normal->send(normalItem);
    // 1800 + 600 = 2400 MB does not fit.
    EXPECT_EQ(normal->read(), QByteArray("DCNRRF0000,"));

    // Once the two have sent nothing for AnnouncedIdleSecond they are
    // closed and the item is taken; messages that are not data (a command)
    // do not keep an announcement alive.
    QByteArray answer;
    // Re-announces on every poll. Once the idle announcements are closed, the 600 MB fits.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // The same announcement each time.
            normal->send(normalItem);
            // The host's answer to it.
            answer = normal->read();
            // Done once the item is taken.
            return answer.startsWith("DCRTRF0000,");
        },
        30000))
        << answer.constData();
    // The log names the setting that closed the idle announcements.
    EXPECT_TRUE(hq->log().contains("AnnouncedIdleSecond"));
    // Drops the normal connection.
    normal.reset();
    // Drops all silent connections.
    silent.clear();
    // With every connection gone, no received-file row remains.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hq->store()->allFileIn()->isEmpty(); }, 10000));
    // On failure, the difference between the snapshots is printed.
    EXPECT_EQ(homeSnapshot(home), before) << snapshotDifference(homeSnapshot(home), before);
}

// On a streaming connection, an item ends only with its hash: an old-style close ends the
// connection instead. Put-aside parts are bounded by MaxKeptPerSender and MaxKeptItems, which are
// set here to 5 and 8.
TEST_F(HostileE2E, OnAStreamingConnectionAnItemEndsOnlyWithItsHashAndKeptItemsAreBounded)
{
    // Both bounds are set before start.
    for (const auto &[key, value] : {std::pair{"MaxKeptPerSender", "5"}, std::pair{"MaxKeptItems", "8"}})
        ASSERT_EQ(hq->dc({QStringLiteral("config"), QStringLiteral("set"), QString::fromLatin1(key), QString::fromLatin1(value)})
                      .exitCode,
                  0);
    // Started after the limits are set.
    ASSERT_TRUE(hq->start());
    // Root of the home for the final snapshot.
    const QString home = hq->home().root();
    // Baseline for the final check.
    const QStringList before = homeSnapshot(home);
    // Counts the kept .part files in the temp folder.
    auto partRecords = [&] {
        return QDir(hq->home().tempPath()).entryList({QStringLiteral("*.part")}, QDir::Files).size();
    };

    // The old conversation's close after streamed data: nothing is placed,
    // nothing is kept, the connection ends.
    {
        // Peer keys beside the home, as in the other streaming test.
        StreamingPeer peer(hq->home().path(QStringLiteral("../peer-keys")));
        // The streaming connection is admitted.
        ASSERT_TRUE(peer.admit(hq->port()));
        // Opens prices.txt for 10 bytes; an id above 0 means it was opened.
        ASSERT_GT(peer.open(QStringLiteral("prices.txt"), 10, 1), 0);
        // Exactly the 10 announced bytes.
        peer.data("0123456789");
        // The old conversation's close, sent on a streaming connection.
        peer.message("DCCLFL0000", "");
        // The host ends the connection.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !peer.connected(); }, 20000));
    }
    // No received-file rows remain.
    EXPECT_TRUE(QTest::qWaitFor([&] { return hq->store()->allFileIn()->isEmpty(); }, 10000));
    // Nothing was put aside.
    EXPECT_EQ(partRecords(), 0);
    // prices.txt is unchanged.
    EXPECT_EQ(hq->home().readFile(QStringLiteral("DataTransfer/prices.txt")), QByteArray("delivered earlier"));

    // Announced, a little sent, put aside, over and over: only the newest
    // few are kept.
    {
        // A new streaming connection for the put-aside cases.
        StreamingPeer peer(hq->home().path(QStringLiteral("../peer-keys")));
        // Admitted before the loop.
        ASSERT_TRUE(peer.admit(hq->port()));
        // 2000 items, each announced at 100000 bytes, sent 100 bytes and paused by its id.
        for (int i = 0; i < 2000; ++i) {
            const qint64 id = peer.open(QStringLiteral("part%1.bin").arg(i), 100000, 100 + i);
            // Each open must still succeed; the failing index is printed.
            ASSERT_GT(id, 0) << i;
            // 100 bytes of the 100000 announced.
            peer.data(QByteArray(100, 'p'));
            // Pauses the item by its id.
            peer.message("DCPAUS0000", QByteArray::number(id));
        }
        // The connection still answers: the bounds cost it nothing.
        EXPECT_GT(peer.open(QStringLiteral("last.bin"), 10, 5000), 0);
    }
    // At most MaxKeptPerSender (5) parts are kept for this one sender.
    EXPECT_TRUE(QTest::qWaitFor([&] { return partRecords() <= 5; }, 20000)) << partRecords();
    const QStringList temporary = QDir(hq->home().tempPath()).entryList({QStringLiteral("FILEID*")}, QDir::Files);
    // Other FILEID* files, besides the .part files, stay at 6 or fewer.
    EXPECT_LE(temporary.size() - temporary.filter(QStringLiteral(".part")).size(), 6) << temporary.join(QLatin1Char(' ')).toStdString();
    // The log names the bound that removed older parts.
    EXPECT_TRUE(hq->log().contains("MaxKeptPerSender"));
    // Only DataTransfer is compared, since the temp folder still holds the kept parts.
    EXPECT_EQ(homeSnapshot(home).filter(QStringLiteral("DataTransfer")), before.filter(QStringLiteral("DataTransfer")));
}

// A host whose key others may read does not start. Once owner-only permissions are restored, it
// starts again.
TEST_F(HostileE2E, AHostWhoseKeyOthersCouldReadOrReplaceDoesNotStart)
{
    // The first start makes the key, owner-only.
    ASSERT_TRUE(hq->start());
    // Stopped before changing the key's permissions.
    EXPECT_EQ(hq->stop(), 0);
    // Path of the key made by the first start.
    const QString key = hq->home().path(QStringLiteral("HostIdentity.key"));
    // Adds read permission for others to the key.
    ASSERT_TRUE(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    // Runs the program directly, so its exit code and error text can be checked.
    const auto refused = hq->dc({QStringLiteral("run"), QStringLiteral("--headless"), QStringLiteral("--no-maintenance")});
    // Exit code 1 when the key is open to others.
    EXPECT_EQ(refused.exitCode, 1);
    // The error text names the reason.
    EXPECT_TRUE(refused.err.contains("may be read or written by others")) << refused.err.constData();
    // Restores owner-only permissions.
    ASSERT_TRUE(QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The host starts again.
    EXPECT_TRUE(hq->start());
}
