// The streaming transfer between two new hosts, each figure next to a
// reference measured in the same run:
//  1. a 100 MB item of random bytes on loopback: its data phase and the
//     whole item (from the start of the send to the receiver's answer,
//     packing included) against a TLS 1.3 stream of as many bytes between
//     two plain sockets of two processes;
//  2. a 10 MB item through the delay proxy (50 ms round trip, 10 MB/s)
//     against a plain TCP stream through the same proxy, and against the
//     old lock-step conversation on the same link;
//  3. 1,000 items of 1 KB on one connection against the old conversation
//     at the default settings (one item per tick and connection; measured
//     on a sample of items, the scheduler's tick added per item).
// The receiver is a real `datacourier run` process; the sender runs here.
//   build/bench/stream_bench [MB [loopback]]   (100 by default; "loopback": the first figures only)
//   build/bench/stream_bench 1024 big        (memory, disk, urgent command and resume with a 1 GB item)
#include "app/pathcorrections.h"
#include "app/startup.h"
#include "app/transferservices.h"
#include "db/codes.h"
#include "db/store.h"
#include "outgoing/queueregistration.h"
#include "peakmemory.h"
#include "transfer/securechannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <unistd.h>
#include <vector>

using namespace dc;

namespace {

QString exe()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../apps/datacourier/datacourier"));
}

int run(const QStringList &args)
{
    QProcess p;
    p.start(exe(), args);
    p.waitForFinished(120000);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "%s\n", p.readAllStandardError().constData());
    return p.exitCode();
}

// CPU seconds (user and system) a process of this computer has used so far.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (f.value(11).toLongLong() + f.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The CPU the last reference stream took, both ends together.
double g_referenceCpu = 0;

// Runs the event loop until `done` or `ms` have passed.
template <typename F>
bool waitUntil(F done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::usleep(200);
    }
    return done();
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void writeRandom(const QString &path, qint64 bytes)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = bytes; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
}

// The reference streams: `bytes` from this process to a child that reads
// them all and answers one byte. TLS uses the host's own key on both ends,
// with the same configuration the hosts use (peers not checked here).
QSslConfiguration tlsConfiguration(const QString &home)
{
    auto identity = SecureIdentity::load(QDir(home).filePath(QStringLiteral("HostIdentity.key")),
                                         QDir(home).filePath(QStringLiteral("HostIdentity.crt")));
    QSslConfiguration c = identity ? secure::configuration(*identity) : QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    return c;
}

// Hands over the accepted descriptor instead of a socket of its own.
class DescriptorServer : public QTcpServer {
public:
    qintptr accepted = -1;

protected:
    void incomingConnection(qintptr descriptor) override { accepted = descriptor; }
};

int sink(bool tls, quint16 port, qint64 bytes, const QString &home)
{
    DescriptorServer server;
    server.listen(QHostAddress::LocalHost, port);
    std::printf("LISTENING\n");
    std::fflush(stdout);
    server.waitForNewConnection(30000);
    if (server.accepted < 0)
        return 1;
    QSslSocket socket;
    socket.setSocketDescriptor(server.accepted);
    QTcpSocket *s = &socket;
    if (tls) {
        socket.setSslConfiguration(tlsConfiguration(home));
        socket.startServerEncryption();
        if (!socket.waitForEncrypted(30000))
            return 1;
    }
    qint64 got = 0;
    while (got < bytes && (s->bytesAvailable() > 0 || s->waitForReadyRead(30000)))
        got += s->readAll().size();
    s->write("!");
    s->waitForBytesWritten(5000);
    s->waitForDisconnected(5000);
    return got == bytes ? 0 : 1;
}

