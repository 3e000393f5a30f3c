/*
 * Covers the outgoing side: queuing commands once per receiver, packing items into archives in the
 * temp folder, and starting a program with ShellLaunch. A command is queued again only once the
 * earlier one has left the waiting status. Archives are built from either a file on disk or
 * content stored in the database. The launch test also checks the error number and text reported
 * for a missing program.
 */
#include "transfer/transferfixture.h"

#include "outgoing/itempreparation.h"
#include "outgoing/queueregistration.h"
#include "platform/shelllaunch.h"
#include "platform/ziparchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace dc;
using namespace dc::test;

class OutgoingTest : public TransferFixture {};

TEST_F(OutgoingTest, QueuedCommandsAreUrgentRowsAndWaitOnlyOnce)
{
    const QDateTime now(QDate(2026, 3, 5), QTime(10, 0));
    // The first call creates a row and returns its positive id; the same command for the same
    // receiver then returns 0 while that row waits, whatever the description.
    auto first = QueueCommandOnce(store(), QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("A"),
                                  QStringLiteral("اعلام در دسترس بودن"), 1, now);
    ASSERT_TRUE(first.ok());
    EXPECT_GT(*first, 0);
    EXPECT_EQ(*QueueCommandOnce(store(), QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("A"), QString(), 1, now), 0);
    const FileOutRow row = store().FileOut(*first)->value();
    EXPECT_EQ(row.DataType, QStringLiteral("COMMAND"));
    EXPECT_EQ(row.Actions, QStringLiteral("RUN"));
    EXPECT_EQ(row.Status, QStringLiteral("RTS"));
    EXPECT_EQ(row.Priority, 1);
    EXPECT_EQ(row.FileSize, 0);
    EXPECT_EQ(row.CollID, 0);
    // Once the row moves to SSS it no longer counts as waiting, so the next call queues a new row.
    store().setFileOutStatus(*first, QStringLiteral("SSS"));
    EXPECT_GT(*QueueCommandOnce(store(), QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("A"), QString(), 1, now), 0);
}

TEST_F(OutgoingTest, ArchivesAreNamedAfterTheItemAndStoredContentIsPackedOnce)
{
    // Runs once with plain stored content and once with content that is already a zip, under ids
    // 40 and 41.
    for (bool compressed : {false, true}) {
        QByteArray content = "plain content";
        if (compressed) {
            m_home->writeFile(QStringLiteral("src/in.txt"), "inside");
            ASSERT_TRUE(createArchive(m_home->path(QStringLiteral("src/in.txt")), m_home->path(QStringLiteral("src.zip"))).ok());
            content = m_home->readFile(QStringLiteral("src.zip"));
        }
        ASSERT_TRUE(store().storeFileContent(40 + compressed, QStringLiteral("OUT"), compressed, content).ok());
        ReadyToSendRow row;
        row.FileID = 40 + compressed;
        // LocalPath DB makes prepareArchive read the content stored for FileID instead of a file
        // on disk.
        row.LocalPath = QStringLiteral("DB");
        row.DataType = QStringLiteral("DATA");
        row.FileName = QStringLiteral("stored%1.txt").arg(int(compressed));
        auto archive = prepareArchive(ctx(), row);
        ASSERT_TRUE(archive.ok()) << archive.error().toStdString();
        // The archive is named FileName.FileID.zip in the temp folder, for example
        // stored1.txt.41.zip.
        EXPECT_EQ(*archive, QDir(m_home->tempPath()).filePath(row.FileName + QStringLiteral(".%1.zip").arg(row.FileID)));
        EXPECT_FALSE(QFileInfo::exists(QDir(m_home->tempPath()).filePath(row.FileName))) << "the bare file is gone";
        EXPECT_FALSE(QFileInfo::exists(QDir(m_home->tempPath()).filePath(QStringLiteral("content-%1").arg(row.FileID))))
            << "and so is the folder it was written in";
        // Content that is already a zip becomes the archive as it is, so its single entry is
        // in.txt; plain content is packed under the item's name.
        EXPECT_EQ(*archiveEntries(*archive), QStringList{compressed ? QStringLiteral("in.txt") : row.FileName});
    }
    // Pipes in the item key become dashes, .log is appended, and the file sits in the temp folder.
    EXPECT_EQ(itemLogPathFor(ctx(), QStringLiteral("SEND_DATA|1|2")),
              QDir(m_home->tempPath()).filePath(QStringLiteral("SEND_DATA-1-2.log")));
}

TEST_F(OutgoingTest, AMissingSourceCannotBePrepared)
{
    ReadyToSendRow missing;
    missing.FileID = 99;
    missing.DataType = QStringLiteral("DATA");
    missing.LocalPath = m_home->root();
    missing.FileName = QStringLiteral("gone.txt");
    // Fails both when the file is absent from LocalPath and, with DB, when id 99 has no stored
    // content.
    EXPECT_FALSE(prepareArchive(ctx(), missing).ok());
    missing.LocalPath = QStringLiteral("DB");
    EXPECT_FALSE(prepareArchive(ctx(), missing).ok());
}

TEST(ShellLaunch, StartsAProgramAndReportsWhatItCannotStart)
{
    TempHome home(TempHome::Contents::Empty);
    // The script writes its first argument next to itself, which shows whether the semicolons and
    // the space arrived as one argument.
    home.writeFile(QStringLiteral("prog.sh"), "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/args.txt\"\n");
    QFile::setPermissions(home.path(QStringLiteral("prog.sh")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(ShellLaunch(home.path(QStringLiteral("prog.sh")), 0, QStringLiteral("a;b;c d"), QString()));
    // Polled, since the launched program runs apart from the test and may finish after ShellLaunch
    // has returned.
    EXPECT_TRUE(waitUntil([&] { return home.readFile(QStringLiteral("args.txt")) == "a;b;c d"; }));

    LaunchError error;
    EXPECT_FALSE(ShellLaunch(home.path(QStringLiteral("missing.exe")), 0, QString(), QString(), QStringLiteral("open"), &error));
    EXPECT_EQ(error.number, 53);
    EXPECT_EQ(error.description, QStringLiteral("File not found"));
    // launchErrorFor reports a code as a fixed base plus the code, and code 31 gets its own text.
    EXPECT_EQ(launchErrorFor(31).number, -2147220456 + 31);
    EXPECT_EQ(launchErrorFor(31).description, QStringLiteral("No application is associated with this file type."));
}
