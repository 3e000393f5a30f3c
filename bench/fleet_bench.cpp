// An office and a chain of hundreds of branches on one machine, each figure
// next to a reference from the same run. The office runs on PostgreSQL;
// every branch is a real `datacourier run` process with its own home and
// SQLite file, on its own loopback address, behind its own emulated link
// (50 ms round trip, 2 MB/s each way), all links sharing the office's
// uplink (50 MB/s each way). MB here is 10^6 bytes.
//  a. one 1 MB item queued once for every branch (`queue add --to-all`):
//     the time until every branch has it, against the link bound (the
//     larger of 1 MB over one link and N MB over the uplink, plus one
//     command's round trip through a link), and against
//     MaxOutgoingConnections 1 (measured on the first 20 branches, scaled);
//  b. the same with K silent stores (a connect to them hangs) and K
//     refusing ones in the office's host table: the live branches' time
//     and its growth over (a);
//  c. every branch sends a 100 KB report and an availability command
//     (I_AM_AVAILABLE, priority 1) to the office within the same minute:
//     each arrives once, the time until all arrived (at most 2 minutes),
//     the office's peak memory and open descriptors, and its greeting to a
//     new caller, sampled throughout;
//  d. an urgent command queued at the office while every sending slot is
//     busy with large items: the time until it arrives, against the same
//     command with the office idle.
// Run by hand:
//   build/bench/fleet_bench [--branches N] [--silent K] [--refusing K] [--only a,b,c,d] [--keep]
//                           [--silent-mode drop|mute] [--baseline B] [--large-mb L] [--parallel P]
//                           [--timing TEXT] [--office-set KEY=VALUE]...
#include "fleetnetwork.h"
#include "greetingprobe.h"
#include "peakmemory.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#include <unistd.h>

namespace {

// Written only by onSignal and read by pumpUntil and main; a volatile sig_atomic_t is the type a
// signal handler may set, so once it is set every wait in the run gives up.
volatile std::sig_atomic_t g_interrupted = 0;

// Only raises the flag, so an interrupted run leaves its wait loops at their next check and still
// reaches print() with the figures gathered so far.
void onSignal(int)
{
    g_interrupted = 1;
}

// Decimal, as in the header: a "1 MB" item is 1,000,000 bytes, and the link-bound arithmetic in
// print() divides by rates given in the same unit.
constexpr qint64 kMB = 1000 * 1000;

// Settings from the command line; `net` goes to FleetNetwork and the rest steer the parts of
// Bench.
struct Args {
    FleetNetwork::Options net;
    int silent = 20;
    int refusing = 20;
    QString only = QStringLiteral("a,b,c,d");
    // False only for --silent-mode mute; any other word, including a mistyped one, keeps the
    // hanging-connect mode.
    bool silentDrops = true;
    int baseline = 20;
    int largeMB = 20;
};

// Fills `a` from the options; false on a parse error, which main turns into exit code 2, while
// --help prints and exits 0 on its own.
bool parseArgs(const QStringList &arguments, Args &a)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("An office and N branches behind emulated links; see the source's head."));
    p.addHelpOption();
    const QCommandLineOption branches(QStringLiteral("branches"), QStringLiteral("Branch hosts (200)."), QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption silent(QStringLiteral("silent"), QStringLiteral("Silent stores in (b) (20)."), QStringLiteral("K"), QStringLiteral("20"));
    const QCommandLineOption refusing(QStringLiteral("refusing"), QStringLiteral("Refusing stores in (b) (20)."), QStringLiteral("K"), QStringLiteral("20"));
    const QCommandLineOption only(QStringLiteral("only"), QStringLiteral("Parts to run (a,b,c,d)."), QStringLiteral("LIST"), QStringLiteral("a,b,c,d"));
    const QCommandLineOption keep(QStringLiteral("keep"), QStringLiteral("Leave the homes for inspection."));
    const QCommandLineOption silentMode(QStringLiteral("silent-mode"),
                                        QStringLiteral("drop: a connect hangs (default); mute: it completes, no greeting."),
                                        QStringLiteral("MODE"), QStringLiteral("drop"));
    const QCommandLineOption baseline(QStringLiteral("baseline"), QStringLiteral("Branches measured with MaxOutgoingConnections 1 (20)."),
                                      QStringLiteral("B"), QStringLiteral("20"));
    const QCommandLineOption largeMB(QStringLiteral("large-mb"), QStringLiteral("Size of the large items of (d) (20)."), QStringLiteral("L"),
                                     QStringLiteral("20"));
    const QCommandLineOption parallel(QStringLiteral("parallel"), QStringLiteral("Set-up and start-up jobs at once (8)."),
                                      QStringLiteral("P"), QStringLiteral("8"));
    const QCommandLineOption timing(QStringLiteral("timing"), QStringLiteral("DATACOURIER_TIMING for every host (none)."),
                                    QStringLiteral("TEXT"));
    const QCommandLineOption officeSet(QStringLiteral("office-set"), QStringLiteral("A setting of the office (repeatable)."),
                                       QStringLiteral("KEY=VALUE"));
    p.addOptions({branches, silent, refusing, only, keep, silentMode, baseline, largeMB, parallel, timing, officeSet});
    if (!p.parse(arguments)) {
        std::fprintf(stderr, "fleet_bench: %s\n", qPrintable(p.errorText()));
        return false;
    }
    if (p.isSet(QStringLiteral("help"))) {
        std::printf("%s", qPrintable(p.helpText()));
        std::exit(0);
    }
    // Numbers are clamped instead of rejected: toInt() gives 0 for text that is not a number, so
    // "--branches x" becomes 1 branch and "--silent -3" becomes 0.
    a.net.branches = std::max(1, p.value(branches).toInt());
    a.silent = std::max(0, p.value(silent).toInt());
    a.refusing = std::max(0, p.value(refusing).toInt());
    a.only = p.value(only);
    a.net.keep = p.isSet(keep);
    a.silentDrops = p.value(silentMode) != QLatin1String("mute");
    a.baseline = std::max(1, p.value(baseline).toInt());
    a.largeMB = std::max(1, p.value(largeMB).toInt());
    a.net.parallel = std::max(1, p.value(parallel).toInt());
    a.net.timing = p.value(timing);
    a.net.officeSettings = p.values(officeSet);
    return true;
}