// Bytes per second of one reference stream to `port` (a proxy or the sink).
double referenceStream(bool tls, quint16 sinkPort, quint16 connectPort, qint64 bytes, const QString &home)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--sink"), tls ? QStringLiteral("tls") : QStringLiteral("plain"),
                 QString::number(sinkPort), QString::number(bytes), home});
    const double ownCpu = cpuSeconds(QCoreApplication::applicationPid());
    double childCpu = 0;
    child.waitForReadyRead(10000);
    QSslSocket s;
    if (tls)
        s.setSslConfiguration(tlsConfiguration(home));
    QElapsedTimer timer;
    timer.start();
    if (tls) {
        s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), connectPort);
        s.ignoreSslErrors();
        if (!s.waitForEncrypted(30000))
            return -1;
    } else {
        s.connectToHost(QHostAddress::LocalHost, connectPort);
        if (!s.waitForConnected(30000))
            return -1;
    }
    const QByteArray block(64 * 1024, 'x');
    for (qint64 sent = 0; sent < bytes; sent += block.size()) {
        s.write(block.constData(), std::min<qint64>(block.size(), bytes - sent));
        while (s.bytesToWrite() + s.encryptedBytesToWrite() > 1024 * 1024)
            s.waitForBytesWritten(30000);
    }
    while (s.bytesAvailable() == 0 && s.waitForReadyRead(60000)) {
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    childCpu = cpuSeconds(child.processId());
    g_referenceCpu = cpuSeconds(QCoreApplication::applicationPid()) - ownCpu + childCpu;
    s.disconnectFromHost();
    child.waitForFinished(30000);
    return bytes / seconds;
}

struct Bench {
    QTemporaryDir dir;
    QString hq, branch;
    quint16 branchPort = 0;
    QProcess receiver;
    std::shared_ptr<StartupContext> ctx;
    std::unique_ptr<TransferServices> services;
    SecureIdentity identity;

    bool setUp()
    {
        hq = QDir(dir.path()).filePath(QStringLiteral("hq"));
        branch = QDir(dir.path()).filePath(QStringLiteral("branch"));
        branchPort = freePort();
        const QString port = QString::number(branchPort);
        if (run({QStringLiteral("--home"), hq, QStringLiteral("init"), QStringLiteral("--host-id"), QStringLiteral("HQ"),
                 QStringLiteral("--host-name"), QStringLiteral("HQ"), QStringLiteral("--port"), QStringLiteral("1"),
                 QStringLiteral("--ip"), QStringLiteral("127.0.0.1")})
                != 0
            || pointAt(branchPort) != 0
            || run({QStringLiteral("--home"), branch, QStringLiteral("init"), QStringLiteral("--host-id"),
                    QStringLiteral("B"), QStringLiteral("--host-name"), QStringLiteral("B"), QStringLiteral("--port"),
                    port, QStringLiteral("--ip"), QStringLiteral("127.0.0.1")})
                != 0
            || run({QStringLiteral("--home"), branch, QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("HQ"),
                    QStringLiteral("HQ"), QStringLiteral("127.0.0.1"), QStringLiteral("1")})
                != 0)
            return false;
        startReceiver();
        auto prepared = prepareStart(hq, false);
        if (!prepared || !openDatabaseAndLoadSettings(**prepared))
            return false;
        ctx = *prepared;
        applyPathCorrections(ctx->settings, ctx->home.root());
        services = std::make_unique<TransferServices>(*ctx);
        identity = services->context().identity;
        return identity.valid();
    }
    void startReceiver()
    {
        receiver.setProcessChannelMode(QProcess::SeparateChannels);
        receiver.start(exe(), {QStringLiteral("--home"), branch, QStringLiteral("run"), QStringLiteral("--headless"),
                               QStringLiteral("--no-maintenance")});
        QByteArray started;
        while (!started.contains("started:") && receiver.waitForReadyRead(10000))
            started += receiver.readAllStandardError();
        // Its screen lines are not read any more: they must not fill a pipe.
        receiver.setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(&receiver, &QProcess::readyReadStandardError, [this] { receiver.readAllStandardError(); });
    }
    int pointAt(quint16 port)
    {
        return run({QStringLiteral("--home"), hq, QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("B"),
                    QStringLiteral("B"), QStringLiteral("127.0.0.1"), QString::number(port)});
    }
    qint64 queueFile(const QString &path)
    {
        NewFileOut item;
        item.DataType = DataType::Data;
        item.Status = OutStatus::ReadyToSend;
        item.FileName = QFileInfo(path).fileName();
        item.LocalPath = QFileInfo(path).absolutePath();
        item.FileSize = QFileInfo(path).size();
        item.SendTime = QDateTime::currentDateTime().addSecs(-1);
        item.ReceiverID = QStringLiteral("B");
        item.RemotePath = QStringLiteral(".");
        item.Desc = item.FileName;
        auto id = ctx->store->RegisterFileToSend(item);
        return id ? *id : -1;
    }

