// Throughput of the data phase of one 100 MB item between two hosts on
// loopback, next to the bound a lock-step exchange of 1024-byte messages
// reaches on the same machine in the same run; and the peak memory of both
// hosts. The receiver is a real `datacourier run` process; the sender runs
// in this process (its peak memory is this process's).
//
// The ratio depends on whether the two sides share a CPU (every chunk then
// costs two switches between them), so the measurement runs twice, as
// `taskset` would place it: every process of it on one CPU, and on two.
// The worse ratio is the one checked.
//   build/bench/transfer_bench [size-in-MB]
#include "app/pathcorrections.h"
#include "app/startup.h"
#include "app/transferservices.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

#include <sched.h>

using namespace dc;

namespace {

constexpr int kChunk = 1024;

qint64 peakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The reference: one side sends 1024 bytes and waits for an 11-byte
// acknowledgement, `rounds` times, over loopback; bytes per second.
double lockStepBound(int rounds)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    std::thread echo([port, rounds] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        s.waitForConnected();
        QByteArray pending;
        for (int i = 0; i < rounds; ++i) {
            while (pending.size() < kChunk && s.waitForReadyRead(5000))
                pending += s.readAll();
            pending.remove(0, kChunk);
            s.write("DCDCHR0000,");
            s.waitForBytesWritten();
        }
    });
    server.waitForNewConnection(5000);
    QTcpSocket *peer = server.nextPendingConnection();
    const QByteArray chunk(kChunk, 'x');
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        peer->write(chunk);
        peer->waitForBytesWritten();
        QByteArray ack;
        while (ack.size() < 11 && peer->waitForReadyRead(5000))
            ack += peer->readAll();
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    echo.join();
    return double(rounds) * kChunk / seconds;
}

int run(const QString &exe, const QStringList &args)
{
    QProcess p;
    p.start(exe, args);
    p.waitForFinished(120000);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s\n", p.readAllStandardError().constData());
    return p.exitCode();
}

// One measurement, on the CPUs this process was given; prints one line
// "RESULT ratio MB/s bound-MB/s sender-peak-KiB receiver-peak-KiB sent".
int measure(QCoreApplication &app, qint64 megabytes)
{
    const QString exe = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../apps/datacourier/datacourier"));
    QTemporaryDir dir;
    const QString hq = QDir(dir.path()).filePath(QStringLiteral("hq"));
    const QString branch = QDir(dir.path()).filePath(QStringLiteral("branch"));
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const QString port = QString::number(probe.serverPort());
    probe.close();

    if (run(exe, {QStringLiteral("--home"), hq, QStringLiteral("init"), QStringLiteral("--host-id"), QStringLiteral("HQ"),
                  QStringLiteral("--host-name"), QStringLiteral("HQ"), QStringLiteral("--port"), QStringLiteral("1"),
                  QStringLiteral("--ip"), QStringLiteral("127.0.0.1")}) != 0
        || run(exe, {QStringLiteral("--home"), hq, QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B"),
                     QStringLiteral("B"), QStringLiteral("127.0.0.1"), port}) != 0
        || run(exe, {QStringLiteral("--home"), branch, QStringLiteral("init"), QStringLiteral("--host-id"), QStringLiteral("B"),
                     QStringLiteral("--host-name"), QStringLiteral("B"), QStringLiteral("--port"), port,
                     QStringLiteral("--ip"), QStringLiteral("127.0.0.1")}) != 0
        || run(exe, {QStringLiteral("--home"), branch, QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("HQ"),
                     QStringLiteral("HQ"), QStringLiteral("127.0.0.1"), QStringLiteral("1")}) != 0)
        return 1;

    // The item: random bytes (an archive of them is as large as they are).
    const QString source = QDir(hq).filePath(QStringLiteral("big.bin"));
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < megabytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    if (run(exe, {QStringLiteral("--home"), hq, QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"),
                  QStringLiteral("B"), QStringLiteral("--file"), source}) != 0)
        return 1;

    QProcess receiver;
    receiver.start(exe, {QStringLiteral("--home"), branch, QStringLiteral("run"), QStringLiteral("--headless"),
                         QStringLiteral("--no-maintenance")});
    receiver.waitForStarted();
    QByteArray started;
    while (!started.contains("started:") && receiver.waitForReadyRead(10000))
        started += receiver.readAllStandardError();

    auto prepared = prepareStart(hq, false);
    if (!prepared || !openDatabaseAndLoadSettings(**prepared))
        return 1;
    std::shared_ptr<StartupContext> ctx = *prepared;
    applyPathCorrections(ctx->settings, ctx->home.root());
    TransferServices services(*ctx);
    QElapsedTimer timer;
    qint64 firstChunkNs = -1, doneNs = -1;
    qint64 bytes = 0;
    QObject::connect(&services.session(), &SendingSession::statusChanged, [&](const QString &text) {
        if (firstChunkNs < 0 && text.startsWith(QLatin1String("Transfering...")))
            firstChunkNs = timer.nsecsElapsed();
    });
    bool sent = false;
    QObject::connect(&services.session(), &SendingSession::sendFinished, [&](bool ok) {
        doneNs = timer.nsecsElapsed();
        sent = ok;
    });
    QObject::connect(&services.sender(), &ItemSender::finished, &app, &QCoreApplication::quit);
    auto item = services.currentWaitingItem(QStringLiteral("B"));
    if (!item || !item->has_value())
        return 1;
    timer.start();
    services.sender().StartTransferFiles(*item);
    QCoreApplication::exec();
    bytes = QFile(QDir(branch).filePath(QStringLiteral("DataTransfer/big.bin"))).size();

    const qint64 receiverPeak = peakKiB(receiver.processId());
    const qint64 senderPeak = peakKiB(QCoreApplication::applicationPid());
    receiver.terminate();
    receiver.waitForFinished();

    const double seconds = (doneNs - firstChunkNs) / 1e9;
    const double throughput = bytes / seconds;
    const double bound = lockStepBound(20000);
    std::printf("RESULT %.4f %.3f %.3f %lld %lld %d\n", throughput / bound, throughput / 1e6, bound / 1e6, senderPeak,
                receiverPeak, sent && bytes == megabytes * (1 << 20) ? 1 : 0);
    return 0;
}