// Runs the event loop until `done`, `ms` have passed or the run is
// interrupted.
bool pumpUntil(const std::function<bool()> &done, qint64 ms)
{
    // Measures the whole wait, so `ms` bounds the sum of polling and event processing, not one
    // round.
    QElapsedTimer timer;
    timer.start();
    // `done` is checked before the deadline, so a condition that already holds returns true even
    // for ms 0, and ms 0 still gets exactly one check.
    while (!done()) {
        if (g_interrupted || timer.elapsed() > ms)
            return false;
        // Queued events are handled between checks, then the thread sleeps, so each condition is
        // polled about every 20 to 40 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// Fills `path` with exactly `bytes` random bytes, written in 1 MiB blocks; false when the file
// cannot be opened or a write fails.
bool writeRandom(const QString &path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // 1 << 20 is 1,048,576 bytes, a multiple of 4, so fillRange below fills the whole block with
    // 32-bit words.
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        // The last write is cut to what is left: for 20 MB that is 19 full blocks (19,922,944
        // bytes) and then 77,056 bytes.
        if (f.write(block.constData(), std::min<qint64>(left, block.size())) < 0)
            return false;
    }
    return true;
}

double seconds(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e9;
}

// Takes its copy by value so sorting leaves the caller's vector alone; 0 for an empty vector.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // For an even count this is the upper middle value: {1, 2, 3, 4} gives 3. Entries of -1 (never
    // arrived) sort first and count like any other.
    return v[v.size() / 2];
}

