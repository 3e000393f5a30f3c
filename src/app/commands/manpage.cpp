/*
 * Builds the datacourier man page in roff by parsing the program's help texts. parseHelp splits a
 * text into a usage line and blocks: titled lists, entries laid out in columns, or prose
 * paragraphs. The renderers turn those blocks into roff, with esc escaping every piece of text,
 * bold and italic marking names and placeholders, and synopsis tagging the words of usage lines.
 * manPage reads the global help and each command's --help, captured into a throwaway context, and
 * places the parsed parts between hand-written fixed sections, dated by pageDate.
 */
#include "app/commands/manpage.h"

#include "app/commands/commandline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <QTimeZone>

#include <algorithm>

namespace dc {

namespace {

// The help texts are read in the layout QCommandLineParser writes (and the
// global help copies): a "Usage:" line, paragraphs of description, then
// titled lists ("Options:") whose entries are indented by two spaces, with
// wrapped descriptions continued on lines indented further.
struct ListEntry {
    // The left column: an option list such as "-h, --help", a command pattern, or an argument
    // name.
    QString tag;
    // The description, with continuation lines joined by single spaces; it is empty when the line
    // had no gap wide enough to split on.
    QString text;
};

// parseHelp fills either title with entries, or entries alone for a column layout, or prose, never
// a mix.
struct HelpBlock {
    QString title;            // set for a titled list
    QList<ListEntry> entries; // a titled list, or a description laid out in columns
    QStringList prose;        // a plain description paragraph
};

struct ParsedHelp {
    // The text after "Usage: ", or empty when the first line does not start that way.
    QString usage;
    QList<HelpBlock> blocks;
};

qsizetype indentOf(const QString &line)
{
    // Only spaces are counted; a tab ends the indentation.
    qsizetype n = 0;
    while (n < line.size() && line.at(n) == QLatin1Char(' '))
        ++n;
    return n;
}

// Entries start at the indentation of the first line; the tag ends at the
// first run of at least minGap spaces. A line indented further continues
// the previous entry's text.
QList<ListEntry> parseEntries(const QStringList &lines, int minGap)
{
    // The tag is the shortest text that starts and ends with a non-space and is followed by at
    // least minGap spaces. For example, with minGap 2, "--home <DIR>  Use DIR" gives tag "--home
    // <DIR>" and text "Use DIR", because the single space inside the tag is too short a gap.
    const QRegularExpression split(QStringLiteral("^(\\S(?:.*?\\S)?) {%1,}(\\S.*)$").arg(minGap));
    QList<ListEntry> entries;
    // The first line's indentation marks where entries start; an empty list gives no entries.
    const qsizetype base = lines.isEmpty() ? 0 : indentOf(lines.first());
    for (const QString &line : lines) {
        // A deeper line that arrives before any entry exists is not dropped; it falls through and
        // becomes an entry of its own.
        if (indentOf(line) > base && !entries.isEmpty()) {
            QString &text = entries.last().text;
            // The space is added only when text already exists, for example after a tag too long
            // to share its line, so no leading space appears.
            text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + line.trimmed();
            continue;
        }
        const QString content = line.mid(base).trimmed();
        const auto m = split.match(content);
        if (m.hasMatch())
            entries.append({m.captured(1), m.captured(2)});
        else
            entries.append({content, QString()});
    }
    return entries;
}

// A description that lines its words up in columns ("host add ID …   add a
// host") or indents continuation lines is a list, not running text. Three
// spaces, because prose may put two after a full stop.
bool laidOutInColumns(const QStringList &lines)
{
    static const QRegularExpression gap(QStringLiteral("\\S {3,}\\S"));
    // A single matching line is enough to make the whole paragraph a list.
    for (const QString &line : lines)
        if (line.startsWith(QLatin1Char(' ')) || gap.match(line).hasMatch())
            return true;
    return false;
}

ParsedHelp parseHelp(const QString &text)
{
    ParsedHelp help;
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.first().startsWith(QLatin1String("Usage: ")))
        help.usage = lines.takeFirst().mid(7).trimmed();