bool pinTo(int cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0; c < cpus; ++c)
        CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Child: `transfer_bench --cpus N MB`, pinned before any thread or
    // process of the measurement exists, so all of them inherit it.
    if (argc == 4 && QByteArray(argv[1]) == "--cpus") {
        if (!pinTo(QByteArray(argv[2]).toInt()))
            return 1;
        QCoreApplication app(argc, argv);
        return measure(app, QByteArray(argv[3]).toLongLong());
    }
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const int available = std::thread::hardware_concurrency();
    struct Placement {
        const char *what;
        int cpus;
        double ratio = 0, rate = 0, bound = 0;
        qint64 senderPeak = 0, receiverPeak = 0;
        bool sent = false;
    };
    QList<Placement> placements{{"both on one CPU", 1}};
    if (available >= 2)
        placements.append({"on two CPUs", 2});
    else
        std::printf("only one CPU here: the two-CPU placement cannot be measured\n");
    bool ok = true;
    double worst = 1e9;
    for (Placement &p : placements) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--cpus"), QString::number(p.cpus), QString::number(megabytes)});
        child.waitForFinished(1800000);
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        if (f.size() != 7 || f[0] != "RESULT") {
            std::printf("%s: the measurement failed\n", p.what);
            return 1;
        }
        p.ratio = f[1].toDouble();
        p.rate = f[2].toDouble();
        p.bound = f[3].toDouble();
        p.senderPeak = f[4].toLongLong();
        p.receiverPeak = f[5].toLongLong();
        p.sent = f[6] == "1";
        worst = std::min(worst, p.ratio);
        ok &= p.sent && p.senderPeak < 100 * 1024 && p.receiverPeak < 100 * 1024;
    }
    std::printf("item: %lld MB of random bytes\n", megabytes);
    std::printf("%-18s %12s %20s %7s %13s %15s %5s\n", "placement", "data MB/s", "lock-step ref MB/s", "ratio",
                "sender peak", "receiver peak", "sent");
    for (const Placement &p : placements)
        std::printf("%-18s %12.2f %20.2f %7.2f %10.1f MB %12.1f MB %5s\n", p.what, p.rate, p.bound, p.ratio,
                    p.senderPeak / 1024.0, p.receiverPeak / 1024.0, p.sent ? "yes" : "NO");
    std::printf("worse ratio: %.2f (must be at least 0.7); peak memory of each host under 100 MB: %s\n", worst,
                ok ? "yes" : "NO");
    return ok && worst >= 0.7 ? 0 : 1;
}