// A shell script of datacourier commands; what it printed.
dc::test::ExeResult shell(FleetNetwork &f, const QString &script)
{
    // Runs under the fleet's host environment, so the datacourier commands in the script see the
    // same settings as the running hosts.
    QProcess p;
    p.setProcessEnvironment(f.hostEnvironment());
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
    dc::test::ExeResult r;
    // Waits up to 600,000 ms (10 minutes), long enough for a loop of one `queue add` per branch.
    r.finished = p.waitForFinished(600000);
    // A crashed shell reports -1, so callers testing exitCode != 0 treat a crash as a failure.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Wraps `s` in single quotes so /bin/sh takes it as one word without expanding anything in it.
QString q(const QString &s)
{
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// Drives one measurement run: setup() must come first, since it decides how queueAtOffice builds
// its commands, and each part stores its figures in its own fields for print(). A -1 in any time
// field means not measured or not every item arrived.
class Bench {
public:
    Bench(FleetNetwork &fleet, const Args &args) : f(fleet), a(args) {}

    bool setup();
    bool partA();
    bool partB();
    bool partC();
    bool partD();
    void print() const;

private:
    // All may use `queue add --to-all`, First may use the group `first20`, and Listed always
    // queues one add per branch.
    enum class Target { All, First, Listed };
    // Queues one item at the office for the branches `which` (all of them,
    // the first `baseline`, or these); the number of rows queued.
    int queueAtOffice(Target target, const QList<int> &which, const QStringList &what);
    // Waits until each of `which` has DataTransfer/`name` of `size` bytes;
    // each one's seconds since `since` (-1: not within `limitMs`).
    std::vector<double> waitForFile(const QList<int> &which, const QString &name, qint64 size, const QElapsedTimer &since,
                                    qint64 limitMs);
    int availabilityCommands(int branch);
    // Seconds from queueing an urgent command at the office until it is
    // registered at the branch; -1 when it did not come.
    double commandTime(int branch);
    qint64 officeMaxId(const QString &table);
    // Indices first .. first+count-1, cut at the fleet's size: range(0, 20) with 5 branches gives
    // 0 to 4.
    QList<int> range(int first, int count) const
    {
        QList<int> r;
        for (int i = first; i < first + count && i < f.branches(); ++i)
            r << i;
        return r;
    }

    // Prints `what`, followed by the fleet's last error when there is one, and returns false so a
    // part can end with `return failed(...)`.
    bool failed(const char *what) const
    {
        std::fprintf(stderr, "fleet_bench: %s%s%s\n", what, f.error().isEmpty() ? "" : ": ", qPrintable(f.error()));
        return false;
    }

    FleetNetwork &f;
    const Args &a;
    // Set by setup() from the office's `queue --help` and read by queueAtOffice when it picks a
    // script.
    bool m_toAll = false, m_toGroup = false;
    QStringList m_notes;
    double m_firstContact = -1;
    // (a)
    bool m_ranA = false;
    double m_aAll = -1, m_aMedian = -1, m_aSmall = -1, m_aBaseline = -1;
    int m_aArrived = 0, m_aBaselineCount = 0, m_aBaselineArrived = 0;
    // (b)
    bool m_ranB = false;
    double m_bAll = -1, m_bMedian = -1;
    int m_bArrived = 0;
    QString m_bUnreachable;
    // (c)
    bool m_ranC = false;
    double m_cAll = -1, m_cQueued = -1, m_cSingle = -1;
    int m_cArrived = 0, m_cDuplicates = 0, m_cOther = 0;
    QStringList m_cTwins;
    double m_cPeakMB = -1;
    QString m_cLimits;
    GreetingProbe::Figures m_cProbe;
    // (d)
    bool m_ranD = false;
    double m_dUrgent = -1, m_dIdle = -1, m_dLarge = -1;
    int m_dSlots = 0, m_dBusy = 0;
};

// Sends one availability command to every branch and waits until all of them are confirmed at the
// office, so key exchange and first contact are not counted in any later figure; false if any
// branch stays silent for 15 minutes.
bool Bench::setup()
{
    const QByteArray help = f.office({QStringLiteral("queue"), QStringLiteral("--help")}).out;
    m_toAll = help.contains("--to-all");
    // The group form is used only when the help text names it and the fleet reports that groups
    // are supported.
    m_toGroup = help.contains("--to-group") && f.groupsSupported();
    if (!m_toAll)
        m_notes << QStringLiteral("this datacourier has no 'queue add --to-all': one 'queue add --to' per branch "
                                  "instead, in one script (its time is counted)");
    // First contact with every branch (keys learned, legacy offer answered)
    // before anything is measured.
    std::fprintf(stderr, "fleet_bench: first contact: a command to every branch...\n");
    // A watermark: only FileOut rows above this FileID belong to this command, so rows from
    // earlier runs of the office are not counted.
    const qint64 before = officeMaxId(QStringLiteral("FileOut"));
    QElapsedTimer t;
    t.start();
    const int rows = queueAtOffice(Target::All, range(0, f.branches()),
                                   {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("--priority"),
                                    QStringLiteral("1")});
    if (rows < f.branches())
        return failed("the first command could not be queued for every branch");
    int confirmed = 0;
    pumpUntil(
        [&] {
            auto r = f.officeStore().query(QStringLiteral("bench"),
                                           QStringLiteral("SELECT COUNT(*) FROM FileOut WHERE FileID > ? AND Status = 'SSS'"),
                                           {before});
            // A failed query counts as 0 confirmed, so the wait goes on instead of ending early.
            confirmed = r && r->next() ? r->value(0).toInt() : 0;
            return confirmed >= f.branches();
        },
        900000);
    if (confirmed < f.branches()) {
        std::fprintf(stderr, "fleet_bench: only %d of %d branches answered the first command\n", confirmed, f.branches());
        return false;
    }
    m_firstContact = seconds(t);
    std::fprintf(stderr, "fleet_bench: first contact with %d branches: %.1f s\n", f.branches(), m_firstContact);
    return true;
}

// The highest FileID in `table`, or 0 when the table is empty or the query fails; the parts use it
// as the start of "rows added from now on".
qint64 Bench::officeMaxId(const QString &table)
{
    auto r = f.officeStore().query(QStringLiteral("bench"), QStringLiteral("SELECT COALESCE(MAX(FileID), 0) FROM ") + table);
    return r && r->next() ? r->value(0).toLongLong() : 0;
}

// Builds and runs a shell script of office `queue add` commands and counts the rows it queued as
// the non-empty lines it printed; 0 whenever the script exits non-zero.
int Bench::queueAtOffice(Target target, const QList<int> &which, const QStringList &what)
{
    // Every word that reaches the shell is quoted, including the executable and home paths.
    const QString dc = q(f.exe()), home = q(f.officeHome());
    QStringList quotedWhat;
    for (const QString &w : what)
        quotedWhat << q(w);
    QString script;
    if (target == Target::All && m_toAll) {
        script = QStringLiteral("%1 --home %2 queue add --to-all %3").arg(dc, home, quotedWhat.join(QLatin1Char(' ')));
    } else if (target == Target::First && m_toGroup && which.size() == 20) {
        script = QStringLiteral("%1 --home %2 queue add --to-group first20 %3").arg(dc, home, quotedWhat.join(QLatin1Char(' ')));
    } else {
        QStringList ids;
        for (int i : which)
            ids << f.branchId(i);
        // `|| exit 1` stops at the first branch whose add fails, so a partial loop reports failure
        // and returns 0, not a partial count.
        script = QStringLiteral("for id in %1; do %2 --home %3 queue add --to $id %4 || exit 1; done")
                     .arg(ids.join(QLatin1Char(' ')), dc, home, quotedWhat.join(QLatin1Char(' ')));
    }
    const auto r = shell(f, script);
    // Three printed lines count as 3 rows; empty output counts as 0, not 1.
    const int rows = r.out.trimmed().isEmpty() ? 0 : int(r.out.trimmed().split('\n').size());
    // For Target::All the expected count is the count itself, so only the exit code can trigger
    // the message; for the other targets each listed branch must give one row.
    if (r.exitCode != 0 || rows != (target == Target::All ? rows : int(which.size())))
        std::fprintf(stderr, "fleet_bench: queue add (exit %d, %d rows): %s\n", r.exitCode, rows, r.err.constData());
    return r.exitCode == 0 ? rows : 0;
}

// Polls each branch's DataTransfer folder and stores the seconds on `since`, which the callers
// start before queueing, so the queueing time is included.
std::vector<double> Bench::waitForFile(const QList<int> &which, const QString &name, qint64 size, const QElapsedTimer &since,
                                       qint64 limitMs)
{
    std::vector<double> each(size_t(which.size()), -1);
    int arrived = 0;
    pumpUntil(
        [&] {
            for (int k = 0; k < which.size(); ++k) {
                if (each[size_t(k)] >= 0)
                    continue;
                const QFileInfo placed(QDir(f.branchHome(which[k])).filePath(QStringLiteral("DataTransfer/") + name));
                // A file counts only at the full expected size, so an item still being written is
                // not taken as arrived.
                if (placed.exists() && placed.size() == size) {
                    each[size_t(k)] = seconds(since);
                    ++arrived;
                }
            }
            return arrived == which.size();
        },
        limitMs);
    return each;
}

// All I_AM_AVAILABLE rows the branch ever got from OFFICE, not only new ones; -1 when the branch
// has no store or the query fails.
int Bench::availabilityCommands(int branch)
{
    dc::Store *s = f.branchStore(branch);
    if (!s)
        return -1;
    auto r = s->query(QStringLiteral("bench"),
                      QStringLiteral("SELECT COUNT(*) FROM FileIn WHERE SenderID = 'OFFICE' AND FileName = 'I_AM_AVAILABLE'"));
    return r && r->next() ? r->value(0).toInt() : -1;
}

double Bench::commandTime(int branch)
{
    // Because the count is cumulative, arrival is detected as the count rising above this starting
    // value.
    const int before = availabilityCommands(branch);
    QElapsedTimer t;
    t.start();
    if (queueAtOffice(Target::Listed, {branch},
                      {QStringLiteral("--command"), QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("--priority"), QStringLiteral("1")})
        != 1)
        return -1;
    // Waits up to 300,000 ms (5 minutes); on timeout or interrupt the result is -1.
    return pumpUntil([&] { return availabilityCommands(branch) > before; }, 300000) ? seconds(t) : -1;
}

// Measures one command through an idle link, then the 1 MB item with one sending session on the
// first branches, then the same kind of item for every branch with the office's own setting; the
// office is restarted around the baseline so each setting takes effect.
bool Bench::partA()
{
    m_ranA = true;
    const int n = f.branches();
    std::fprintf(stderr, "fleet_bench: (a) one command through an idle link...\n");
    m_aSmall = commandTime(0);

    // With one sending session at a time, on the first branches.
    m_aBaselineCount = std::min(a.baseline, n);
    std::fprintf(stderr, "fleet_bench: (a) MaxOutgoingConnections 1, %d branches...\n", m_aBaselineCount);
    // Saved so the office gets its own value back after the single-session run.
    const QString slots = f.officeSetting(QStringLiteral("MaxOutgoingConnections"));
    if (!f.stopOffice()
        || f.office({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("MaxOutgoingConnections"), QStringLiteral("1")}).exitCode != 0
        || !f.startOffice())
        return failed("the office did not restart with MaxOutgoingConnections 1");
    // A different file name from the all-branch item, so the baseline deliveries cannot be counted
    // as arrivals of the later item.
    const QString one = f.workPath(QStringLiteral("fleet-a1.bin"));
    if (!writeRandom(one, kMB))
        return failed("cannot write the item");
    QElapsedTimer t;
    t.start();
    const QList<int> first = range(0, m_aBaselineCount);
    if (queueAtOffice(Target::First, first, {QStringLiteral("--file"), one}) != m_aBaselineCount)
        return failed("(a) the item could not be queued for the first branches");
    auto each = waitForFile(first, QStringLiteral("fleet-a1.bin"), kMB, t, 1800000);
    m_aBaselineArrived = int(std::count_if(each.begin(), each.end(), [](double s) { return s >= 0; }));
    // The slowest arrival; if only some arrived this is the latest of those, and -1 only when none
    // did.
    m_aBaseline = *std::max_element(each.begin(), each.end());
    if (!f.stopOffice()
        || f.office({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("MaxOutgoingConnections"), slots}).exitCode != 0
        || !f.startOffice())
        return failed("the office did not restart with its own MaxOutgoingConnections");

    std::fprintf(stderr, "fleet_bench: (a) MaxOutgoingConnections %s, every branch...\n", qPrintable(slots));
    const QString all = f.workPath(QStringLiteral("fleet-a.bin"));
    if (!writeRandom(all, kMB))
        return failed("cannot write the item");
    t.start();
    if (queueAtOffice(Target::All, range(0, n), {QStringLiteral("--file"), all}) < n)
        return failed("(a) the item could not be queued for every branch");
    each = waitForFile(range(0, n), QStringLiteral("fleet-a.bin"), kMB, t, 1800000);
    m_aArrived = int(std::count_if(each.begin(), each.end(), [](double s) { return s >= 0; }));
    // The all-branch time is kept only when every branch got the item; the median still uses every
    // entry, with -1 for each that did not arrive.
    m_aAll = m_aArrived == n ? *std::max_element(each.begin(), each.end()) : -1;
    m_aMedian = median(each);
    std::fprintf(stderr, "fleet_bench: (a) %d of %d in %.1f s\n", m_aArrived, n, m_aAll);
    return true;
}

// Adds K silent and K refusing stores to the office's host table, then repeats the 1 MB delivery
// to the live branches; main runs it last because those stores stay in the table.
bool Bench::partB()
{
    if (a.silent + a.refusing == 0) {
        m_notes << QStringLiteral("(b) skipped: no silent or refusing stores asked for");
        return true;
    }
    m_ranB = true;
    const int n = f.branches();
    std::fprintf(stderr, "fleet_bench: (b) %d silent and %d refusing stores join the office's host table...\n", a.silent,
                 a.refusing);
    const QStringList dead = f.addUnreachable(a.silent, a.refusing, a.silentDrops);
    // addUnreachable returns one name per store added, so a shorter list means some could not be
    // added.
    if (dead.size() != a.silent + a.refusing) {
        std::fprintf(stderr, "fleet_bench: %s\n", qPrintable(f.error()));
        return false;
    }
    const QString file = f.workPath(QStringLiteral("fleet-b.bin"));
    if (!writeRandom(file, kMB))
        return failed("cannot write the item");
    QElapsedTimer t;
    t.start();
    QList<int> live = range(0, n);
    if (queueAtOffice(Target::All, live, {QStringLiteral("--file"), file}) < n)
        return failed("(b) the item could not be queued");
    const auto each = waitForFile(live, QStringLiteral("fleet-b.bin"), kMB, t, 1800000);
    m_bArrived = int(std::count_if(each.begin(), each.end(), [](double s) { return s >= 0; }));
    m_bAll = m_bArrived == n ? *std::max_element(each.begin(), each.end()) : -1;
    m_bMedian = median(each);
    // What became of the items for the stores that never answer.
    auto r = f.officeStore().query(QStringLiteral("bench"),
                                   QStringLiteral("SELECT Status, COUNT(*) FROM FileOut WHERE ReceiverID IN (SELECT HostID FROM "
                                                  "Host WHERE HostName LIKE 'Silent-%' OR HostName LIKE 'Refusing-%') "
                                                  "GROUP BY Status ORDER BY Status"));
    QStringList statuses;
    while (r && r->next())
        statuses << QStringLiteral("%1 %2").arg(r->value(0).toString()).arg(r->value(1).toInt());
    m_bUnreachable = statuses.join(QStringLiteral(", "));
    std::fprintf(stderr, "fleet_bench: (b) %d of %d live branches in %.1f s\n", m_bArrived, n, m_bAll);
    return true;
}

// Restarts the office, times one branch sending alone, then has every branch send a report and a
// command at once and counts what arrives within 2 minutes, along with the office's greeting
// times, peak memory and open-file limit.
bool Bench::partC()
{
    m_ranC = true;
    const int n = f.branches();
    constexpr qint64 kReport = 100 * 1000;
    std::fprintf(stderr, "fleet_bench: (c) a fresh office; every branch sends a report and a command...\n");
    // The restart makes the office's peak-memory figure cover only this part.
    if (!f.stopOffice() || !f.startOffice())
        return failed("the office did not restart");
    QStringList scripts, current;
    const QString dc = q(f.exe());
    // Every report is written first and the branches' adds are joined ten to a script: 25 branches
    // give scripts of 10, 10 and 5, which runScripts then runs `parallel` at a time.
    for (int i = 0; i < n; ++i) {
        const QString report = QDir(f.branchHome(i)).filePath(QStringLiteral("report-%1.bin").arg(f.branchId(i)));
        if (!writeRandom(report, kReport))
            return failed("cannot write a report");
        current << QStringLiteral("%1 --home %2 queue add --to OFFICE --file %3 >/dev/null"
                                  " && %1 --home %2 queue add --to OFFICE --command I_AM_AVAILABLE --priority 1 >/dev/null")
                       .arg(dc, q(f.branchHome(i)), q(report));
        if (current.size() == 10 || i == n - 1) {
            scripts << current.join(QStringLiteral(" && "));
            current.clear();
        }
    }
    // One branch alone first: the reference.
    const qint64 before0 = officeMaxId(QStringLiteral("FileIn"));
    // Counts rows above `after` by sender; only rows with Status 'RDS' count as a report or a
    // command, and every other row adds to the second value.
    auto arrivedFrom = [&](qint64 after) {
        std::map<QString, std::pair<int, int>> bySender; // data rows, command rows
        int other = 0;
        auto r = f.officeStore().query(QStringLiteral("bench"),
                                       QStringLiteral("SELECT SenderID, DataType, Status, COUNT(*) FROM FileIn WHERE FileID > ? "
                                                      "GROUP BY SenderID, DataType, Status"),
                                       {after});
        while (r && r->next()) {
            if (r->value(2).toString() != QLatin1String("RDS")) {
                other += r->value(3).toInt();
                continue;
            }
            auto &counts = bySender[r->value(0).toString()];
            (r->value(1).toString() == QLatin1String("COMMAND") ? counts.second : counts.first) += r->value(3).toInt();
        }
        return std::make_pair(bySender, other);
    };
    // Senders with at least one report and one command; a sender with only one of the two does not
    // count.
    auto complete = [](const std::map<QString, std::pair<int, int>> &m) {
        return int(std::count_if(m.begin(), m.end(), [](const auto &e) { return e.second.first >= 1 && e.second.second >= 1; }));
    };
    {
        // A file name of its own, so the reference upload is a separate item from branch 0's
        // report in the fleet-wide run.
        const QString single = QDir(f.branchHome(0)).filePath(QStringLiteral("single-%1.bin").arg(f.branchId(0)));
        writeRandom(single, kReport);
        QElapsedTimer t;
        t.start();
        const auto r = shell(f, QStringLiteral("%1 --home %2 queue add --to OFFICE --file %3 >/dev/null"
                                               " && %1 --home %2 queue add --to OFFICE --command I_AM_AVAILABLE --priority 1 >/dev/null")
                                    .arg(dc, q(f.branchHome(0)), q(single)));
        if (r.exitCode != 0)
            return failed("the reference report could not be queued");
        if (pumpUntil([&] { return complete(arrivedFrom(before0).first) == 1; }, 300000))
            m_cSingle = seconds(t);
    }

    // Taken after the reference has arrived, so branch 0's reference rows are not counted in the
    // fleet-wide figures.
    const qint64 before = officeMaxId(QStringLiteral("FileIn"));
    // Started before the adds so greetings are sampled during queueing as well as delivery; its
    // figures are read by stop() below.
    GreetingProbe probe(f.officePort(), f.officePid());
    QElapsedTimer t;
    t.start();
    if (!f.runScripts(scripts, a.net.parallel)) {
        std::fprintf(stderr, "fleet_bench: %s\n", qPrintable(f.error()));
        return false;
    }
    m_cQueued = seconds(t);
    std::fprintf(stderr, "fleet_bench: (c) queued at every branch in %.1f s; waiting...\n", m_cQueued);
    std::pair<std::map<QString, std::pair<int, int>>, int> seen;
    pumpUntil(
        [&] {
            seen = arrivedFrom(before);
            return complete(seen.first) == n;
        },
        std::max<qint64>(0, 120000 - t.elapsed()));
    m_cArrived = complete(seen.first);
    if (m_cArrived == n)
        m_cAll = seconds(t);
    // Read once more after the wait, so rows that arrived after the last poll are counted as well.
    seen = arrivedFrom(before);
    for (const auto &e : seen.first) {
        // Extra copies beyond one of each: a sender with 2 reports and 1 command adds 1.
        const int twins = std::max(0, e.second.first - 1) + std::max(0, e.second.second - 1);
        m_cDuplicates += twins;
        if (twins > 0 && m_cTwins.size() < 10)
            m_cTwins << QStringLiteral("%1 (report x%2, command x%3)").arg(e.first).arg(e.second.first).arg(e.second.second);
    }
    m_cOther = seen.second;
    m_cProbe = probe.stop();
    // peakKiB is divided by 1024 for the printed figure; the restart above makes it this part's
    // peak.
    m_cPeakMB = peakKiB(f.officePid()) / 1024.0;
    // The "Max open files" line of /proc/<pid>/limits, with its spaces collapsed, is printed next
    // to the descriptor peak.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(f.officePid()));
    if (limits.open(QIODevice::ReadOnly))
        for (const QByteArray &line : limits.readAll().split('\n'))
            if (line.startsWith("Max open files"))
                m_cLimits = QString::fromLatin1(line.simplified());
    std::fprintf(stderr, "fleet_bench: (c) %d of %d complete, %.1f s\n", m_cArrived, n, m_cAll);
    return true;
}

// Times an urgent command to branch 0 with the office idle, then again while branches 1 .. m_dBusy
// receive large items, and finally how long the large items still take.
bool Bench::partD()
{
    m_ranD = true;
    const int n = f.branches();
    m_dSlots = f.officeSetting(QStringLiteral("MaxOutgoingConnections")).toInt();
    // Twice the slots, leaving branch 0 free for the command: 4 slots and 200 branches give 8, and
    // 1 branch gives 0, which skips the part.
    m_dBusy = std::min(2 * std::max(1, m_dSlots), n - 1);
    if (m_dBusy < 1) {
        m_notes << QStringLiteral("(d) skipped: it needs at least two branches");
        m_ranD = false;
        return true;
    }
    std::fprintf(stderr, "fleet_bench: (d) the same command with the office idle...\n");
    m_dIdle = commandTime(0);
    const qint64 large = qint64(a.largeMB) * kMB;
    const QString big = f.workPath(QStringLiteral("large.bin"));
    if (!writeRandom(big, large))
        return failed("cannot write the large item");
    QStringList adds;
    const QString dc = q(f.exe());
    std::vector<qint64> base;
    for (int i = 1; i <= m_dBusy; ++i) {
        // Each receiver its own name, all of them the same bytes on disk.
        const QString name = f.workPath(QStringLiteral("large-%1.bin").arg(f.branchId(i)));
        // Removes any file from an earlier run, since link() fails when the name already exists.
        QFile::remove(name);
        // Hard links give each receiver its own file name while the data is written only once.
        if (::link(QFile::encodeName(big).constData(), QFile::encodeName(name).constData()) != 0)
            return failed("cannot link the large item");
        adds << QStringLiteral("%1 --home %2 queue add --to %3 --file %4 >/dev/null").arg(dc, q(f.officeHome()), f.branchId(i), q(name));
        // Bytes already sent toward each busy branch, so the busy check below counts only bytes
        // for this part.
        base.push_back(f.emulator().counters(f.link(i)).bytesTowardFar);
    }
    std::fprintf(stderr, "fleet_bench: (d) %d large items of %d MB for %d slots...\n", m_dBusy, a.largeMB, m_dSlots);
    if (shell(f, adds.join(QStringLiteral(" && "))).exitCode != 0)
        return failed("(d) the large items could not be queued");
    // With 4 slots and 8 items, 4 links must each have carried 1 MB past their base before the
    // office counts as busy.
    const int wanted = std::min(m_dSlots, m_dBusy);
    const bool busy = pumpUntil(
        [&] {
            int flowing = 0;
            for (int i = 1; i <= m_dBusy; ++i)
                flowing += f.emulator().counters(f.link(i)).bytesTowardFar - base[size_t(i - 1)] >= kMB ? 1 : 0;
            return flowing >= wanted;
        },
        600000);
    // The urgent command is measured anyway; the note tells the reader the slots may not all have
    // been busy.
    if (!busy) {
        m_notes << QStringLiteral("(d) the large items never kept every slot busy at once");
    }
    m_dUrgent = commandTime(0);
    QElapsedTimer t;
    t.start();
    pumpUntil(
        [&] {
            int arrived = 0;
            for (int i = 1; i <= m_dBusy; ++i) {
                const QFileInfo placed(QDir(f.branchHome(i)).filePath(QStringLiteral("DataTransfer/large-%1.bin").arg(f.branchId(i))));
                arrived += placed.exists() && placed.size() == large ? 1 : 0;
            }
            return arrived == m_dBusy;
        },
        1800000);
    // Counted from after the urgent command arrived, so this is how much longer the large items
    // took.
    m_dLarge = seconds(t);
    std::fprintf(stderr, "fleet_bench: (d) urgent %.2f s (idle %.2f s)\n", m_dUrgent, m_dIdle);
    return true;
}

// Two decimals, so 3.14159 prints as "3.14 s"; any negative value prints as "not all arrived".
QString sec(double s)
{
    return s < 0 ? QStringLiteral("not all arrived") : QStringLiteral("%1 s").arg(s, 0, 'f', 2);
}

void Bench::print() const
{
    const int n = f.branches();
    const auto &o = a.net;
    // delayMs is doubled because the header gives each link's round trip, which is twice the
    // one-way delay.
    std::printf("\nfleet_bench: an office (PostgreSQL) and %d branch hosts, each behind a link of %d ms round trip and "
                "%.1f MB/s each way, sharing an uplink of %.0f MB/s each way (MB = 10^6 bytes)\n",
                n, 2 * o.delayMs, o.linkRate / 1e6, o.uplinkRate / 1e6);
    std::printf("hosts run as `datacourier run --headless --no-maintenance` with TransferInvervalInSecond 1 and the outside "
                "address lookups emptied (ExtIPSiteURL0/1); DATACOURIER_TIMING: %s; the office's other settings are its "
                "defaults%s%s\n",
                o.timing.isEmpty() ? "not set (the protocol's own time-outs)" : qPrintable(o.timing),
                o.officeSettings.isEmpty() ? "" : " except ", qPrintable(o.officeSettings.join(QStringLiteral(", "))));
    std::printf("first contact with every branch (a command to all, keys learned): %s\n", qPrintable(sec(m_firstContact)));
    for (const QString &note : m_notes)
        std::printf("note: %s\n", qPrintable(note));
    if (m_ranA) {
        // With 2 MB/s links, a 50 MB/s uplink and 200 branches: 0.5 s over one link, 4 s over the
        // uplink, so the bound is 4 s plus the idle command time.
        const double link = double(kMB) / double(o.linkRate);
        const double uplink = double(n) * double(kMB) / double(o.uplinkRate);
        // An idle command time of -1 (never arrived) adds 0 to the bound.
        const double bound = std::max(link, uplink) + std::max(0.0, m_aSmall);
        std::printf("\n(a) one 1 MB item for all %d branches (%s):\n", n,
                    m_toAll ? "queue add --to-all" : "one queue add --to per branch");
        std::printf("    every branch has it after %s (median branch %.2f s; %d of %d arrived)\n", qPrintable(sec(m_aAll)),
                    m_aMedian, m_aArrived, n);
        std::printf("    link bound %.2f s = max(1 MB over one link %.2f s, %d MB over the uplink %.2f s) + one urgent "
                    "command through an idle link %.2f s\n",
                    bound, link, n, uplink, m_aSmall);
        if (m_aAll > 0)
            std::printf("    ratio to the link bound: %.2f\n", m_aAll / bound);
        // 200 branches over a 20-branch baseline give 10, so a 30 s baseline is reported as 300 s.
        const double scale = double(n) / double(m_aBaselineCount);
        std::printf("    MaxOutgoingConnections 1: %d branches in %s (%d arrived)%s\n", m_aBaselineCount,
                    qPrintable(sec(m_aBaseline)), m_aBaselineArrived,
                    m_aBaselineCount < n ? qPrintable(QStringLiteral(", SCALED x%1 to %2 branches: %3 s")
                                                          .arg(scale, 0, 'f', 1)
                                                          .arg(n)
                                                          .arg(m_aBaseline * scale, 0, 'f', 1))
                                         : "");
        if (m_aAll > 0 && m_aBaseline > 0)
            std::printf("    speed-up over one session at a time: %.1fx%s\n", m_aBaseline * scale / m_aAll,
                        m_aBaselineCount < n ? " (against the scaled figure)" : "");
    }
    if (m_ranB) {
        std::printf("\n(b) the same with %d silent (%s) and %d refusing stores in the host table:\n", a.silent,
                    a.silentDrops ? "a connect hangs" : "connected, never greets", a.refusing);
        std::printf("    every live branch has it after %s (median %.2f s; %d of %d)\n", qPrintable(sec(m_bAll)), m_bMedian,
                    m_bArrived, n);
        // 10 s in (a) and 12 s here print as +20 %.
        if (m_ranA && m_aAll > 0 && m_bAll > 0)
            std::printf("    growth over (a): %+.0f %%\n", (m_bAll - m_aAll) / m_aAll * 100.0);
        std::printf("    the unreachable stores' items at the end: %s\n", qPrintable(m_bUnreachable));
    }
    if (m_ranC) {
        std::printf("\n(c) every branch sends a 100 KB report and I_AM_AVAILABLE (priority 1) to the office:\n");
        std::printf("    queued at all %d branches within %.1f s; all arrived after %s (%d of %d complete within 2 minutes)\n",
                    n, m_cQueued, qPrintable(sec(m_cAll)), m_cArrived, n);
        std::printf("    one branch alone (reference): %s\n", qPrintable(sec(m_cSingle)));
        std::printf("    arrived more than once: %d%s%s; rows not received intact: %d\n", m_cDuplicates,
                    m_cTwins.isEmpty() ? "" : " - ", qPrintable(m_cTwins.join(QStringLiteral(", "))), m_cOther);
        std::printf("    office peak memory (VmHWM since its start for this part): %.1f MB; most open descriptors %d (%s)\n",
                    m_cPeakMB, m_cProbe.maxOpenFiles, qPrintable(m_cLimits));
        std::printf("    greeting to a new caller, every 100 ms: %d samples, median %.1f ms, p95 %.1f ms, longest %.1f ms; "
                    "turned away %d, no answer within 10 s %d\n",
                    m_cProbe.samples, m_cProbe.medianMs, m_cProbe.p95Ms, m_cProbe.maxMs, m_cProbe.turnedAway,
                    m_cProbe.noAnswer);
    }
    if (m_ranD) {
        std::printf("\n(d) an urgent command while %d large items (%d MB) keep the office's %d sending slots busy%s:\n", m_dBusy,
                    a.largeMB, m_dSlots, m_dBusy < m_dSlots ? " (fewer items than slots: too few branches to fill them)" : "");
        std::printf("    arrives after %s; with the office idle %s", qPrintable(sec(m_dUrgent)), qPrintable(sec(m_dIdle)));
        if (m_dUrgent > 0 && m_dIdle > 0)
            std::printf("; ratio %.1f", m_dUrgent / m_dIdle);
        std::printf("\n    the large items all arrived %s after it\n", qPrintable(sec(m_dLarge)));
    }
}

} // namespace

// Builds the fleet, makes first contact, runs the chosen parts in the order a, c, d, b, and prints
// whatever was measured; it returns 2 for bad options and 1 for any failure.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Args args;
    if (!parseArgs(app.arguments(), args))
        return 2;
    // Installed after option parsing, so Ctrl-C during a build or a wait ends that wait and the
    // run still prints its figures.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    FleetNetwork fleet(args.net);
    if (!fleet.build()) {
        std::fprintf(stderr, "fleet_bench: %s\n", qPrintable(fleet.error()));
        return 1;
    }
    Bench bench(fleet, args);
    bool ok = bench.setup();
    // A part runs when its letter appears anywhere in the text, so "a,d" and "ad" both select (a)
    // and (d).
    const QString only = args.only;
    // (b) last: its unreachable stores stay in the office's host table.
    if (ok && only.contains(QLatin1Char('a')))
        ok = bench.partA();
    if (ok && only.contains(QLatin1Char('c')))
        ok = bench.partC();
    if (ok && only.contains(QLatin1Char('d')))
        ok = bench.partD();
    if (ok && only.contains(QLatin1Char('b')))
        ok = bench.partB();
    // Printed even after a failure, so the parts that finished still show their figures.
    bench.print();
    if (g_interrupted)
        std::fprintf(stderr, "fleet_bench: interrupted\n");
    else if (!ok)
        std::fprintf(stderr, "fleet_bench: stopped early: %s\n", qPrintable(fleet.error()));
    return ok ? 0 : 1;
}
