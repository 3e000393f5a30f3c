/*
 * Tests the archive layer. inspectArchive and inspectArchiveData read a zip's directory into
 * ArchiveEntry values and refuse names or sizes that break ArchiveLimits. extractEntries and
 * extractArchive then write a checked list into a folder. createArchive packs a file or folder,
 * choosing for each name between a given code page and flagged UTF-8, and for each entry between
 * storing and deflating. The tests build hostile archives with ZipBuilder, read central-directory
 * bytes directly, and exchange archives with Python's zipfile and Info-ZIP's zip and unzip, which
 * must be on the path.
 */
#include "platform/ansicodec.h"
#include "platform/ziparchive.h"
#include "support/zipbuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace dc;
using namespace dc::test;

namespace {

// Gives each test its own temporary folder; path names a file inside it.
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
    // Used by the cases that keep the default limits.
    const auto none = [](ArchiveLimits &) {};
    // Each case builds one archive, may lower one limit, and names a phrase the refusal must
    // contain. Together they require several things: backslashes count as separators, names that
    // differ only in letter case count as repeats, and a folder listed before a file of its name
    // counts as a repeat. They also require that 40 MiB of zeros is refused for its ratio while
    // 512 KiB of zeros passes.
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
        // Numbered names keep each case's archive apart in the shared folder.
        const QString zip = path(QStringLiteral("case%1.zip").arg(++n));
        ZipBuilder builder(zip);
        c.build(builder);
        const QByteArray bytes = builder.finish();
        ArchiveLimits limits;
        c.limit(limits);
        // Both readers, the one on the file and the one on the bytes in memory, must reach the
        // same verdict.
        for (const auto &result : {inspectArchive(zip, limits), inspectArchiveData(bytes, limits)}) {
            if (c.refusal) {
                ASSERT_FALSE(result.ok()) << c.what;
                // The refusal's text must name the reason, so a case passes only when it is
                // refused for its own cause.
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
    // With umask 0 nothing masks the extractor's modes, so the expected 0755 and 0644 come from
    // the extractor itself rather than from the process.
    const mode_t saved = ::umask(0); // the most permissive umask: modes are still not 0777
    const QString zip = path(QStringLiteral("modes.zip"));
    // The stored modes ask for everything: a regular file with 0777 for the tool and 0666 for the
    // data file.
    ZipBuilder(zip).folder("bin/").file("bin/tool", "#!/bin/sh\n", 0100777).file("data.txt", "d", 0100666).finish();
    auto entries = inspectArchive(zip, ArchiveLimits());
    ASSERT_TRUE(entries.ok()) << entries.error().toStdString();
    for (bool allow : {false, true}) {
        const QString out = path(allow ? QStringLiteral("allowed") : QStringLiteral("plain"));
        ASSERT_TRUE(makeFolders(out));
        // Each pass extracts into its own folder; the last argument decides whether an entry's
        // execute bits survive.
        ASSERT_TRUE(extractEntries(zip, *entries, out, allow).ok());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(out + QStringLiteral("/bin")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        ASSERT_EQ(::stat(QFile::encodeName(out + QStringLiteral("/data.txt")).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        ASSERT_EQ(::stat(QFile::encodeName(out + QStringLiteral("/bin/tool")).constData(), &st), 0);
        // Only the tool's mode depends on the flag: 0755 when allowed, otherwise 0644 like any
        // plain file.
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
    // Copies the checked list and lowers the first entry's declared size, leaving the archive's
    // bytes as they were built.
    QList<ArchiveEntry> told = *entries;
    told[0].size = 4;
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(makeFolders(out));
    const Status s = extractEntries(zip, told, out, false);
    // Extraction must fail, and whatever was written must stay within the four declared bytes.
    EXPECT_FALSE(s.ok());
    EXPECT_LE(QFileInfo(out + QStringLiteral("/liar.txt")).size(), 4);
}

namespace {

// The names and UTF-8 flags of an archive's central directory, read from
// its bytes as another zip program would.
QList<QPair<QByteArray, bool>> centralNames(const QByteArray &zip)
{
    QList<QPair<QByteArray, bool>> names;
    // Steps from one central header signature to the next and stops once a full 46-byte fixed
    // header no longer fits; the name follows that fixed part.
    for (qsizetype at = zip.indexOf("PK\x01\x02"); at >= 0 && at + 46 <= zip.size(); at = zip.indexOf("PK\x01\x02", at + 4)) {
        // Reads a little-endian 16-bit field at an offset from the current header: the name length
        // at 28, the general-purpose flags at 8.
        auto u16 = [&](qsizetype o) { return quint16(uchar(zip[at + o])) | quint16(uchar(zip[at + o + 1])) << 8; };
        // Bit 0x0800 of the flags marks the name as UTF-8.
        names.append({zip.mid(at + 46, u16(28)), (u16(8) & 0x0800) != 0});
    }
    return names;
}

} // namespace

TEST_F(ZipArchiveTest, NamesTravelInTheReceiversCodePageWhenTheyFitAndComeBackAsWritten)
{
    const QString persian = QStringLiteral("گزارش.txt");
    const QString yehAndDigits = QStringLiteral("کیک ۱۲.txt"); // Persian yeh and digits
    const QString foreign = QStringLiteral("日本.txt");
    const QString folder = path(QStringLiteral("out"));
    // Creates an empty file for each name; each QFile closes when its iteration ends.
    for (const QString &name : {persian, yehAndDigits, foreign, QStringLiteral("plain.txt")}) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(QDir().mkpath(folder) && f.open(QIODevice::WriteOnly));
    }
    const QString zip = path(QStringLiteral("names.zip"));
    // Packs the folder for a receiver whose code page is windows-1256.
    ASSERT_TRUE(createArchive(folder, zip, "windows-1256").ok());
    QFile z(zip);
    ASSERT_TRUE(z.open(QIODevice::ReadOnly));
    // Maps each raw name to its UTF-8 flag. The lookups below default to the opposite of what they
    // expect, so a name missing under the expected bytes also fails.
    QMap<QByteArray, bool> flags;
    for (const auto &[bytes, utf8] : centralNames(z.readAll()))
        flags.insert(bytes, utf8);
    // As an older host writes them: the code page's bytes, no flag; the
    // Persian yeh and digits as Windows maps them.
    EXPECT_EQ(flags.value(*ansiEncode(persian, "windows-1256"), true), false);
    EXPECT_EQ(flags.value(*ansiEncode(yehAndDigits, "windows-1256"), true), false);
    EXPECT_EQ(flags.value(foreign.toUtf8(), false), true) << "not in the code page: UTF-8 with the flag";

    // Read back with the same code page, each name comes out as that code page's round trip: the
    // Persian yeh and digits return as Arabic yeh and ASCII digits, and the other names come back
    // unchanged.
    auto entries = inspectArchive(zip, ArchiveLimits(), "windows-1256");
    ASSERT_TRUE(entries.ok());
    QStringList names;
    for (const ArchiveEntry &e : *entries)
        names << e.name;
    names.sort();
    // Builds the expected names through ansiEncode and ansiDecode, so they carry whatever the code
    // page changed.
    QStringList expected{ansiDecode(*ansiEncode(persian)), ansiDecode(*ansiEncode(yehAndDigits)), foreign,
                         QStringLiteral("plain.txt")};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(expected.contains(QStringLiteral("کيک 12.txt"))) << "Arabic yeh and ASCII digits, as on the wire";

    // An older host's archive: code-page bytes without the flag.
    const QString old = path(QStringLiteral("old.zip"));
    // rawFile takes the bytes as the name and sets no UTF-8 flag, as in an older host's archive.
    ZipBuilder(old).rawFile(*ansiEncode(persian), "x").finish();
    auto oldEntries = inspectArchive(old, ArchiveLimits(), "windows-1256");
    ASSERT_TRUE(oldEntries.ok());
    // Reading with the receiver's code page must restore the original name.
    EXPECT_EQ(oldEntries->value(0).name, persian);
}

namespace {

// Runs an outside program in workDir and returns its standard output. It records a test failure
// when the program does not finish within 30 seconds or exits nonzero, and returns the output
// either way. LANG is set to C.UTF-8 so the tools handle names as UTF-8.
QByteArray runTool(const QString &program, const QStringList &args, const QString &workDir)
{
    QProcess p;
    p.setWorkingDirectory(workDir);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

} // namespace

TEST_F(ZipArchiveTest, ArchivesOfPythonAndInfoZipAreReadAndOursReadByThemBothWays)
{
    const QString persian = QStringLiteral("گزارش.txt");
    const QString folder = dir.path();
    {
        QFile f(QDir(folder).filePath(persian));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Python's zipfile marks such a name UTF-8; Info-ZIP's zip writes the
    // UTF-8 bytes without the flag.
    runTool(QStringLiteral("python3"),
            {QStringLiteral("-c"), QStringLiteral("import zipfile; zipfile.ZipFile('py.zip', 'w').writestr('%1', 'x')").arg(persian)},
            folder);
    runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("iz.zip"), persian}, folder);
    // Both archives must list the Persian name when read with windows-1256, so UTF-8 bytes must be
    // recognised even without the flag.
    for (const char *made : {"py.zip", "iz.zip"}) {
        auto entries = inspectArchive(QDir(folder).filePath(QLatin1String(made)), ArchiveLimits(), "windows-1256");
        ASSERT_TRUE(entries.ok()) << made;
        EXPECT_EQ(entries->value(0).name, persian) << made;
    }

    // Ours, for an older host: its code page without the flag, which Python
    // reads when told the code page and unzip passes on as those bytes.
    const QString ours = QDir(folder).filePath(QStringLiteral("ours.zip"));
    // Packs the single file rather than a folder, for a windows-1256 receiver.
    ASSERT_TRUE(createArchive(QDir(folder).filePath(persian), ours, "windows-1256").ok());
    // Python decodes the name as cp1256 and prints it, followed by a bar and the entry's UTF-8
    // flag bit, as UTF-8 bytes.
    const QByteArray listed = runTool(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile; z = zipfile.ZipFile('ours.zip', metadata_encoding='cp1256'); "
                        "i = z.infolist()[0]; sys.stdout.buffer.write((i.filename + '|' + str(i.flag_bits & 0x800)).encode())")},
        folder);
    EXPECT_EQ(QString::fromUtf8(listed), persian + QStringLiteral("|0"));
    // unzip -Z1 lists names as raw bytes, which must be the code page's encoding of the name.
    EXPECT_EQ(runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), QStringLiteral("ours.zip")}, folder).trimmed(),
              *ansiEncode(persian, "windows-1256"));
}