    // The list starts with one empty paragraph, and a blank line opens a new one only when the
    // current one has lines. Runs of blank lines therefore never make empty paragraphs between
    // others; an empty one left at either end is skipped below.
    QList<QStringList> paragraphs(1);
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty()) {
            if (!paragraphs.last().isEmpty())
                paragraphs.append(QStringList());
        } else {
            paragraphs.last().append(line);
        }
    }
    for (const QStringList &p : paragraphs) {
        if (p.isEmpty())
            continue;
        HelpBlock block;
        // A titled list is an unindented first line ending in a colon, followed only by lines
        // indented by at least two spaces, such as "Options:" then "  -h, --help  Displays help".
        // A lone "Options:" line with nothing under it falls to prose.
        const bool titled = p.size() > 1 && !p.first().startsWith(QLatin1Char(' '))
            && p.first().endsWith(QLatin1Char(':'))
            && std::all_of(p.begin() + 1, p.end(), [](const QString &l) { return l.startsWith(QLatin1String("  ")); });
        if (titled) {
            // chopped(1) removes the colon; renderBlocks adds it back when printing the title.
            block.title = p.first().chopped(1);
            block.entries = parseEntries(p.mid(1), 2);
        } else if (laidOutInColumns(p)) {
            block.entries = parseEntries(p, 3);
        } else {
            block.prose = p;
        }
        help.blocks.append(block);
    }
    return help;
}

