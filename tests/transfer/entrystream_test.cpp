// A folder streamed entry by entry: its list on the wire, the sender's
// reader and the receiver's staged files, which must agree file by file.
#include "platform/backgroundsha256.h"
#include "platform/sha256.h"
#include "transfer/entrymanifest.h"
#include "transfer/folderreader.h"
#include "transfer/stagedentries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace dc;

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

QString digest(const QByteArray &bytes)
{
    Sha256 h;
    h.add(bytes);
    return h.hex();
}

class EntryStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.filePath(QStringLiteral("source"));
        // Empty files at the start, in the middle and at the end, a name
        // with spaces and Persian letters, and an empty folder.
        write(root + QStringLiteral("/a-empty"), {});
        write(root + QStringLiteral("/b.bin"), QByteArray(300000, 'b'));
        write(root + QStringLiteral("/c empty"), {});
        write(root + QStringLiteral("/d/گزارش ماه.txt"), QByteArray("ماه").repeated(999));
        write(root + QStringLiteral("/z-empty"), {});
        QDir().mkpath(root + QStringLiteral("/e/f"));
        auto m = EntryManifest::ofFolder(root);
        ASSERT_TRUE(m) << m.error().toStdString();
        manifest = *m;
    }
    QTemporaryDir dir;
    QString root;
    EntryManifest manifest;
};

TEST_F(EntryStream, TheListGoesOnTheWireAndComesBackAsItWas)
{
    QStringList paths;
    for (const ManifestEntry &e : manifest.entries)
        paths << (e.folder ? QStringLiteral("D:") : QStringLiteral("F:")) + e.path;
    // Folders first, then files, each sorted; the reader's order.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("D:d"), QStringLiteral("D:e"), QStringLiteral("D:e/f"),
                                  QStringLiteral("F:a-empty"), QStringLiteral("F:b.bin"), QStringLiteral("F:c empty"),
                                  QStringLiteral("F:d/گزارش ماه.txt"), QStringLiteral("F:z-empty")}));
    auto back = EntryManifest::decode(manifest.encode());
    ASSERT_TRUE(back) << back.error().toStdString();
    ASSERT_EQ(back->entries.size(), manifest.entries.size());
    for (qsizetype i = 0; i < back->entries.size(); ++i) {
        EXPECT_EQ(back->entries.at(i).path, manifest.entries.at(i).path);
        EXPECT_EQ(back->entries.at(i).size, manifest.entries.at(i).size);
        EXPECT_EQ(back->entries.at(i).mode, manifest.entries.at(i).mode);
        EXPECT_EQ(back->entries.at(i).folder, manifest.entries.at(i).folder);
    }
    EXPECT_EQ(back->totalBytes(), 300000 + QByteArray("ماه").size() * 999);

    // What a receiver refuses to read at all.
    for (const char *bad : {"", "F 1 644 a", "X 1 644 a\n", "F -1 644 a\n", "F 1 999 a\n", "F 1 644 \n",
                            "D 5 755 a\n", "F 1x 644 a\n"})
        EXPECT_FALSE(EntryManifest::decode(QByteArray(bad))) << bad;
    // What it reads, and then holds to the rules of an archive's names.
    for (const char *outside : {"F 1 644 ../up\n", "F 1 644 /etc/passwd\n", "F 1 644 a/../../b\n",
                                "F 1 644 a\nF 1 644 A\n", "F 1 644 a\nF 1 644 a/b\n"}) {
        auto m = EntryManifest::decode(QByteArray(outside));
        ASSERT_TRUE(m) << outside;
        EXPECT_FALSE(checkEntries(m->candidates(), m->totalBytes(), ArchiveLimits{})) << outside;
    }
    auto link = EntryManifest::decode("F 0 120777 link\n");
    ASSERT_TRUE(link);
    EXPECT_FALSE(checkEntries(link->candidates(), 0, ArchiveLimits{}));
}

