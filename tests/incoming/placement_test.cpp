/*
 * Places received zip archives into a temporary home with MoveRecievedFile, removes them again
 * with DeleteFileIn, and compares the whole tree before and after. The place helper acts as a
 * receiving session: it registers an incoming row, builds the archive at that row's temporary path
 * and places it. On success it marks the row received, so deletion later treats it as placed. The
 * tests check that a refused archive writes nothing and that protected home files are refused
 * unless the sender is trusted. They also check that deletion takes back only what an item placed
 * and that names starting with a colon stay inside the destination.
 */
#include "transfer/transferfixture.h"

#include "db/codes.h"
#include "incoming/placement.h"
#include "support/treesnapshot.h"
#include "support/zipbuilder.h"
#include "transfer/admission.h"
#include "transfer/itemremoval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

using namespace dc;
using namespace dc::test;

namespace {

// Everything below the home but the log.
QStringList snapshot(const QString &root)
{
    // Paths containing a temp folder are matched here, so logs and staging files written during
    // placement do not make two snapshots differ.
    return treeSnapshot(root, [](const QFileInfo &info) { return info.filePath().contains(QLatin1String("/temp/")); });
}

class PlacementTest : public TransferFixture {
protected:
    // Registers an item with the given entries and places it as the
    // receiving session would after the length check.
    qint64 place(const QString &fileName, const QString &dataType, const std::function<void(ZipBuilder &)> &entries,
                 Status *outcome = nullptr, bool trusted = false, const QString &localPath = {})
    {
        NewFileIn in;
        in.DataType = dataType;
        in.FileName = fileName;
        // The destination is LocalPath joined with the item name, and LocalPath falls back to the
        // home's DataTransfer folder.
        in.LocalPath = localPath.isEmpty() ? dataTransfer() : localPath;
        in.SenderID = QStringLiteral("A");
        const qint64 id = *store().RegisterFileToReceive(in);
        const QString temp = temporaryFilePath(ctx(), id);
        ZipBuilder zip(temp);
        entries(zip);
        zip.finish();
        // The last field is the trust flag: with it false, replacing ledger.sh at the home root is
        // refused, and with it true, it is allowed, as the tests below show.
        const Status s = MoveRecievedFile(ctx(), {id, temp, QDir(in.LocalPath).filePath(fileName), dataType, trusted});
        // With an outcome pointer the caller judges the result, so the refusal cases run without a
        // failed expectation inside this helper.
        if (outcome)
            *outcome = s;
        else
            EXPECT_TRUE(s.ok()) << s.error().toStdString();
        EXPECT_FALSE(QFileInfo::exists(temp)) << "the temporary file goes either way";
        // Only a successful placement gets the received status and a receipt time; a refused item
        // stays as registered.
        if (s.ok()) {
            FileInRow row = store().FileIn(id)->value();
            row.Status = InStatus::ReceivedSuccessfully;
            row.ReceiptTime = QDateTime::currentDateTime();
            store().updateFileIn(row);
        }
        return id;
    }
    QByteArray read(const QString &relative) const { return m_home->readFile(relative); }
};

} // namespace

