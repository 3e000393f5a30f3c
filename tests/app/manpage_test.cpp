/*
 * Checks the manual that `datacourier --man` prints against the program's own help and against the
 * standard man tools. Each command in the global --help must have a .SS section, and each long
 * option of that command's --help must appear there in bold, with its whole description visible
 * once markup is stripped. The global options must sit between the OPTIONS and COMMANDS headings,
 * and the .TH line must carry the version. The fixture saves the page to a temporary file, so
 * groff can render it without warnings and man can show its NAME line.
 */
#include "support/exerunner.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using dc::test::runDatacourier;

namespace {

// One option as a command's --help prints it: its long name and its whole
// description, wrapped lines joined.
struct HelpOption {
    QString longName;
    QString description;
};

// Applied to both sides, so wrapped help lines and roff line breaks compare as single spaces.
QString simplified(const QString &s) { return s.simplified(); }

// The command names of the "Commands:" list of `datacourier --help`.
QStringList listedCommands(const QString &help)
{
    // The list starts after an exact "Commands:" line and ends at the first blank line. An entry
    // has exactly two leading spaces, so "  queue   Manage..." yields "queue", while
    // deeper-indented continuation lines fail the \S and are skipped.
    QStringList names;
    bool inList = false;
    static const QRegularExpression entry(QStringLiteral("^  (\\S+)\\s"));
    for (const QString &line : help.split(QLatin1Char('\n'))) {
        if (line == QLatin1String("Commands:")) {
            inList = true;
            continue;
        }
        if (inList && line.trimmed().isEmpty())
            break;
        if (inList)
            if (const auto m = entry.match(line); m.hasMatch())
                names << m.captured(1);
    }
    return names;
}

// The "Options:" list of a command's --help, read the way it is printed:
// an entry at two spaces, continuation lines indented further.
QList<HelpOption> helpOptions(const QString &help)
{
    QList<HelpOption> options;
    bool inList = false;
    // An entry is two spaces then a dash. The lazy group 1 ends at the first run of two or more
    // spaces, and group 2 is any description on the same line: "  -t, --to <host>  Receiver" gives
    // "-t, --to <host>" and "Receiver", and longName extracts "to". An option with only a short
    // form gets an empty name, which the test skips.
    static const QRegularExpression entry(QStringLiteral("^  (-\\S.*?)(?:  +(\\S.*))?$"));
    static const QRegularExpression longName(QStringLiteral("--([a-z0-9][a-z0-9-]*)"));
    for (const QString &line : help.split(QLatin1Char('\n'))) {
        if (line == QLatin1String("Options:")) {
            inList = true;
            continue;
        }
        if (inList && line.trimmed().isEmpty())
            break;
        if (!inList)
            continue;
        if (const auto m = entry.match(line); m.hasMatch()) {
            const auto name = longName.match(m.captured(1));
            options.append({name.hasMatch() ? name.captured(1) : QString(), m.captured(2)});
        } else if (!options.isEmpty()) {
            options.last().description += QLatin1Char(' ') + line.trimmed();
        }
    }
    return options;
}

// The page writes hyphens as "\-", so "dry-run" has to be searched as "dry\-run".
QString roffName(const QString &name) { return QString(name).replace(QLatin1Char('-'), QStringLiteral("\\-")); }

// The option set in bold as an option, e.g. \fB\%\-\-to\fR.
bool showsOption(const QString &roff, const QString &longName)
{
    // escape() turns the roff backslashes into literal ones. The pattern requires \fB, an optional
    // \%, the escaped name and then \fR immediately after, so "\fB\-\-to\fR" matches but a bold
    // "\-\-to" that continues before \fR does not.
    const QString name = QRegularExpression::escape(QStringLiteral("\\-\\-") + roffName(longName));
    const QRegularExpression bold(QStringLiteral("\\\\fB(\\\\%)?") + name + QStringLiteral("\\\\fR"));
    return bold.match(roff).hasMatch();
}

// The part of the page from ".SS <name>" to the next heading.
QString commandSection(const QString &page, const QString &name)
{
    // A newline on both sides keeps "queue" from matching a heading such as "queue-x". The section
    // runs up to the next .SS or .SH, or to the end of the page when none follows; an empty result
    // means no section exists.
    const QString heading = QStringLiteral("\n.SS ") + roffName(name) + QLatin1Char('\n');
    const qsizetype start = page.indexOf(heading);
    if (start < 0)
        return {};
    static const QRegularExpression next(QStringLiteral("\n\\.S[SH] "));
    const qsizetype end = page.indexOf(next, start + heading.size());
    return page.mid(start, end < 0 ? -1 : end - start);
}

// What a reader sees of some roff text, without the markup: requests
// dropped, font changes removed, escapes spelled out.
QString readerText(const QString &roff)
{
    // Lines starting with '.' are requests and are dropped; the rest are joined with spaces, as a
    // reader would see them flowing.
    QStringList text;
    for (const QString &line : roff.split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1Char('.')))
            text << line;
    QString t = text.join(QLatin1Char(' '));
    t.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    t.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    t.replace(QStringLiteral("\\(aq"), QStringLiteral("'"));
    t.replace(QStringLiteral("\\(ti"), QStringLiteral("~"));
    t.replace(QStringLiteral("\\e"), QStringLiteral("\\"));
    t.remove(QStringLiteral("\\&"));
    t.remove(QStringLiteral("\\%"));
    return simplified(t);
}

