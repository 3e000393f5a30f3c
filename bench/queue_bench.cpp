// What a long waiting list costs the program, measured the way it is used,
// at 1,000, 100,000 and 1,000,000 waiting rows (SQLite), each next to the
// 1,000-row figure of the same run:
//   - one scheduler tick (the host's own work: window, urgent check; the
//     send itself answers at once, as an unreachable receiver does);
//   - start-up of `datacourier run --headless` until it greets a caller;
//   - `datacourier queue list | head`, time and peak memory;
//   - the desktop list's first page, and its count of waiting items (this
//     one reads the whole index: it grows with the list, 50 ms at a
//     million rows);
//   - the running host's peak memory, and the longest a caller waits for
//     the host's greeting while its scheduler ticks every second.
//   build/bench/queue_bench [largest-row-count]
#include "app/startup.h"
#include "db/codes.h"
#include "db/store.h"
#include "outgoing/scheduler.h"
#include "peakmemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dc;

namespace {

// Path of the datacourier executable, set once in main before any measuring; run() starts it
// directly, and measure() puts it into a shell pipeline and starts the host from it.
QString g_exe;

// One run's figures for a single row count; main prints each field per size and divides the last
// size's value by the first (1,000-row) one.
struct Figures {
    double tickMs = 0;
    double startupMs = 0;
    double listMs = 0;
    double listPeakMB = 0;
    double pageMs = 0;
    double countMs = 0;
    double hostPeakMB = 0;
    double longestGreetingMs = 0;
};

// Listening on port 0 lets the kernel choose an unused loopback port; the probe closes on return,
// so the caller gets the number with nothing bound to it.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Waits up to ten minutes; a timeout or a nonzero exit prints the joined arguments with the
// child's stderr and returns false, which measure passes up so main exits with 1.
bool run(const QStringList &args)
{
    QProcess p;
    p.start(g_exe, args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "queue_bench: %s: %s\n", qPrintable(args.join(QLatin1Char(' '))),
                     p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Takes the vector by value because nth_element reorders it; with an even count it returns the
// upper middle element, e.g. four samples give the one at index 2. Callers pass 3 or 30 samples,
// never none.
double medianOf(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

double median(int rounds, const std::function<void()> &call)
{
    // One untimed call first, so the samples are only the following rounds, each in milliseconds.
    call();
    std::vector<double> samples;
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        timer.start();
        call();
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    return medianOf(samples);
}

// A shell pipeline's wall time and the largest peak memory of its
// processes (wait4 reports it for the shell and what it waited for).
bool timePipeline(const QString &command, double &ms, double &peakMB)
{
    QElapsedTimer timer;
    timer.start();
    // The child runs the command through /bin/sh; if execl fails it exits with 127, which the
    // parent's exit-status check turns into false.
    const pid_t pid = fork();
    if (pid == 0) {
        const QByteArray cmd = command.toLocal8Bit();
        execl("/bin/sh", "sh", "-c", cmd.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return false;
    ms = timer.nsecsElapsed() / 1e6;
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MB.
    peakMB = usage.ru_maxrss / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Milliseconds from connecting until the host's first byte; -1 when it
// never came.
double greetingWait(quint16 port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(timeoutMs))
        return -1;
    while (s.bytesAvailable() == 0)
        if (!s.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - timer.elapsed()))))
            return -1;
    return timer.nsecsElapsed() / 1e6;
}

// The recursive CTE yields x = 1..rows; 'R' || (x % 10) spreads rows over R0..R9, the receivers
// measure adds, and the priority for x = 1 is 7919 % 200 + 1 = 120.
QString fillStatement(int rows)
{
    // Ten receivers, priorities 1..200 (about 2.5 % urgent), one row a
    // second.
    return QStringLiteral(
               "INSERT INTO FileOut (CollID, CollCount, DataType, Status, Actions, FileName, FileSize, SendTime, "
               "LocalPath, ReceiverID, RemotePath, \"Desc\", Priority) "
               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
               "SELECT 0, 0, 'COMMAND', 'RTS', '', 'RECALC' || x, 0, datetime('2026-01-01', '+' || x || ' seconds'), "
               "'', 'R' || (x % 10), '.', 'item ' || x, (x * 7919) % 200 + 1 FROM c")
        .arg(rows);
}

bool measure(const QString &root, int rows, Figures &out)
{
    const QString home = QDir(root).filePath(QStringLiteral("home-%1").arg(rows));
    const quint16 port = freePort();
    // Nothing listens on this second port once its probe closes, so a receiver pointed at it has
    // its connection refused.
    const quint16 nobody = freePort(); // every receiver refuses at once
    // The host is initialised on the chosen port, and the transfer interval is set to one second,
    // the tick rate the six-second greeting check expects.
    if (!run({QStringLiteral("--home"), home, QStringLiteral("init"), QStringLiteral("--host-id"), QStringLiteral("HQ"),
              QStringLiteral("--host-name"), QStringLiteral("HQ"), QStringLiteral("--port"), QString::number(port),
              QStringLiteral("--ip"), QStringLiteral("127.0.0.1")})
        || !run({QStringLiteral("--home"), home, QStringLiteral("config"), QStringLiteral("set"),
                 QStringLiteral("TransferInvervalInSecond"), QStringLiteral("1")}))
        return false;
    for (int r = 0; r < 10; ++r)
        if (!run({QStringLiteral("--home"), home, QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("R%1").arg(r),
                  QStringLiteral("Receiver %1").arg(r), QStringLiteral("127.0.0.1"), QString::number(nobody)}))
            return false;

    {
        // The braces around this block end the in-process store before the queue list pipeline and
        // the host processes use the same home.
        auto prepared = prepareStart(home, false);
        if (!prepared || !openDatabaseAndLoadSettings(**prepared)) {
            std::fprintf(stderr, "queue_bench: cannot open %s\n", qPrintable(home));
            return false;
        }
        Store &store = *(*prepared)->store;
        // The whole queue is filled by one INSERT … SELECT rather than one call per row.
        if (auto f = store.execute(QStringLiteral("bench"), fillStatement(rows)); !f) {
            std::fprintf(stderr, "queue_bench: %s\n", qPrintable(f.error()));
            return false;
        }

        // The scheduler as the host runs it; each item "fails" at once.
        TransferScheduler scheduler(
            store, (*prepared)->settings.ClientByClientTransfer, 1,
            [&](const std::optional<ReadyToSendRow> &row, std::function<void(const TransferOutcome &)> done) {
                // The callback answers synchronously with no network, so a tick costs only the
                // scheduler's own work on the queue.
                TransferOutcome outcome;
                outcome.kind = row ? TransferOutcome::NotConnected : TransferOutcome::NothingWaiting;
                outcome.fileId = row ? row->FileID : 0;
                done(outcome);
            });
        scheduler.start();
        out.tickMs = median(30, [&] { scheduler.tick(); });
        // "%" and 200 follow the printed label "first page (200 rows)"; the count query reads the
        // whole index, so it grows with the row count.
        out.pageMs = median(30, [&] { (void)store.FilesReadyToSend(QStringLiteral("%"), 200, {}, std::nullopt); });
        out.countMs = median(30, [&] { (void)store.countFilesReadyToSend(QStringLiteral("%")); });
    }

    // Paths are single-quoted for the shell; head prints only the first ten lines.
    const QString list = QStringLiteral("'%1' --home '%2' queue list 2>/dev/null | head").arg(g_exe, home);
    std::vector<double> listTimes;
    double peak = 0;
    // Three runs: the time is their median, while the memory is the largest peak seen.
    for (int i = 0; i < 3; ++i) {
        double ms = 0, mb = 0;
        if (!timePipeline(list + QStringLiteral(" > /dev/null 2>&1"), ms, mb))
            return false;
        listTimes.push_back(ms);
        peak = std::max(peak, mb);
    }
    out.listMs = medianOf(listTimes);
    out.listPeakMB = peak;

    // The host: from start until it greets, then callers every 50 ms for
    // six seconds while its scheduler ticks each second.
    std::vector<double> startTimes;
    // Three host starts give the start-up median; only the first also measures greeting waits and
    // peak memory.
    for (int i = 0; i < 3; ++i) {
        QProcess host;
        QElapsedTimer timer;
        timer.start();
        host.start(g_exe, {QStringLiteral("--home"), home, QStringLiteral("run"), QStringLiteral("--headless")});
        double greeted = -1;
        // Each attempt waits up to 2 s; a miss sleeps 5 ms and retries. It gives up after 60 s or
        // when the host process has exited, and start-up is counted from the launch.
        while (greeted < 0 && timer.elapsed() < 60000 && host.state() != QProcess::NotRunning) {
            if (greetingWait(port, 2000) >= 0)
                greeted = timer.nsecsElapsed() / 1e6;
            else
                QThread::msleep(5);
        }
        if (greeted < 0) {
            std::fprintf(stderr, "queue_bench: the host never greeted: %s\n", host.readAllStandardError().constData());
            return false;
        }
        startTimes.push_back(greeted);
        if (i == 0) {
            double longest = 0;
            QElapsedTimer span;
            span.start();
            // A caller every 50 ms plus its own wait, for six seconds, overlaps several one-second
            // ticks; a caller that never gets a greeting counts as 10,000 ms.
            while (span.elapsed() < 6000) {
                const double w = greetingWait(port, 10000);
                longest = std::max(longest, w < 0 ? 10000.0 : w);
                QThread::msleep(50);
            }
            out.longestGreetingMs = longest;
            // VmHWM is read while the host still runs, before terminate below.
            out.hostPeakMB = peakKiB(host.processId()) / 1024.0;
        }
        // Each host is stopped and awaited before the next round launches another on the same home
        // and port.
        host.terminate();
        host.waitForFinished(30000);
    }
    out.startupMs = medianOf(startTimes);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The executable is found relative to the benchmark's own directory.
    g_exe = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../apps/datacourier/datacourier"));
    // A non-numeric argument gives 0 from toInt, leaving only the 1,000-row size.
    const int largest = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    // The sizes always start with 1,000 as the base, then add 100,000 and 1,000,000 when within
    // the limit, then the limit itself; e.g. 250000 gives {1000, 100000, 250000}.
    QList<int> sizes{1000};
    for (int n : {100000, 1000000})
        if (n <= largest)
            sizes << n;
    if (largest > 1000 && !sizes.contains(largest))
        sizes << largest;

    // One home per size lives here, and the directory is removed when main returns.
    QTemporaryDir dir;
    QList<Figures> figures;
    for (int rows : sizes) {
        Figures f;
        std::fprintf(stderr, "queue_bench: %d rows...\n", rows);
        if (!measure(dir.path(), rows, f))
            return 1;
        figures << f;
    }

    const Figures &base = figures.first();
    // A pointer to member picks the Figures field each row prints; ratioChecked marks the rows
    // that decide the 3x check.
    struct Line {
        const char *what;
        double Figures::*field;
        const char *unit;
        bool ratioChecked;
    };
    const Line lines[] = {
        {"scheduler tick", &Figures::tickMs, "ms", true},
        {"start-up until the first greeting", &Figures::startupMs, "ms", true},
        {"queue list | head", &Figures::listMs, "ms", true},
        {"queue list | head, peak memory", &Figures::listPeakMB, "MB", false},
        {"desktop list: first page (200 rows)", &Figures::pageMs, "ms", false},
        {"desktop list: count of waiting items", &Figures::countMs, "ms", false},
        {"host peak memory", &Figures::hostPeakMB, "MB", false},
        {"longest wait for a greeting while ticking", &Figures::longestGreetingMs, "ms", false},
    };
    std::printf("\n%-44s", "waiting rows");
    for (int rows : sizes)
        std::printf(" %12d", rows);
    std::printf(" %22s\n", "ratio largest / 1,000");
    bool ok = true;
    for (const Line &l : lines) {
        std::printf("%-41s %2s", l.what, l.unit);
        for (const Figures &f : figures)
            std::printf(" %12.1f", f.*(l.field));
        // The base is floored at 0.001 so a zero figure cannot divide by zero; with a single size
        // the ratio is 1. E.g. a 0.4 ms tick at 1,000 rows and 1.0 ms at the largest size give
        // 2.5, within 3.
        const double ratio = figures.last().*(l.field) / std::max(base.*(l.field), 0.001);
        std::printf(" %22.2f%s\n", ratio, l.ratioChecked ? (ratio <= 3.0 ? "" : "  (more than 3)") : "");
        if (l.ratioChecked)
            ok &= ratio <= 3.0;
    }
    const Figures &last = figures.last();
    // The memory and greeting limits are absolute and judged only at the largest size.
    const bool memoryOk = last.hostPeakMB <= 100.0;
    const bool greetingOk = last.longestGreetingMs <= 500.0;
    std::printf("\nchecks at %d rows: tick, start-up and queue list within 3x of 1,000 rows: %s; "
                "host peak memory %.1f MB (at most 100): %s; longest greeting wait %.1f ms (at most 500): %s\n",
                sizes.last(), ok ? "yes" : "NO", last.hostPeakMB, memoryOk ? "yes" : "NO", last.longestGreetingMs,
                greetingOk ? "yes" : "NO");
    // The exit status is 0 only when the ratio, memory and greeting checks all pass.
    return ok && memoryOk && greetingOk ? 0 : 1;
}