TEST_F(PlacementTest, ARefusedArchiveLeavesEveryFolderAsItWas)
{
    // These existing files are what the refusal cases aim at, and each case must leave them and
    // everything else under the home exactly as before.
    m_home->writeFile(QStringLiteral("DataTransfer/keep.txt"), "v0");
    m_home->writeFile(QStringLiteral("DataTransfer/clash"), "a file");
    m_home->writeFile(QStringLiteral("PreConfig.xml"), "<PreConfig/>");
    m_home->writeFile(QStringLiteral("ledger.sh"), "#!/bin/sh\n");
    struct Case {
        const char *what;
        QString localPath;
        std::function<void(ZipBuilder &)> entries;
    };
    const QString home = m_home->root();
    // The first case mixes a good entry with a clash: keep.txt would become v1, but clash is a
    // file, so clash/x cannot be made, and the check on keep.txt after the loop shows the good
    // entry was not written either. The remaining cases place at the home root itself.
    const Case cases[] = {
        {"a file where a folder is", {}, [](ZipBuilder &z) { z.file("keep.txt", "v1").file("clash/x", "x"); }},
        {"the bootstrap file among good ones", home,
         [](ZipBuilder &z) { z.file("ok.txt", "ok").file("PreConfig.xml", "<PreConfig><DCDBName>/etc/x</DCDBName></PreConfig>"); }},
        {"the database", home, [](ZipBuilder &z) { z.file("tvnDC.sqlite", "junk"); }},
        {"the database journal", home, [](ZipBuilder &z) { z.file("tvnDC.sqlite-journal", "junk"); }},
        {"the log folder", home, [](ZipBuilder &z) { z.file("temp/tvnDC-LOG-2026-01-01.log", "forged"); }},
        {"the placement records", home, [](ZipBuilder &z) { z.file("placements/FILEIN1", "F\tx\t/etc/passwd\n"); }},
        {"the accounting program", home, [](ZipBuilder &z) { z.file("ledger.sh", "#!/bin/sh\nrm -rf /\n", 0100755); }},
        {"the received-items folder as a file", home, [](ZipBuilder &z) { z.file("DataTransfer", "x"); }},
        {"the staging folders' names", {}, [](ZipBuilder &z) { z.file(".dc-receiving-7/x", "x"); }},
    };
    for (const Case &c : cases) {
        const auto before = snapshot(home);
        Status outcome;
        // Untrusted in every case, so ledger.sh is refused like the other protected names.
        place(QStringLiteral("item.zip"), QStringLiteral("DATA"), c.entries, &outcome, false, c.localPath);
        EXPECT_FALSE(outcome.ok()) << c.what;
        EXPECT_EQ(snapshot(home), before) << c.what << ": " << outcome.error().toStdString();
    }
    EXPECT_EQ(read(QStringLiteral("DataTransfer/keep.txt")), QByteArray("v0"));
}

