#include "platform/ziparchive.h"
#include "support/zipbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace dc;
using namespace dc::test;

namespace {

class ZipArchiveTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(ZipArchiveTest, InspectionRefusesWhatCouldLeaveTheFolderOrOverwhelmTheHost)
{
    struct Case {
        const char *what;
        std::function<void(ZipBuilder &)> build;
        std::function<void(ArchiveLimits &)> limit;
        const char *refusal; // nullptr: accepted
    };
    const auto none = [](ArchiveLimits &) {};
    const Case cases[] = {
        {"files and folders", [](ZipBuilder &z) { z.folder("sub/").file("sub/a.txt", "a").file("b.txt", "bb"); }, none, nullptr},
        {"a Persian name", [](ZipBuilder &z) { z.file(QStringLiteral("گزارش.txt"), "x"); }, none, nullptr},
        {"climbing out", [](ZipBuilder &z) { z.file("../x.txt", "x"); }, none, "points outside"},
        {"climbing out in the middle", [](ZipBuilder &z) { z.file("a/../../x.txt", "x"); }, none, "points outside"},
        {"an absolute path", [](ZipBuilder &z) { z.file("/etc/x", "x"); }, none, "points outside"},
        {"a drive letter", [](ZipBuilder &z) { z.file("C:/x.txt", "x"); }, none, "points outside"},
        {"backslashes climbing out", [](ZipBuilder &z) { z.file("..\\x.txt", "x"); }, none, "points outside"},
        {"a line break in a name", [](ZipBuilder &z) { z.file("a\nb.txt", "x"); }, none, "points outside"},
        {"a link", [](ZipBuilder &z) { z.link("l", "/etc/passwd"); }, none, "is a link"},
        {"the same name twice", [](ZipBuilder &z) { z.file("a.txt", "1").file("A.TXT", "2"); }, none, "more than once"},
        {"a file and a folder of one name", [](ZipBuilder &z) { z.file("a", "1").file("a/b", "2"); }, none,
         "both as a file and as a folder"},
        {"a folder then a file of its name", [](ZipBuilder &z) { z.file("a/b", "2").file("a", "1"); }, none,
         "more than once"},
        {"too deep", [](ZipBuilder &z) { z.file("a/b/c/d.txt", "x"); }, [](ArchiveLimits &l) { l.maxPathDepth = 3; },
         "deeper than 3"},
        {"too long", [](ZipBuilder &z) { z.file(QString(41, QLatin1Char('n')), "x"); },
         [](ArchiveLimits &l) { l.maxPathLength = 40; }, "longer than 40"},
        {"too many entries",
         [](ZipBuilder &z) {
             for (int i = 0; i < 11; ++i)
                 z.file(QStringLiteral("f%1").arg(i), "x");
         },
         [](ArchiveLimits &l) { l.maxEntries = 10; }, "11 entries"},
        {"too big when unpacked", [](ZipBuilder &z) { z.zeros("big", 3 << 20); },
         [](ArchiveLimits &l) { l.maxExpandedBytes = 2 << 20; }, "expands to more than"},
        {"a bomb: compressed a thousand times", [](ZipBuilder &z) { z.zeros("bomb", 40 << 20); }, none,
         "more than 200 times"},
        {"small and well compressed is fine", [](ZipBuilder &z) { z.zeros("small", 512 << 10); }, none, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString zip = path(QStringLiteral("case%1.zip").arg(++n));
        ZipBuilder builder(zip);
        c.build(builder);
        const QByteArray bytes = builder.finish();
        ArchiveLimits limits;
        c.limit(limits);
        for (const auto &result : {inspectArchive(zip, limits), inspectArchiveData(bytes, limits)}) {
            if (c.refusal) {
                ASSERT_FALSE(result.ok()) << c.what;
                EXPECT_TRUE(result.error().contains(QLatin1String(c.refusal))) << c.what << ": " << result.error().toStdString();
            } else {
                EXPECT_TRUE(result.ok()) << c.what << ": " << result.error().toStdString();
            }
        }
    }
}

TEST_F(ZipArchiveTest, WhatIsWrittenGetsPlainModesAndNoExecuteBitUnlessAllowed)
{
#ifdef Q_OS_UNIX
    const mode_t saved = ::umask(0); // the most permissive umask: modes are still not 0777
    const QString zip = path(QStringLiteral("modes.zip"));
    ZipBuilder(zip).folder("bin/").file("bin/tool", "#!/bin/sh\n", 0100777).file("data.txt", "d", 0100666).finish();
    auto entries = inspectArchive(zip, ArchiveLimits());
    ASSERT_TRUE(entries.ok()) << entries.error().toStdString();
    for (bool allow : {false, true}) {
        const QString out = path(allow ? QStringLiteral("allowed") : QStringLiteral("plain"));
        ASSERT_TRUE(makeFolders(out));
        ASSERT_TRUE(extractEntries(zip, *entries, out, allow).ok());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(out + QStringLiteral("/bin")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        ASSERT_EQ(::stat(QFile::encodeName(out + QStringLiteral("/data.txt")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        ASSERT_EQ(::stat(QFile::encodeName(out + QStringLiteral("/bin/tool")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, allow ? 0755u : 0644u);
    }
    ::umask(saved);
#endif
}

TEST_F(ZipArchiveTest, AnEntryHoldingMoreThanItDeclaresIsNotWrittenBeyondIt)
{
    // A stored entry whose sizes were lowered after packing: the directory
    // says 4 bytes, the data holds 10.
    const QString zip = path(QStringLiteral("liar.zip"));
    QByteArray bytes = [&] {
        ZipBuilder b(zip);
        b.file("liar.txt", "0123456789");
        return b.finish();
    }();
    auto entries = inspectArchiveData(bytes, ArchiveLimits());
    ASSERT_TRUE(entries.ok());
    QList<ArchiveEntry> told = *entries;
    told[0].size = 4;
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(makeFolders(out));
    const Status s = extractEntries(zip, told, out, false);
    EXPECT_FALSE(s.ok());
    EXPECT_LE(QFileInfo(out + QStringLiteral("/liar.txt")).size(), 4);
}