TEST_F(EntryStream, TheReceiversStagedFilesMatchTheSendersFileByFileAcrossACutAndAResume)
{
    FolderReader reader(root, manifest);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray stream;
    char buffer[70000];
    for (qint64 n; (n = reader.read(buffer, sizeof buffer)) > 0;)
        stream.append(buffer, n);
    reader.finishEntries();
    ASSERT_FALSE(reader.failed());
    ASSERT_EQ(stream.size(), manifest.totalBytes());
    // One digest per file, empty ones included, in order.
    const QStringList sent = reader.entryDigests();
    EXPECT_EQ(sent, (QStringList{digest({}), digest(QByteArray(300000, 'b')), digest({}),
                                 digest(QByteArray("ماه").repeated(999)), digest({})}));

    const QString staged = dir.filePath(QStringLiteral("FILEID7.d"));
    BackgroundSha256 hasher;
    {
        // The first part arrives, then the connection is cut.
        StagedEntries first(staged, manifest);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.write(QByteArrayView(stream).first(123457)));
        ASSERT_TRUE(first.flush());
        first.close();
    }
    // Later, from an offset inside b.bin: what follows is cut away and comes
    // again.
    StagedEntries again(staged, manifest);
    ASSERT_TRUE(again.continueAt(100000));
    EXPECT_EQ(QFileInfo(staged + QStringLiteral("/b.bin")).size(), 100000);
    // Arbitrary pieces: a piece ends inside a file, at a file's end, spans
    // several files.
    qint64 at = 100000;
    hasher.reset();
    again.hashRange(hasher, 0, at, true);
    for (qint64 piece : {200000, 5, 1000, 4000000}) {
        const qint64 to = std::min<qint64>(at + piece, stream.size());
        ASSERT_TRUE(again.write(QByteArrayView(stream).sliced(at, to - at)));
        ASSERT_TRUE(again.flush());
        again.hashRange(hasher, at, to, true);
        at = to;
    }
    again.hashRange(hasher, at, at, false); // the empty files at the end
    EXPECT_FALSE(hasher.finish().isEmpty());
    EXPECT_EQ(hasher.syncedTo(), stream.size());
    EXPECT_EQ(hasher.takeEntryDigests(), sent);
    EXPECT_EQ(read(staged + QStringLiteral("/d/گزارش ماه.txt")), QByteArray("ماه").repeated(999));
    // Empty folders and files come with no data: they are made once the
    // whole folder is there, not when its list arrives.
    EXPECT_FALSE(QFileInfo::exists(staged + QStringLiteral("/e/f")));
    ASSERT_TRUE(again.complete());
    EXPECT_TRUE(QFileInfo(staged + QStringLiteral("/e/f")).isDir());
    EXPECT_EQ(folderDigest(manifest.encode(), sent), folderDigest(manifest.encode(), sent));
    EXPECT_NE(folderDigest(manifest.encode(), sent), folderDigest(manifest.encode(), sent.mid(1)));

    // Writing past the folder's end is refused; so is resuming from bytes
    // the folder does not hold.
    EXPECT_FALSE(again.write("x"));
    again.close();
    QFile::remove(staged + QStringLiteral("/b.bin"));
    EXPECT_FALSE(StagedEntries(staged, manifest).continueAt(200000));
}

TEST_F(EntryStream, AFileThatShrankWhileItWasReadEndsTheStreamAsFailed)
{
    FolderReader reader(root, manifest);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    char buffer[1000];
    ASSERT_EQ(reader.read(buffer, sizeof buffer), 1000);
    write(root + QStringLiteral("/b.bin"), QByteArray(2000, 'b')); // shorter than listed
    QByteArray rest;
    for (qint64 n; (n = reader.read(buffer, sizeof buffer)) > 0;)
        rest.append(buffer, n);
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(manifest.unchangedUnder(root));
}

} // namespace
