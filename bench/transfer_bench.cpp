// Throughput of the data phase of one 100 MB item between two hosts on
// loopback, next to the bound a lock-step exchange of 1024-byte messages
// reaches on the same machine in the same run; and the peak memory of both
// hosts. The receiver is a real `datacourier run` process; the sender runs
// in this process (its peak memory is this process's).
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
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
    std::printf("item: %lld MB, sent: %s, received file: %lld bytes\n", megabytes, sent ? "yes" : "NO", bytes);
    std::printf("data phase (first chunk to final answer): %.2f s, %.2f MB/s\n", seconds, throughput / 1e6);
    std::printf("lock-step 1024-byte exchange on loopback:  %.2f MB/s\n", bound / 1e6);
    std::printf("ratio: %.2f (must be at least 0.6)\n", throughput / bound);
    std::printf("peak memory: sender %.1f MB, receiver %.1f MB (each must stay under 100 MB)\n", senderPeak / 1024.0,
                receiverPeak / 1024.0);
    return sent && throughput / bound >= 0.6 && senderPeak < 100 * 1024 && receiverPeak < 100 * 1024 ? 0 : 1;
}