// Text for a roff text line or macro argument: backslashes, hyphens,
// apostrophes and the characters groff draws as typographic accents spelled
// as groff wants them, anything beyond ASCII by its code
// point (groff reads its input as Latin-1 unless told otherwise).
QString esc(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    // The loop works on code points, so a character outside the 16-bit range becomes one escape
    // rather than two surrogates. For example, "é" (U+00E9) is written as \[u00E9], padded to four
    // hex digits.
    for (const char32_t c : text.toUcs4()) {
        if (c == U'\\')
            out += QStringLiteral("\\e");
        else if (c == U'-')
            out += QStringLiteral("\\-");
        else if (c == U'\'')
            out += QStringLiteral("\\(aq");
        else if (c == U'~')
            out += QStringLiteral("\\(ti");
        else if (c == U'^')
            out += QStringLiteral("\\(ha");
        else if (c == U'`')
            out += QStringLiteral("\\(ga");
        else if (c >= 0x80)
            out += QStringLiteral("\\[u%1]")
                       .arg(QString::number(quint32(c), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        else
            out += QChar(char16_t(c));
    }
    return out;
}

// A line of running text: a leading dot would be read as a request.
QString textLine(const QString &text)
{
    const QString e = esc(text.trimmed());
    // The text is trimmed first, so indentation from the help text never reaches roff. \& is a
    // zero-width escape that keeps a leading dot from being taken as a request.
    return (e.startsWith(QLatin1Char('.')) ? QStringLiteral("\\&") : QString()) + e + QLatin1Char('\n');
}

// Names are never hyphenated (\%): "data-courier" cannot be typed.
QString bold(const QString &s) { return QStringLiteral("\\fB\\%") + esc(s) + QStringLiteral("\\fR"); }
QString italic(const QString &s) { return QStringLiteral("\\fI\\%") + esc(s) + QStringLiteral("\\fR"); }

// A command line pattern in the man(7) convention: what is typed as it
// stands in bold, what the user replaces in italics. Options and the given
// literal words are bold; upper-case words and <names> are placeholders;
// other words are literal only when lowerCaseIsLiteral ("host trust ID
// yes|no") and placeholders otherwise (Qt's "action" in a usage line).
QString synopsis(const QString &text, const QStringList &literalWords, bool lowerCaseIsLiteral)
{
    // Words are runs without spaces, brackets, parentheses or bars, so the grammar marks between
    // them are copied escaped but unformatted.
    static const QRegularExpression word(QStringLiteral("[^\\s\\[\\]()|]+"));
    QString out;
    qsizetype at = 0;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // The text between the previous word and this one is copied through esc as it stands.
        out += esc(text.mid(at, m.capturedStart() - at));
        at = m.capturedEnd();
        QString w = m.captured();
        QString tail;
        // A trailing "..." or "…" is split off so that it stays roman after the formatted word. A
        // word that is nothing but the ellipsis keeps it, because the size must exceed the
        // ellipsis.
        for (const QString &ellipsis : {QStringLiteral("..."), QStringLiteral("…")})
            if (w.size() > ellipsis.size() && w.endsWith(ellipsis)) {
                tail = ellipsis;
                w.chop(ellipsis.size());
            }
        // For example, with literal word "host" and lowerCaseIsLiteral true, "host trust ID
        // yes|no" gives host, trust, yes and no in bold and ID in italic.
        if (w.startsWith(QLatin1Char('<')) && w.endsWith(QLatin1Char('>')) && w.size() > 2)
            out += italic(w.mid(1, w.size() - 2));
        else if (w.startsWith(QLatin1Char('-')) || literalWords.contains(w))
            out += bold(w);
        else if (w == QLatin1String("options") || w == w.toUpper() || !lowerCaseIsLiteral)
            out += italic(w);
        else
            out += bold(w);
        out += esc(tail);
    }
    out += esc(text.mid(at));
    return out;
}

// "-h, --help", "--home <DIR>", "--home DIR": names bold, the value italic.
QString optionTag(const QString &tag)
{
    // Group 1 is the dashed name up to a space or '<', and group 2 is the value without its angle
    // brackets. For example, "--home <DIR>" gives --home in bold and DIR in italic. A part that is
    // not an option is only escaped.
    static const QRegularExpression option(QStringLiteral("^(-{1,2}[^\\s<]+)(?:\\s+<?([^<>]+)>?)?$"));
    QStringList parts;
    for (const QString &name : tag.split(QStringLiteral(", "))) {
        const auto m = option.match(name.trimmed());
        if (!m.hasMatch())
            parts << esc(name);
        else if (m.captured(2).isEmpty())
            parts << bold(m.captured(1));
        else
            parts << bold(m.captured(1)) + QLatin1Char(' ') + italic(m.captured(2));
    }
    return parts.join(QStringLiteral(", "));
}

QString entry(const QString &tagRoff, const QString &text)
{
    // .TP puts the tag on its own line and indents the description under it; an entry with a blank
    // description gets the tag alone.
    QString out = QStringLiteral(".TP\n") + tagRoff + QLatin1Char('\n');
    if (!text.trimmed().isEmpty())
        out += textLine(text);
    return out;
}

// Everything a command's --help printed after its usage line.
QString renderBlocks(const QList<HelpBlock> &blocks, const QString &commandWord)
{
    QString out;
    for (const HelpBlock &b : blocks) {
        if (!b.prose.isEmpty()) {
            out += QStringLiteral(".PP\n");
            for (const QString &line : b.prose)
                out += textLine(line);
            continue;
        }
        out += QStringLiteral(".PP\n");
        if (!b.title.isEmpty())
            out += textLine(b.title + QLatin1Char(':'));
        // The tags of an "Arguments" list are placeholder names, so the whole tag is italic. Other
        // titled lists hold options. Untitled column lists hold command patterns, in which the
        // command's own word is bold and other lower-case words are literal.
        const bool arguments = b.title == QLatin1String("Arguments");
        for (const ListEntry &e : b.entries) {
            QString tag;
            if (b.title.isEmpty())
                tag = synopsis(e.tag, {commandWord}, true);
            else if (arguments)
                tag = italic(e.tag);
            else
                tag = optionTag(e.tag);
            out += entry(tag, e.text);
        }
    }
    return out;
}

QString captureHelp(Command &command)
{
    QString outText, errText, inText;
    QTextStream out(&outText), err(&errText), in(&inText);
    // The streams are backed by strings, so what the command prints for --help lands in outText.
    // Whatever it writes to err is dropped, and its exit code is ignored.
    CommandContext ctx{QString(), QString(), out, err, in, {}, {}};
    command.execute(ctx, {QStringLiteral("--help")});
    // The stream must be flushed before outText is read, or buffered output would be missing from
    // it.
    out.flush();
    return outText;
}

// The date of this build rather than of the day the page is printed, so
// that the same program gives the same page; SOURCE_DATE_EPOCH wins, as
// reproducible package builds expect.
QString pageDate()
{
    bool ok = false;
    // toLongLong leaves ok false when the variable is unset or not a number, and the fallbacks
    // below are then used.
    const qint64 epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH").toLongLong(&ok);
    QDateTime when;
    if (ok)
        when = QDateTime::fromSecsSinceEpoch(epoch, QTimeZone::utc());
    else if (const QString exe = QCoreApplication::applicationFilePath(); !exe.isEmpty())
        when = QFileInfo(exe).lastModified().toUTC();
    if (!when.isValid())
        when = QDateTime::currentDateTimeUtc();
    // Only the UTC date part is printed.
    return when.date().toString(Qt::ISODate);
}

// Written once here: what no --help says.
const char *const kDescription = R"(.SH DESCRIPTION
.B datacourier
moves data between the hosts of one company \(em a central office and its
branch stores.
Every installation is one \fIhost\fR: it keeps its queue and its settings in a
database of its own, listens for the other hosts of the company on a TCP port,
sends them the files, folders, stored content and small commands that local
programs (above all the accounting program) queue for them, and starts the
accounting program to apply what it receives.
It runs unattended as a daemon, or behind a tray icon with Persian,
right\-to\-left windows.
)";

// This and the sections below are raw roff appended verbatim, so they bypass esc and carry their
// escapes (\-, \(aq, \(ti) written by hand.
const char *const kFiles = R"(.SH FILES
Everything of one host lives in its installation home: the folder given with
\fB\-\-home\fR, else \fI$DATACOURIER_HOME\fR, else
\fI$XDG_DATA_HOME/DataCourier\fR (usually \fI\(ti/.local/share/DataCourier\fR).
Two hosts on one machine are two homes with two ports.
The home and what it holds are readable by their owner only.
.TP
.I PreConfig.xml
How to reach the database (see \fBSETTINGS\fR).
A missing or malformed file stops every command that needs the database.
.TP
.I tvnDC.sqlite
The SQLite database, when \fBDCDBType\fR is SQLite (the default): the file
named by \fBDCDBName\fR, relative to the home, with its \fI\-wal\fR,
\fI\-shm\fR and \fI\-journal\fR files beside it.
Only \fBinit\fR creates it.
.TP
.I temp/
The daily activity log \fItvnDC\-LOG\-YYYY\-MM\-DD.log\fR, one log per item
being sent (named after the item\(aqs file), archives made for sending and
items still arriving.
Files older than 30 days are removed by the maintenance pass.
.TP
\fIHostIdentity.key\fR, \fIHostIdentity.crt\fR
This host\(aqs key (owner\-only) and certificate for the secure protocol,
made by \fBinit\fR or the first start of an older home.
\fB\%datacourier identity\fR prints the fingerprint.
.TP
.I DataTransfer/
The default destination of received items.
.TP
.I placements/
What each received item placed, so that removing the item removes exactly that.
)";

// Appended after FILES.
const char *const kEnvironment = R"(.SH ENVIRONMENT
.TP
.B DATACOURIER_HOME
The installation home when \fB\-\-home\fR is not given.
.TP
.B XDG_DATA_HOME
Where the default home \fIDataCourier\fR is made when neither \fB\-\-home\fR
nor \fBDATACOURIER_HOME\fR names one (default \fI\(ti/.local/share\fR).
.TP
\fBDISPLAY\fR, \fBWAYLAND_DISPLAY\fR
With one of them set, \fBrun\fR shows the tray icon and windows (in a build
with the desktop) unless given \fB\-\-headless\fR; without, the host runs as a
daemon and writes its screen lines to standard error.
.TP
.B DATACOURIER_STREAMING
\fB0\fR in a sender\(aqs environment turns off streaming inside TLS between
hosts of this version, so items go a kilobyte per round trip as with older
hosts.
)";

// Appended after ENVIRONMENT.
const char *const kSettings = R"(.SH SETTINGS
The settings of a host are the columns of its \fBConfig\fR row, shown and
changed with \fB\%datacourier config get\fR and \fBconfig set\fR under these
names (\fB\%datacourier config \-\-help\fR lists every one).
They take effect at the next start.
.TP
.B ActiveHostID
The host of the \fBHost\fR table that this installation is.
.TP
.B TransferInvervalInSecond
Seconds between two sends of the scheduler (0 or less counts as 1).
.TP
.B ClientByClientTransfer
Serve the receivers one at a time (at most ten sends each) instead of walking
down the whole queue.
.TP
.B AutoApplyReceivedFiles
Start the accounting program (\fB\%ProgramBinaryPath\fR, \fB\%ProgramBinaryName\fR)
to apply received items by itself.
.TP
.B ApplyRunLimitSecond
A copy of the accounting program still running after this long is logged once
and left running; no second copy starts while one runs (default 3600).
.TP
.B MaxOutgoingConnections
Sending sessions that run at the same time, each to another receiver
(default 8; 1 sends one item at a time).
.TP
.B UnreachableRetryMaxSecond
A receiver that cannot be reached, or never greets, is left alone for a while:
the wait doubles from the tick interval up to this many seconds (default 600).
Any contact from it ends the wait.
.TP
.B OldFileAgeInDay
Days after which the maintenance pass removes an item of the queue with its
files.
.TP
.B ActiveHostUpdatePath
The folder an item sent to the destination "\fB.\fR" lands in.
Received items land only under the home, this folder and the folders of
\fBExtraReceiveRoots\fR (\fB;\fR\-separated); \fBDestinationMap\fR maps
folders of other computers to local ones
(\fIforeign\fR\fB=\fR\fIlocal\fR\fB;\fR\&...).
.TP
\fBAllowLegacyPeers\fR, \fBRequireKeyPinning\fR
Whether hosts that only speak the old, unencrypted protocol are served
(default true), and whether a host\(aqs key is trusted only once pinned by hand
(default false).
.TP
\fBMaxRefusals\fR, \fBRetryDelayMaxSecond\fR
Refusals before an item is set aside (default 5) and the longest wait between
two attempts of a refused item (default 3600).
.TP
.B CompressionLevel
Deflate level of item archives: 0 stores, 1 is fastest, 9 smallest (default 6).
.TP
.B WireCodePage
Code page of text on the wire (default windows\-1256).
.TP
\fBMaxConnections\fR, \fBMaxItemSizeMB\fR, \fBMinFreeDiskMB\fR, ...
What other hosts can make this host hold: connections, item and archive sizes,
free disk space.
.PP
\fIPreConfig.xml\fR says how to reach the database; the children of its root
element are read in order and a repeated one overrides the earlier one:
.TP
.B DCDBType
\fBSQLite\fR (the default) or \fBPostgreSQL\fR.
.TP
.B DCDBName
SQLite: the database file, relative to the home (default \fItvnDC.sqlite\fR);
PostgreSQL: the database.
.TP
\fBDCServer\fR, \fBDCDBUser\fR
PostgreSQL: the server as \fIhost\fR[\fB:\fR\fIport\fR] and the user.
.TP
\fBDataBaseName\fR, \fBDCDBPassword\fR
The password, encoded by \fB\%datacourier encode\-password\fR with the text of
\fBDataBaseName\fR as key, which must come before it.
.TP
.B DCReconnectMaxSecond
The longest wait between attempts to open a lost PostgreSQL connection
again (1 to 86400, default 60).
)";

// The last part of the page: exit status, examples and see also. The dashes in the example
// commands are written as \- so that they can be copied and typed.
const char *const kTail = R"(.SH EXIT STATUS
.TP
.B 0
Success.
.TP
.B 1
Failure: the work could not be done (the reason goes to standard error).
.TP
.B 2
Wrong usage: an unknown command or option, or missing arguments.
.SH EXAMPLES
Set up a host in its own home, add the host it exchanges items with, and run
it as a daemon:
.PP
.RS 4
.EX
datacourier \-\-home /srv/hq init \-\-host\-id HQ \-\-host\-name "Head office" \-\-port 7001
datacourier \-\-home /srv/hq host add BRANCH01 "Branch 1" 192.0.2.10 7002
datacourier \-\-home /srv/hq run \-\-headless
.EE
.RE
.PP
Queue a file for that host, look at the queue, and send the next item by hand:
.PP
.RS 4
.EX
datacourier \-\-home /srv/hq queue add \-\-to BRANCH01 \-\-file /srv/exports/prices.txt
datacourier \-\-home /srv/hq status
datacourier \-\-home /srv/hq send\-next \-\-to BRANCH01
.EE
.RE
.SH SEE ALSO
.BR systemctl (1),
.BR journalctl (1)
)";

} // namespace

QString manPage(const CommandLine &commandLine)
{
    // The global help supplies the synopsis, the standalone options, the closing prose and the
    // OPTIONS section.
    const ParsedHelp global = parseHelp(commandLine.helpText());
    QString page;
    // A roff comment line, which is not rendered.
    page += QStringLiteral(".\\\" Made by \"datacourier \\-\\-man\" from the program\\(aqs own \\-\\-help texts.\n");
    page += QStringLiteral(".TH DATACOURIER 1 \"%1\" \"DataCourier %2\" \"User Commands\"\n")
                .arg(pageDate(), esc(QCoreApplication::applicationVersion()));
    page += QStringLiteral(".SH NAME\ndatacourier \\- moves data between the hosts of one company\n");

    page += QStringLiteral(".SH SYNOPSIS\n");
    // Only "datacourier" is literal here, and lowerCaseIsLiteral is false, so every other bare
    // word of the global usage is a placeholder.
    page += synopsis(global.usage, {QStringLiteral("datacourier")}, false) + QLatin1Char('\n');
    // The global options that stand alone (--help, --version, --man).
    QStringList alone;
    for (const HelpBlock &b : global.blocks)
        if (b.title != QLatin1String("Commands"))
            for (const ListEntry &e : b.entries) {
                // The last name of an entry is its long form. Entries whose long form carries a
                // value, such as "--home <DIR>", contain a space and are left out, as are entries
                // of untitled blocks. For example, "-v, --version" adds a bold --version.
                const QString name = e.tag.section(QStringLiteral(", "), -1);
                if (!b.title.isEmpty() && !name.contains(QLatin1Char(' ')))
                    alone << bold(name);
            }
    if (!alone.isEmpty())
        page += QStringLiteral(".br\n\\fBdatacourier\\fR ") + alone.join(QStringLiteral(" | ")) + QLatin1Char('\n');

    page += QLatin1String(kDescription);
    // The global help's own opening sentence is what the paragraph above
    // says at length; its closing notes are kept.
    bool listSeen = false;
    for (const HelpBlock &b : global.blocks) {
        // listSeen turns true at the first titled block and stays true, so only prose paragraphs
        // that follow a titled list are copied.
        listSeen = listSeen || !b.title.isEmpty();
        if (listSeen && !b.prose.isEmpty()) {
            page += QStringLiteral(".PP\n");
            for (const QString &line : b.prose)
                page += textLine(line);
        }
    }

    page += QStringLiteral(".SH OPTIONS\n");
    // Every entry of every titled block except Commands goes here, including the options that take
    // values.
    for (const HelpBlock &b : global.blocks)
        if (!b.title.isEmpty() && b.title != QLatin1String("Commands"))
            for (const ListEntry &e : b.entries)
                page += entry(optionTag(e.tag), e.text);

    page += QStringLiteral(".SH COMMANDS\n");
    // Each command is run with --help to obtain its text, so the COMMANDS section follows the
    // order of commandLine.commands().
    for (const auto &command : commandLine.commands()) {
        const QString name = command->name();
        const ParsedHelp help = parseHelp(captureHelp(*command));
        page += QStringLiteral(".SS ") + esc(name) + QLatin1Char('\n');
        // The summary gets a full stop added.
        page += textLine(command->summary() + QLatin1Char('.'));
        page += QStringLiteral(".PP\n");
        const QString prefix = QStringLiteral("datacourier ") + name;
        // When the usage starts with "datacourier <name>", that prefix is bold as a whole and the
        // rest has no literal words. For example, "datacourier host add ID" gives "datacourier
        // host" in bold and both add and ID in italic. Otherwise the program and command names are
        // passed as the literal words.
        if (help.usage.startsWith(prefix))
            page += bold(prefix) + synopsis(help.usage.mid(prefix.size()), {}, false) + QLatin1Char('\n');
        else
            page += synopsis(help.usage, {QStringLiteral("datacourier"), name}, false) + QLatin1Char('\n');
        page += renderBlocks(help.blocks, name);
    }

    // The fixed sections follow the commands in this order.
    page += QLatin1String(kFiles);
    page += QLatin1String(kEnvironment);
    page += QLatin1String(kSettings);
    page += QLatin1String(kTail);
    return page;
}

} // namespace dc