    struct Timing {
        double dataSeconds = -1, wholeSeconds = -1;
        double answerSeconds = -1; // first data byte to the receiver's answer
        int items = 0;
        bool ok = false;
    };
    // Sends what waits for B (one item, or all of them on one connection)
    // in clear or inside TLS.
    Timing send(bool secure, bool followOn)
    {
        services->context().identity = secure ? identity : SecureIdentity{};
        ctx->store->setHostProtocol(QStringLiteral("B"), QString());
        Timing t;
        QElapsedTimer timer;
        qint64 dataStart = -1, dataEnd = -1;
        auto progress = QObject::connect(&services->session(), &SendingSession::progressChanged,
                                         [&](const TransferProgress &p) {
                                             if (p.phase == TransferProgress::Sending && dataStart < 0)
                                                 dataStart = timer.nsecsElapsed();
                                             if (p.phase == TransferProgress::AwaitingAnswer && dataEnd < 0)
                                                 dataEnd = timer.nsecsElapsed();
                                         });
        bool done = false;
        QEventLoop loop;
        auto item = QObject::connect(&services->sender(), &ItemSender::itemFinished, [&](const TransferOutcome &o) {
            t.items += o.kind == TransferOutcome::Sent;
        });
        // The sender's last answer, not the pause the item sender takes
        // after a connection.
        qint64 answered = -1;
        auto answer = QObject::connect(&services->session(), &SendingSession::sendFinished,
                                       [&](bool) { answered = timer.nsecsElapsed(); });
        auto finished = QObject::connect(&services->sender(), &ItemSender::finished, [&](const TransferOutcome &o) {
            t.items += o.kind == TransferOutcome::Sent;
            done = true;
            loop.quit();
        });
        auto row = services->currentWaitingItem(QStringLiteral("B"));
        timer.start();
        if (row && row->has_value()) {
            services->sender().StartTransferFiles(*row, followOn ? ItemSender::Follow::WhileItemsWait
                                                                 : ItemSender::Follow::OneItem);
            if (!done)
                loop.exec();
        }
        QObject::disconnect(progress);
        QObject::disconnect(item);
        QObject::disconnect(finished);
        QObject::disconnect(answer);
        t.wholeSeconds = answered / 1e9;
        if (dataStart >= 0 && dataEnd > dataStart)
            t.dataSeconds = (dataEnd - dataStart) / 1e9;
        if (dataStart >= 0 && answered > dataStart)
            t.answerSeconds = (answered - dataStart) / 1e9;
        t.ok = done && t.items > 0 && services->session().isSecure() == secure;
        return t;
    }
};

void line(const char *what, double figure, double reference, const char *unit, double target, bool higherIsBetter = true)
{
    const double ratio = reference > 0 ? figure / reference : 0;
    const bool met = higherIsBetter ? ratio >= target : ratio <= target;
    std::printf("%-44s %10.2f %s  reference %10.2f %s  ratio %7.4g  (target %s %.4g: %s)\n", what, figure, unit,
                reference, unit, ratio, higherIsBetter ? ">=" : "<=", target, met ? "met" : "NOT MET");
}

// The receiver's temporary file of the item being received: its size.
qint64 receivedSoFar(const Bench &b)
{
    const QDir temp(QDir(b.branch).filePath(QStringLiteral("temp")));
    for (const QFileInfo &f : temp.entryInfoList({QStringLiteral("FILEID*")}, QDir::Files))
        if (!f.fileName().endsWith(QLatin1String(".part")))
            return f.size();
    return 0;
}

