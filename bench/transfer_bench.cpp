// Throughput of the data phase of one 100 MB item between two hosts on
// loopback, next to the bound a lock-step exchange of 1024-byte messages
// between two processes reaches on the same machine in the same run; and the peak memory of both
// hosts. The receiver is a real `datacourier run` process; the sender runs
// in this process (its peak memory is this process's).
//
// The ratio depends on whether the two sides share a CPU (every chunk then
// costs two switches between them), so the measurement runs twice, as
// `taskset` would place it: every process of it on one CPU, and on two.
// The worse ratio is the one checked.
//
// The item goes twice in each run: in the old conversation in clear (the
// sender's identity set aside) and inside TLS, and the cost of TLS on the
// data phase is printed next to it (at most 15 % is the target).
//   build/bench/transfer_bench [size-in-MB]
#include "app/pathcorrections.h"
#include "app/startup.h"
#include "app/transferservices.h"
#include "peakmemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace dc;

namespace {

constexpr int kChunk = 1024;

// For comparison (not checked): the same exchange between two processes
// with plain blocking calls, the most any lock-step exchange reaches here.
bool readExactly(int fd, char *buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

double plainLockStep(int rounds)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    const pid_t child = ::fork();
    if (child == 0) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(1);
        char chunk[kChunk];
        for (int i = 0; i < rounds; ++i)
            if (!readExactly(s, chunk, kChunk) || ::write(s, "DCDCHR0000,", 11) != 11)
                ::_exit(1);
        ::_exit(0);
    }
    const int peer = ::accept(listener, nullptr, nullptr);
    char chunk[kChunk] = {};
    char ack[11];
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        if (::write(peer, chunk, kChunk) != kChunk || !readExactly(peer, ack, sizeof ack))
            break;
    const double seconds = timer.nsecsElapsed() / 1e9;
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(peer);
    ::close(listener);
    return double(rounds) * kChunk / seconds;
}

// The two ends of a lock-step exchange through Qt's sockets: one sends
// 1024 bytes and waits for an 11-byte acknowledgement, `rounds` times.
void echoChunks(QTcpSocket &s, int rounds)
{
    QByteArray pending;
    for (int i = 0; i < rounds; ++i) {
        while (pending.size() < kChunk && s.waitForReadyRead(5000))
            pending += s.readAll();
        pending.remove(0, kChunk);
        s.write("DCDCHR0000,");
        s.waitForBytesWritten();
    }
}

// Bytes per second.
double sendChunks(QTcpSocket &peer, int rounds)
{
    const QByteArray chunk(kChunk, 'x');
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        peer.write(chunk);
        peer.waitForBytesWritten();
        QByteArray ack;
        while (ack.size() < 11 && peer.waitForReadyRead(5000))
            ack += peer.readAll();
    }
    return double(rounds) * kChunk / (timer.nsecsElapsed() / 1e9);
}

// The exchange between two threads of this process. Shown for comparison:
// on one CPU two threads switch faster than any two processes (two hosts)
// can.
double qtLockStep(int rounds)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    std::thread echo([port, rounds] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        s.waitForConnected();
        echoChunks(s, rounds);
    });
    server.waitForNewConnection(5000);
    const double rate = sendChunks(*server.nextPendingConnection(), rounds);
    echo.join();
    return rate;
}