TEST_F(ZipArchiveTest, DataThatDoesNotShrinkIsStoredAndTheLevelIsASetting)
{
    // Random bytes do not shrink under deflate while the repeated line shrinks well; both sources
    // hold about 300000 bytes.
    QByteArray random(300000, Qt::Uninitialized);
    for (char &ch : random)
        ch = static_cast<char>(QRandomGenerator::global()->bounded(256));
    QByteArray text;
    while (text.size() < 300000)
        text += "prices of the day, one line after another\n";
    for (const auto &[name, content] : {std::pair{"random.bin", random}, std::pair{"text.txt", text}}) {
        QFile f(path(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // The method of each entry from the central directory: 0 stored, 8 deflated.
    auto method = [&](const QString &zip) {
        QFile f(zip);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const qsizetype at = bytes.indexOf("PK\x01\x02");
        // Reads the little-endian method field at offset 10 of the first central header; -1 when
        // there is no header.
        return at < 0 ? -1 : int(uchar(bytes[at + 10])) | int(uchar(bytes[at + 11])) << 8;
    };
    struct Case {
        const char *source;
        int level;
        int expected;
    };
    // Random data is stored even at level 6, text is deflated at levels 6 and 1, and level 0
    // stores it.
    const Case cases[] = {{"random.bin", 6, 0}, {"text.txt", 6, 8}, {"text.txt", 1, 8}, {"text.txt", 0, 0}};
    int n = 0;
    for (const Case &c : cases) {
        const QString zip = path(QStringLiteral("level%1.zip").arg(++n));
        // The fourth argument sets the compression level.
        ASSERT_TRUE(createArchive(path(QLatin1String(c.source)), zip, {}, c.level).ok());
        EXPECT_EQ(method(zip), c.expected) << c.source << " at level " << c.level;
        const QString out = path(QStringLiteral("out%1").arg(n));
        ASSERT_TRUE(extractArchive(zip, out).ok()) << "our own reader takes either";
        QFile back(QDir(out).filePath(QLatin1String(c.source)));
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        // Compares the restored file with the content its source was written from.
        EXPECT_EQ(back.readAll(), QLatin1String(c.source) == QLatin1String("random.bin") ? random : text);
    }
}