// `stream_bench MB big`: one item of MB megabytes (1024 for the gigabyte):
// the peak memory of both hosts and the disk used beyond the source and the
// destination; an urgent command queued two seconds into it; then a second
// item of a fifth of the size whose receiver is killed at about 90 % and
// started again, and how much is sent again.
int bigItem(Bench &b, qint64 megabytes)
{
    const QString out = QDir(b.dir.path()).filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    const QString path = QDir(out).filePath(QStringLiteral("gigabyte.bin"));
    const qint64 size = megabytes * 1024 * 1024;
    writeRandom(path, size);
    b.queueFile(path);
    const qint64 freeBefore = QStorageInfo(b.dir.path()).bytesAvailable();
    qint64 leastFree = freeBefore;
    qint64 urgentId = 0;
    QElapsedTimer sinceUrgent;
    double urgentSeconds = -1;
    QTimer watch;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        leastFree = std::min(leastFree, QStorageInfo(b.dir.path()).bytesAvailable());
        if (urgentId == 0 && clock.elapsed() > 2000) {
            auto id = QueueCommand(*b.ctx->store, QStringLiteral("URGENT_NOTICE"), QStringLiteral("B"),
                                   QStringLiteral("urgent"), 2, QDateTime::currentDateTime().addSecs(-1));
            urgentId = id ? *id : -1;
            sinceUrgent.start();
        }
        if (urgentId > 0 && urgentSeconds < 0) {
            auto row = b.ctx->store->FileOut(urgentId);
            if (row && row->has_value() && (*row)->Status == OutStatus::SentSuccessfully)
                urgentSeconds = sinceUrgent.elapsed() / 1e3;
        }
    });
    watch.start(20);
    const auto t = b.send(true, true);
    watch.stop();
    const qint64 extra = freeBefore - leastFree - size; // beyond the destination
    const qint64 senderPeak = peakKiB(QCoreApplication::applicationPid());
    const qint64 receiverPeak = peakKiB(b.receiver.processId());

    // Resume: a fifth of the size, the receiver killed at about 90 %.
    const qint64 resumeSize = size / 5;
    const QString resumePath = QDir(out).filePath(QStringLiteral("resume.bin"));
    writeRandom(resumePath, resumeSize);
    b.queueFile(resumePath);
    QTimer killer;
    bool killed = false;
    qint64 atKill = 0;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        if (!killed && (atKill = receivedSoFar(b)) > resumeSize * 9 / 10) {
            killed = true;
            b.receiver.kill();
        }
    });
    killer.start(5);
    b.send(true, false);
    killer.stop();
    b.receiver.waitForFinished();
    b.startReceiver();
    const auto resumed = b.send(true, false);
    QFile log(QDir(b.hq).filePath(QStringLiteral("temp/resume.bin.log")));
    log.open(QIODevice::ReadOnly);
    const QByteArray text = log.readAll();
    const qsizetype at = text.indexOf("The receiver holds ");
    const qint64 held = at < 0 ? 0 : text.mid(at + 19).split(' ').first().toLongLong();
    b.receiver.terminate();
    b.receiver.waitForFinished();

    std::printf("item: %lld MB of random bytes on loopback, sent %s in %.1f s\n", megabytes, t.items > 0 ? "yes" : "NO",
                t.wholeSeconds);
    line("peak memory of the sender (MB)", senderPeak / 1024.0, 64, "MB", 1.0, false);
    line("peak memory of the receiver (MB)", receiverPeak / 1024.0, 64, "MB", 1.0, false);
    line("disk beyond source and destination (MB)", extra / 1048576.0, size / 1048576.0, "MB", 1.0, false);
    std::printf("  reference: 64 MB of memory per host; one staging copy of the item on the disk\n");
    std::printf("urgent command queued 2 s into the item: arrived after %.2f s (target within 5 s: %s)\n", urgentSeconds,
                urgentSeconds >= 0 && urgentSeconds <= 5 ? "met" : "NOT MET");
    // Sent twice: what had arrived when the receiver died but was not yet
    // confirmed on its disk.
    const qint64 resent = atKill - held;
    const qint64 interval = b.services->context().timing.checkpointBytes;
    std::printf("resume: %lld MB item, receiver killed with %.1f MB received; it held %.1f MB after its restart, so "
                "%.1f MB were sent again (one checkpoint interval: %.1f MB: %s); delivered: %s\n",
                resumeSize >> 20, atKill / 1048576.0, held / 1048576.0, resent / 1048576.0, interval / 1048576.0,
                killed && resent <= interval ? "met" : "NOT MET", resumed.items > 0 ? "yes" : "NO");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && QByteArray(argv[1]) == "--sink") {
        QCoreApplication app(argc, argv);
        return sink(QByteArray(argv[2]) == "tls", quint16(QByteArray(argv[3]).toInt()), QByteArray(argv[4]).toLongLong(),
                    QString::fromLocal8Bit(argv[5]));
    }
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    Bench b;
    if (!b.setUp()) {
        std::printf("set-up failed\n");
        return 1;
    }
    const QString out = QDir(b.dir.path()).filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    if (argc > 2 && QByteArray(argv[2]) == "big")
        return bigItem(b, megabytes);
    // `stream_bench MB loopback`: only the large item on loopback.
    const bool all = !(argc > 2 && QByteArray(argv[2]) == "loopback");
    constexpr int kSample = 10, kSmallItems = 1000;
    const int tick = std::max(1, b.ctx->settings.TransferInvervalInSecond);
    double legacyPerItem = 0, legacyThousand = 0, legacyLinkRate = 0, fastLinkRate = 0, plainLinkRate = 0;
    if (all) {
        // 3. (old conversation first: once a key is known, clear is refused)
        // The old conversation at the default settings: a sample of items, each
        // on its own connection, plus the scheduler's tick that every item of
        // it waits for.
        for (int i = 0; i < kSample; ++i) {
            const QString path = QDir(out).filePath(QStringLiteral("old-%1.bin").arg(i));
            writeRandom(path, 1024);
            b.queueFile(path);
        }
        for (int i = 0; i < kSample; ++i) {
            const auto t = b.send(false, false);
            legacyPerItem += t.wholeSeconds / kSample;
        }
        legacyThousand = kSmallItems * (legacyPerItem + tick);

        // 2. The delay proxy: 25 ms each way, 10 MB/s.
        const quint16 proxyPort = freePort();
        QProcess proxy;
        proxy.start(QStringLiteral("python3"), {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../../shared/tools/delayproxy.py")),
                                                QString::number(proxyPort), QString::number(b.branchPort), QStringLiteral("25"),
                                                QStringLiteral("--rate"), QStringLiteral("10")});
        waitUntil([] { return false; }, 1000);
        b.pointAt(proxyPort);
        const QString oldLink = QDir(out).filePath(QStringLiteral("old-link.bin"));
        writeRandom(oldLink, 100 * 1024);
        b.queueFile(oldLink);
        const auto legacyLink = b.send(false, false);
        legacyLinkRate = 100 * 1024 / legacyLink.dataSeconds;
        const QString fastLink = QDir(out).filePath(QStringLiteral("link.bin"));
        writeRandom(fastLink, 10 * 1024 * 1024);
        b.queueFile(fastLink);
        const auto fastLinkT = b.send(true, false);
        // Through the proxy the data is handed over long before it arrives:
        // counted to the receiver's answer.
        fastLinkRate = 10 * 1024 * 1024 / fastLinkT.answerSeconds;
        const quint16 sinkPort = freePort();
        // The plain stream goes through a second proxy of the same kind to its own sink.
        QProcess proxy2;
        const quint16 proxy2Port = freePort();
        proxy2.start(QStringLiteral("python3"), {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../../shared/tools/delayproxy.py")),
                                                 QString::number(proxy2Port), QString::number(sinkPort), QStringLiteral("25"),
                                                 QStringLiteral("--rate"), QStringLiteral("10")});
        waitUntil([] { return false; }, 1000);
        plainLinkRate = referenceStream(false, sinkPort, proxy2Port, 10 * 1024 * 1024, b.hq);
        proxy.kill();
        proxy2.kill();
        b.pointAt(b.branchPort);
    }

    // 1. Loopback, one large item.
    // Three rounds of the item and of the reference, the medians shown:
    // the machine is shared, and one round can be slowed by something else.
    const QString bigPath = QDir(out).filePath(QStringLiteral("big.bin"));
    writeRandom(bigPath, megabytes * 1024 * 1024);
    const double bigBytes = double(megabytes) * 1024 * 1024;
    std::vector<double> dataRates, wholeRates, streamRates, itemCpu, referenceCpu;
    Bench::Timing big;
    for (int round = 0; round < 3; ++round) {
        b.queueFile(bigPath);
        const double cpuBefore = cpuSeconds(QCoreApplication::applicationPid()) + cpuSeconds(b.receiver.processId());
        big = b.send(true, false);
        itemCpu.push_back(cpuSeconds(QCoreApplication::applicationPid()) + cpuSeconds(b.receiver.processId()) - cpuBefore);
        dataRates.push_back(bigBytes / big.dataSeconds);
        wholeRates.push_back(bigBytes / big.wholeSeconds);
        const quint16 tlsPort = freePort();
        streamRates.push_back(referenceStream(true, tlsPort, tlsPort, qint64(bigBytes), b.hq));
        referenceCpu.push_back(g_referenceCpu);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double streamRate = median(streamRates);

    // 3. A thousand small items on one connection.
    for (int i = 0; all && i < kSmallItems; ++i) {
        const QString path = QDir(out).filePath(QStringLiteral("small-%1.bin").arg(i));
        writeRandom(path, 1024);
        b.queueFile(path);
    }
    const auto many = all ? b.send(true, true) : Bench::Timing{};

    const qint64 receiverPeak = peakKiB(b.receiver.processId());
    const qint64 senderPeak = peakKiB(QCoreApplication::applicationPid());
    b.receiver.terminate();
    b.receiver.waitForFinished();

    std::printf("item: %lld MB of random bytes on loopback; sent %s\n", megabytes, big.ok ? "yes" : "NO");
    line("data phase, loopback (MB/s)", median(dataRates) / 1e6, streamRate / 1e6, "MB/s", 0.8);
    line("whole item, loopback (MB/s)", median(wholeRates) / 1e6, streamRate / 1e6, "MB/s", 0.6);
    std::printf("  reference: a TLS 1.3 stream of as many bytes between two plain sockets of two processes;\n"
                "  medians of three rounds (data %.0f/%.0f/%.0f, reference %.0f/%.0f/%.0f MB/s)\n",
                dataRates[0] / 1e6, dataRates[1] / 1e6, dataRates[2] / 1e6, streamRates[0] / 1e6,
                streamRates[1] / 1e6, streamRates[2] / 1e6);
    std::printf("  CPU time, both hosts together: %.2f s for the whole item (SHA-256 on both sides, the file read,\n"
                "  written, put on the disk and read back) against %.2f s for the reference stream, on %u CPUs\n",
                median(itemCpu), median(referenceCpu), std::thread::hardware_concurrency());
    if (!all)
        return 0;
    line("10 MB, first byte to answer, 50 ms / 10 MB/s", fastLinkRate / 1e6, plainLinkRate / 1e6, "MB/s", 0.8);
    line("same link, against the old conversation", fastLinkRate / 1e6, legacyLinkRate / 1e6, "MB/s", 50);
    std::printf("  references: a plain TCP stream through the same kind of proxy; the old conversation (1 KB per\n"
                "  round trip) sending 100 KB on the same link\n");
    std::printf("%d of %d small items sent on one connection in %.2f s\n", many.items, kSmallItems, many.wholeSeconds);
    line("1,000 items of 1 KB (seconds, lower is better)", many.wholeSeconds, legacyThousand, "s", 1.0 / 300, false);
    std::printf("  reference: the old conversation took %.3f s per item on its own connection (measured on %d items),\n"
                "  plus the scheduler's tick of %d s that each item waits for at the default settings\n",
                legacyPerItem, kSample, tick);
    std::printf("peak memory: sender %.1f MB, receiver %.1f MB\n", senderPeak / 1024.0, receiverPeak / 1024.0);
    return 0;
}