struct ManPage {
    QString text;
    QString path; // the same text in a file, for groff and man
};

class ManPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The page comes from the program itself, and anything on standard error counts as a
        // failure.
        const auto r = runDatacourier({QStringLiteral("--man")});
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
        page.text = QString::fromUtf8(r.out);
        // Saved as datacourier.1 so that groff and man can be given a file path.
        page.path = dir.filePath(QStringLiteral("datacourier.1"));
        QFile f(page.path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(r.out);
    }

    QTemporaryDir dir;
    ManPage page;
};

} // namespace

TEST_F(ManPageTest, EveryCommandAndEveryOptionOfTheHelpIsInTheManual)
{
    const auto version = runDatacourier({QStringLiteral("--version")});
    ASSERT_EQ(version.exitCode, 0);
    // The version is the text after the first space of the --version output, and it must appear
    // quoted in the page.
    const QString number = QString::fromUtf8(version.out).section(QLatin1Char(' '), 1).trimmed();
    EXPECT_TRUE(page.text.contains(QStringLiteral("\n.TH DATACOURIER 1 ")));
    EXPECT_TRUE(page.text.contains(QStringLiteral("\"DataCourier %1\"").arg(number))) << number.toStdString();

    const auto global = runDatacourier({QStringLiteral("--help")});
    ASSERT_EQ(global.exitCode, 0);
    const QStringList commands = listedCommands(QString::fromUtf8(global.out));
    // Requiring at least ten commands catches a listedCommands that silently finds nothing.
    ASSERT_GE(commands.size(), 10) << global.out.constData();

    // The global options belong to the OPTIONS section.
    const qsizetype options = page.text.indexOf(QStringLiteral("\n.SH OPTIONS\n"));
    const qsizetype commandsStart = page.text.indexOf(QStringLiteral("\n.SH COMMANDS\n"));
    ASSERT_GE(options, 0);
    ASSERT_GT(commandsStart, options);
    for (const QString &name : {QStringLiteral("home"), QStringLiteral("help"), QStringLiteral("version"),
                                QStringLiteral("man")})
        EXPECT_TRUE(showsOption(page.text.mid(options, commandsStart - options), name)) << name.toStdString();

    // Must end above two per command, so a help parser that misses most options fails here even
    // though each individual check passed.
    int optionsSeen = 0;
    for (const QString &command : commands) {
        SCOPED_TRACE(command.toStdString());
        const QString section = commandSection(page.text, command);
        ASSERT_FALSE(section.isEmpty()) << "no .SS section";
        const auto help = runDatacourier({command, QStringLiteral("--help")});
        ASSERT_EQ(help.exitCode, 0);
        const QList<HelpOption> helpOpts = helpOptions(QString::fromUtf8(help.out));
        ASSERT_FALSE(helpOpts.isEmpty()) << help.out.constData();
        const QString shown = readerText(section);
        for (const HelpOption &o : helpOpts) {
            // Without a long name there is nothing to look up in bold.
            if (o.longName.isEmpty())
                continue;
            ++optionsSeen;
            EXPECT_TRUE(showsOption(section, o.longName)) << "--" << o.longName.toStdString();
            // Wrapped descriptions arrive whole, continuation lines included.
            EXPECT_TRUE(shown.contains(simplified(o.description)))
                << "--" << o.longName.toStdString() << ": " << o.description.toStdString();
        }
    }
    EXPECT_GT(optionsSeen, 2 * commands.size());
}

TEST_F(ManPageTest, GroffRendersItWithoutWarnings)
{
    // groff is required, not skipped. -ww enables all warnings and -z discards the output, so the
    // only thing that can appear on standard error is warnings.
    const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
    ASSERT_FALSE(groff.isEmpty()) << "groff is missing (package groff-base, scripts/install-deps.sh --test)";
    QProcess p;
    p.start(groff, {QStringLiteral("-man"), QStringLiteral("-Tutf8"), QStringLiteral("-ww"), QStringLiteral("-z"),
                    page.path});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray warnings = p.readAllStandardError();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.constData();
}

TEST_F(ManPageTest, ManShowsTheNameLine)
{
    const QString man = QStandardPaths::findExecutable(QStringLiteral("man"));
    // Unlike groff, man is optional, and the test is skipped without it.
    if (man.isEmpty())
        GTEST_SKIP() << "man is not installed";
    QProcess p;
    // Setting cat as the pager stops man from waiting for a terminal, and MANWIDTH fixes the
    // layout at 80 columns so the NAME line stays on one line.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MANPAGER"), QStringLiteral("cat"));
    env.insert(QStringLiteral("PAGER"), QStringLiteral("cat"));
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    p.setProcessEnvironment(env);
    // -l makes man read the given file instead of searching its manual path.
    p.start(man, {QStringLiteral("-l"), page.path});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    const QString shown = QString::fromUtf8(p.readAllStandardOutput());
    const QStringList lines = shown.split(QLatin1Char('\n'));
    const qsizetype nameHeading = lines.indexOf(QStringLiteral("NAME"));
    ASSERT_GE(nameHeading, 0) << shown.toStdString();
    // The line after the NAME heading is indented, and \S accepts whatever single character the
    // renderer puts between the name and the description.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\s+datacourier \\S moves data between the hosts"))
                    .match(lines.value(nameHeading + 1))
                    .hasMatch())
        << lines.value(nameHeading + 1).toStdString();
}