// The reference the ratio is checked against: the same exchange between
// two processes, as two hosts are; the echoing side is this program started
// again with --qt-echo.
double qtLockStepTwoProcesses(int rounds)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QProcess echo;
    echo.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--qt-echo"), QString::number(server.serverPort()), QString::number(rounds)});
    server.waitForNewConnection(5000);
    const double rate = sendChunks(*server.nextPendingConnection(), rounds);
    echo.waitForFinished();
    return rate;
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
    // Once in clear, once inside TLS.
    for (int copy = 0; copy < 2; ++copy)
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
    const SecureIdentity identity = services.context().identity;
    if (!identity.valid())
        return 1;
    QElapsedTimer timer;
    qint64 firstChunkNs = -1, lastChunkNs = -1, doneNs = -1;
    qint64 bytes = 0;
    QObject::connect(&services.session(), &SendingSession::statusChanged, [&](const QString &text) {
        if (firstChunkNs < 0 && text.startsWith(QLatin1String("Transfering...")))
            firstChunkNs = timer.nsecsElapsed();
    });
    // The last chunk acknowledged: the sender shows the end of sending.
    QObject::connect(&services.session(), &SendingSession::progressChanged, [&](const TransferProgress &progress) {
        if (firstChunkNs >= 0 && lastChunkNs < 0 && progress.phase == TransferProgress::AwaitingAnswer)
            lastChunkNs = timer.nsecsElapsed();
    });
    bool sent = false;
    QObject::connect(&services.session(), &SendingSession::sendFinished, [&](bool ok) {
        doneNs = timer.nsecsElapsed();
        sent = ok;
    });
    QObject::connect(&services.sender(), &ItemSender::finished, &app, &QCoreApplication::quit);
    const QString received = QDir(branch).filePath(QStringLiteral("DataTransfer/big.bin"));
    // One send of the waiting item: its data rate, or -1.
    // The old conversation in both: between new hosts the data would
    // otherwise stream (bench/stream_bench measures that).
    services.context().streaming = false;
    auto sendOnce = [&](bool secure, double &itemRate) -> double {
        services.context().identity = secure ? identity : SecureIdentity{};
        firstChunkNs = lastChunkNs = doneNs = -1;
        sent = false;
        QFile::remove(received);
        auto item = services.currentWaitingItem(QStringLiteral("B"));
        if (!item || !item->has_value())
            return -1;
        timer.start();
        services.sender().StartTransferFiles(*item);
        QCoreApplication::exec();
        bytes = QFile(received).size();
        if (!sent || bytes != megabytes * (1 << 20) || services.session().isSecure() != secure)
            return -1;
        itemRate = bytes / ((doneNs - firstChunkNs) / 1e9);
        return bytes / ((lastChunkNs - firstChunkNs) / 1e9);
    };
    double itemRate = 0, tlsItemRate = 0;
    const double dataRate = sendOnce(false, itemRate);
    // The legacy contact is remembered; the second item offers TLS again.
    ctx->store->setHostProtocol(QStringLiteral("B"), QString());
    const double tlsRate = sendOnce(true, tlsItemRate);
    sent = dataRate > 0 && tlsRate > 0;

    const qint64 receiverPeak = peakKiB(receiver.processId());
    const qint64 senderPeak = peakKiB(QCoreApplication::applicationPid());
    receiver.terminate();
    receiver.waitForFinished();

    // The lock-step exchange of chunks (first chunk to the last one's
    // acknowledgement) is what the reference measures; the whole item also
    // waits for the receiver to check and unpack it.
    std::vector<double> bounds;
    for (int i = 0; i < 3; ++i)
        bounds.push_back(qtLockStepTwoProcesses(20000));
    std::sort(bounds.begin(), bounds.end());
    const double bound = bounds[1];
    const double threads = qtLockStep(20000);
    const double plain = plainLockStep(20000);
    std::printf("RESULT %.4f %.3f %.3f %lld %lld %d %.3f %.3f %.3f %.3f\n", dataRate / bound, dataRate / 1e6, bound / 1e6,
                senderPeak, receiverPeak, sent ? 1 : 0, plain / 1e6, itemRate / 1e6, threads / 1e6, tlsRate / 1e6);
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
    // The echoing end of the reference exchange.
    if (argc == 4 && QByteArray(argv[1]) == "--qt-echo") {
        QCoreApplication app(argc, argv);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(QByteArray(argv[2]).toInt()));
        s.waitForConnected();
        echoChunks(s, QByteArray(argv[3]).toInt());
        return 0;
    }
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
        double ratio = 0, rate = 0, bound = 0, plain = 0, item = 0, threads = 0, tls = 0;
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
    // Three runs of each placement, the one with the median ratio shown:
    // the machine is shared, and one run can be slowed by something else.
    constexpr int kRuns = 3;
    for (Placement &p : placements) {
        QList<Placement> runs;
        for (int run = 0; run < kRuns; ++run) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--cpus"), QString::number(p.cpus), QString::number(megabytes)});
            child.waitForFinished(1800000);
            const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split('\n').last().split(' ');
            if (f.size() != 11 || f[0] != "RESULT") {
                std::printf("%s: the measurement failed\n", p.what);
                return 1;
            }
            Placement r = p;
            r.ratio = f[1].toDouble();
            r.rate = f[2].toDouble();
            r.bound = f[3].toDouble();
            r.senderPeak = f[4].toLongLong();
            r.receiverPeak = f[5].toLongLong();
            r.sent = f[6] == "1";
            r.plain = f[7].toDouble();
            r.item = f[8].toDouble();
            r.threads = f[9].toDouble();
            r.tls = f[10].toDouble();
            ok &= r.sent && r.senderPeak < 100 * 1024 && r.receiverPeak < 100 * 1024;
            runs << r;
        }
        std::sort(runs.begin(), runs.end(), [](const Placement &a, const Placement &b) { return a.ratio < b.ratio; });
        std::printf("%s: ratios of the runs %.2f %.2f %.2f\n", p.what, runs[0].ratio, runs[1].ratio, runs[2].ratio);
        p = runs[kRuns / 2];
        worst = std::min(worst, p.ratio);
    }
    std::printf("item: %lld MB of random bytes\n", megabytes);
    std::printf("%-16s %9s %15s %6s %19s %19s %9s %11s %13s %4s\n", "placement", "data MB/s", "reference MB/s",
                "ratio", "Qt, 2 threads", "plain C, 2 procs", "item MB/s", "sender peak", "receiver peak", "sent");
    for (const Placement &p : placements)
        std::printf("%-16s %9.2f %15.2f %6.2f %12.2f (%.2f) %12.2f (%.2f) %9.2f %8.1f MB %10.1f MB %4s\n", p.what, p.rate,
                    p.bound, p.ratio, p.threads, p.rate / p.threads, p.plain, p.rate / p.plain, p.item,
                    p.senderPeak / 1024.0, p.receiverPeak / 1024.0, p.sent ? "yes" : "NO");
    std::printf("data MB/s: first chunk to the last chunk's acknowledgement; item MB/s: to the final answer, after the\n"
                "receiver has checked and unpacked the item. The reference is the same lock-step exchange through Qt's\n"
                "sockets between two processes; the ratio is data MB/s over it. For comparison, the exchange between two\n"
                "threads of one process and between two plain C processes, with data MB/s over each in brackets.\n");
    double worstTlsCost = 0;
    for (const Placement &p : placements) {
        const double cost = 1.0 - p.tls / p.rate;
        worstTlsCost = std::max(worstTlsCost, cost);
        std::printf("%-16s data phase in clear %.2f MB/s, inside TLS %.2f MB/s: TLS costs %.1f %%\n", p.what, p.rate,
                    p.tls, cost * 100);
    }
    std::printf("worse ratio: %.2f (must be at least 0.7); peak memory of each host under 100 MB: %s; "
                "TLS costs at most %.1f %% (must be at most 15 %%)\n",
                worst, ok ? "yes" : "NO", worstTlsCost * 100);
    return ok && worst >= 0.7 && worstTlsCost <= 0.15 ? 0 : 1;
}