TEST_F(PlacementTest, ATrustedHostMayReplaceTheAccountingProgramAndItStaysExecutable)
{
    m_home->writeFile(QStringLiteral("ledger.sh"), "#!/bin/sh\n");
    // The existing file is owner-executable and the new entry is added without a mode, so the
    // check below shows the bit survives the replacement.
    QFile::setPermissions(m_home->path(QStringLiteral("ledger.sh")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    place(QStringLiteral("ledger.sh"), QStringLiteral("DATA"), [](ZipBuilder &z) { z.file("ledger.sh", "#!/bin/sh\necho v2\n"); },
          nullptr, true, m_home->root());
    EXPECT_EQ(read(QStringLiteral("ledger.sh")), QByteArray("#!/bin/sh\necho v2\n"));
    EXPECT_TRUE(QFileInfo(m_home->path(QStringLiteral("ledger.sh"))).isExecutable());
}

TEST_F(PlacementTest, RemovingAnItemRemovesWhatItPlacedAndNothingElse)
{
    m_home->writeFile(QStringLiteral("DataTransfer/reports/older.txt"), "someone else's");
    // As a FOLDER item its entries land under DataTransfer/prices, while the DATA item x.txt below
    // unpacks straight into DataTransfer, next to the older reports file.
    const qint64 first = place(QStringLiteral("prices"), QStringLiteral("FOLDER"), [](ZipBuilder &z) {
        z.file("prices.txt", "v1").file("2026/march.txt", "m").folder("empty/");
    });
    const qint64 second = place(QStringLiteral("prices"), QStringLiteral("FOLDER"),
                                [](ZipBuilder &z) { z.file("prices.txt", "v2"); });
    EXPECT_EQ(read(QStringLiteral("DataTransfer/prices/prices.txt")), QByteArray("v2")) << "the later item replaced it";
    const qint64 other = place(QStringLiteral("x.txt"), QStringLiteral("DATA"),
                               [](ZipBuilder &z) { z.file("reports/new.txt", "n"); });

    // The first item placed prices.txt, 2026/march.txt and empty/; only the two it still owns go,
    // since the second item replaced prices.txt.
    ASSERT_TRUE(DeleteFileIn(ctx(), first));
    EXPECT_EQ(read(QStringLiteral("DataTransfer/prices/prices.txt")), QByteArray("v2"))
        << "the first item's file was replaced; the second item's file stays";
    EXPECT_FALSE(QFileInfo::exists(m_home->path(QStringLiteral("DataTransfer/prices/2026"))));
    EXPECT_FALSE(QFileInfo::exists(m_home->path(QStringLiteral("DataTransfer/prices/empty"))));

    ASSERT_TRUE(DeleteFileIn(ctx(), second));
    EXPECT_FALSE(QFileInfo::exists(m_home->path(QStringLiteral("DataTransfer/prices/prices.txt"))));

    ASSERT_TRUE(DeleteFileIn(ctx(), other));
    EXPECT_FALSE(QFileInfo::exists(m_home->path(QStringLiteral("DataTransfer/reports/new.txt"))));
    EXPECT_EQ(read(QStringLiteral("DataTransfer/reports/older.txt")), QByteArray("someone else's"))
        << "a folder that was there before stays with what else is in it";
    // Each item's record of what it placed is deleted with it, so none remain once all three items
    // are gone.
    EXPECT_TRUE(QDir(m_home->path(QStringLiteral("placements"))).isEmpty());
}

TEST_F(PlacementTest, AnItemThatPlacedNothingDeletesNothingWhateverItNames)
{
    m_home->writeFile(QStringLiteral("tvnDC.sqlite"), "the database");
    m_home->writeFile(QStringLiteral("DataTransfer/prices.txt"), "delivered earlier");
    // Rows that were registered but never placed, named after the database, the received-items
    // folder and an earlier delivered file, and one marked received with error; deleting them must
    // touch no file.
    const struct {
        QString name, localPath, status;
    } rows[] = {
        {QStringLiteral("tvnDC.sqlite"), m_home->root(), QString()},
        {QStringLiteral("DataTransfer"), m_home->root(), QString()},
        {QStringLiteral("prices.txt"), dataTransfer(), QString()},
        {QStringLiteral("prices.txt"), dataTransfer(), InStatus::ReceivedWithError},
    };
    const auto before = snapshot(m_home->root());
    for (const auto &r : rows) {
        NewFileIn in;
        in.DataType = QStringLiteral("DATA");
        in.FileName = r.name;
        in.LocalPath = r.localPath;
        const qint64 id = *store().RegisterFileToReceive(in);
        if (!r.status.isEmpty()) {
            FileInRow row = store().FileIn(id)->value();
            row.Status = r.status;
            store().updateFileIn(row);
        }
        EXPECT_TRUE(DeleteFileIn(ctx(), id));
    }
    EXPECT_EQ(snapshot(m_home->root()), before);
    // The rows themselves are deleted even though nothing on disk changed.
    EXPECT_TRUE(store().allFileIn()->isEmpty());
}

TEST_F(PlacementTest, NamesThatBeginWithAColonArePlacedInsideTheFolderNotTheWorkingFolder)
{
    // Qt takes ":name" for a resource path; such names must still be joined
    // to the destination, never resolved against the process's own folder.
    QTemporaryDir working;
    const QString saved = QDir::currentPath();
    // The working folder is an empty temporary one, so any file that escaped there shows in the
    // final check.
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    place(QStringLiteral("lists"), QStringLiteral("FOLDER"), [](ZipBuilder &z) { z.file(":x/a.txt", "a").file(": b.txt", "b"); });
    // The previous working folder is restored before the checks so later tests run where they
    // expect.
    QDir::setCurrent(saved);
    EXPECT_EQ(read(QStringLiteral("DataTransfer/lists/:x/a.txt")), QByteArray("a"));
    EXPECT_EQ(read(QStringLiteral("DataTransfer/lists/: b.txt")), QByteArray("b"));
    // Hidden entries are counted too, so nothing of any kind may appear in the working folder.
    EXPECT_TRUE(QDir(working.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}
