// How the waiting-view and urgent-item queries scale with the queue: both
// are timed with 1,000 and with 200,000 waiting rows, and the ratio of the
// two sizes is printed. With the indexes in place the ratio stays small; a
// query that scans or sorts the whole queue grows with it (about 200x).
#include "db/codes.h"
#include "db/schema.h"
#include "db/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace dc;

namespace {

constexpr int kSmall = 1000;
constexpr int kLarge = 200000;
constexpr int kRounds = 300;

QString fillStatement(DatabaseBackend backend, int rows)
{
    // Ten receivers, priorities 1..200 (about 2.5% urgent), one row a second.
    const QString columns = QStringLiteral(
        "INSERT INTO FileOut (CollID, CollCount, DataType, Status, Actions, FileName, FileSize, SendTime, LocalPath, "
        "ReceiverID, RemotePath, \"Desc\", Priority) ");
    if (backend == DatabaseBackend::SQLite)
        return columns + QStringLiteral(
                   "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                   "SELECT 0, 0, 'DATA', 'RTS', '', 'file' || x, x, datetime('2026-01-01', '+' || x || ' seconds'), "
                   "'/srv/out', 'R' || (x % 10), '.', 'item ' || x, (x * 7919) % 200 + 1 FROM c")
                             .arg(rows);
    return columns + QStringLiteral(
               "SELECT 0, 0, 'DATA', 'RTS', '', 'file' || x, x, TIMESTAMP '2026-01-01' + x * INTERVAL '1 second', "
               "'/srv/out', 'R' || (x % 10), '.', 'item ' || x, (x * 7919) % 200 + 1 FROM generate_series(1, %1) AS x")
                         .arg(rows);
}

// Median time of one call, in microseconds.
double medianMicros(const std::function<void()> &call)
{
    for (int i = 0; i < 20; ++i)
        call();
    std::vector<double> samples;
    samples.reserve(kRounds);
    QElapsedTimer timer;
    for (int i = 0; i < kRounds; ++i) {
        timer.start();
        call();
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0);
    }
    std::nth_element(samples.begin(), samples.begin() + kRounds / 2, samples.end());
    return samples[kRounds / 2];
}

struct Figures {
    double schedulerPick = 0; // first waiting row of all receivers
    double receiverPage = 0;  // first 100 waiting rows of one receiver
    double urgent = 0;        // FindUrgentReceiverID
};

bool must(bool ok, const QString &what)
{
    if (!ok)
        std::fprintf(stderr, "queue_bench: %s\n", qPrintable(what));
    return ok;
}

bool measure(const ConnectionParams &params, int rows, Figures &out)
{
    auto opened = Store::open(params);
    if (!must(opened.ok(), opened.error()))
        return false;
    Store &store = **opened;
    for (auto step : {schema::ensureBaseTables, schema::ApplyDBChanges, schema::repairStartupSchema})
        if (Status s = step(store); !must(s.ok(), s.error()))
            return false;
    for (int r = 0; r < 10; ++r)
        store.upsertHost({QStringLiteral("R%1").arg(r), QStringLiteral("Receiver %1").arg(r), QStringLiteral("10.0.0.%1").arg(r + 1), 7000 + r});
    store.execute(QStringLiteral("bench"), QStringLiteral("DELETE FROM FileOut"));
    if (auto f = store.execute(QStringLiteral("bench"), fillStatement(params.backend, rows)); !must(f.ok(), f.error()))
        return false;
    store.execute(QStringLiteral("bench"), QStringLiteral("ANALYZE FileOut"));

    bool ok = true;
    out.schedulerPick = medianMicros([&] { ok &= store.FilesReadyToSend(QStringLiteral("%"), 1).ok(); });
    out.receiverPage = medianMicros([&] { ok &= store.FilesReadyToSend(QStringLiteral("R3"), 100).ok(); });
    out.urgent = medianMicros([&] { ok &= store.FindUrgentReceiverID(kUrgentPriorityLimit).ok(); });
    return must(ok, QStringLiteral("a query failed"));
}

bool runBackend(const QString &label, const std::function<ConnectionParams(int)> &paramsFor)
{
    Figures small, large;
    if (!measure(paramsFor(kSmall), kSmall, small) || !measure(paramsFor(kLarge), kLarge, large))
        return false;
    std::printf("\n%s (median of %d calls, microseconds)\n", qPrintable(label), kRounds);
    std::printf("%-44s %10s %10s %8s\n", "query", "1,000", "200,000", "ratio");
    bool allUnder = true;
    auto row = [&](const char *name, double a, double b) {
        const double ratio = b / a;
        allUnder &= ratio < 3.0;
        std::printf("%-44s %10.1f %10.1f %8.2f\n", name, a, b, ratio);
    };
    row("waiting view, first row (scheduler's pick)", small.schedulerPick, large.schedulerPick);
    row("waiting view, one receiver, first 100 rows", small.receiverPage, large.receiverPage);
    row("urgent item (FindUrgentReceiverID)", small.urgent, large.urgent);
    std::printf("all ratios under 3: %s\n", allUnder ? "yes" : "NO");
    return allUnder;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    bool ok = runBackend(QStringLiteral("SQLite"), [&](int rows) {
        ConnectionParams p;
        p.sqlitePath = QDir(dir.path()).filePath(QStringLiteral("bench-%1.sqlite").arg(rows));
        return p;
    });

    const QString pg = qEnvironmentVariable("DATACOURIER_TEST_PG");
    if (!pg.isEmpty()) {
        const ConnectionParams server = ConnectionParams::postgresFromKeyValues(pg);
        auto admin = Store::open(server);
        if (admin.ok()) {
            for (int rows : {kSmall, kLarge}) {
                (*admin)->execute(QStringLiteral("bench"), QStringLiteral("DROP DATABASE IF EXISTS dc_bench_%1 WITH (FORCE)").arg(rows));
                (*admin)->execute(QStringLiteral("bench"), QStringLiteral("CREATE DATABASE dc_bench_%1").arg(rows));
            }
            ok &= runBackend(QStringLiteral("PostgreSQL"), [&](int rows) {
                ConnectionParams p = server;
                p.databaseName = QStringLiteral("dc_bench_%1").arg(rows);
                return p;
            });
            for (int rows : {kSmall, kLarge})
                (*admin)->execute(QStringLiteral("bench"), QStringLiteral("DROP DATABASE IF EXISTS dc_bench_%1 WITH (FORCE)").arg(rows));
        } else {
            std::fprintf(stderr, "queue_bench: PostgreSQL skipped: %s\n", qPrintable(admin.error()));
        }
    }
    return ok ? 0 : 1;
}
