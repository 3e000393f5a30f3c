// How long other connections wait while a host checks long lists of a
// folder's entries. A real `datacourier run` host; a peer admitted over TLS
// sends lists of 20,000 entries; meanwhile new connections measure the time
// from connecting to the host's greeting. Figures, measured in this run:
//  - the greeting's latency on an idle host (the reference);
//  - how long the host takes to check one list (announce, list and open,
//    until the answer): what one list would hold the event loop for if it
//    were checked there;
//  - the greeting's latency while ten such lists are being checked, and
//    its ratio to the reference and to the time of one check.
//   build/bench/manifest_bench [ENTRIES [LISTS]]   (20,000 and 10 by default)
#include "../tests/e2e/e2efixture.h"
#include "support/freeport.h"
#include "support/streamingpeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace dc;
using namespace dc::test;

namespace {

QByteArray manifestOf(int entries)
{
    QByteArray out;
    for (int i = 0; i < entries; ++i)
        out += "F 10 644 folder" + QByteArray::number(i / 100) + "/file " + QByteArray::number(i) + ".txt\n";
    return out;
}

// Milliseconds from connecting to the greeting; -1 when none came.
double greeting(quint16 port)
{
    // Blocking waits: the host is another process, and a poll would add
    // its own step to every figure.
    QTcpSocket socket;
    QElapsedTimer timer;
    timer.start();
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(20000) || !socket.waitForReadyRead(20000))
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

struct Spread {
    double median = 0, p95 = 0, max = 0;
    qsizetype count = 0;
};

Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.count = static_cast<qsizetype>(v.size());
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    s.max = v.back();
    return s;
}

void print(const char *what, const Spread &s)
{
    std::printf("%-44s %8.1f %8.1f %8.1f ms  (%lld samples)\n", what, s.median, s.p95, s.max,
                static_cast<long long>(s.count));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv); // the host helpers report through gtest's macros
    const int entries = argc > 1 ? QByteArray(argv[1]).toInt() : 20000;
    const int lists = argc > 2 ? QByteArray(argv[2]).toInt() : 10;
    const QByteArray manifest = manifestOf(entries);
    const qint64 total = qint64(entries) * 10;

    E2EHost hq(QStringLiteral("HQ"), freePort());
    if (hq.dc({QStringLiteral("host"), QStringLiteral("add"), QStringLiteral("A"), QStringLiteral("A host"),
               QStringLiteral("127.0.0.1"), QStringLiteral("7302")})
            .exitCode
        != 0)
        return 1;
    for (const auto &[key, value] : {std::pair{"MaxArchiveEntries", QString::number(std::max(entries, 20000))},
                                     std::pair{"MaxKeptPerSender", QStringLiteral("50")}})
        hq.dc({QStringLiteral("config"), QStringLiteral("set"), QString::fromLatin1(key), value});
    if (!hq.start()) {
        std::fprintf(stderr, "manifest_bench: the host did not start\n");
        return 1;
    }

    std::vector<double> idle;
    for (int i = 0; i < 40; ++i)
        idle.push_back(greeting(hq.port()));

    StreamingPeer peer(hq.home().path(QStringLiteral("../peer-keys")));
    if (!peer.admit(hq.port())) {
        std::fprintf(stderr, "manifest_bench: the peer was not admitted\n");
        return 1;
    }

    // One list at a time, as a sender sends it: announce, list, open.
    std::vector<double> checks;
    for (int i = 0; i < 3; ++i) {
        peer.message("DCWTSF0000", QStringLiteral("%1;0;0;FOLDER;;tree%1;%2;2026/03/05 10:00:00;D:\\Out;.;bench")
                                       .arg(i + 1)
                                       .arg(total)
                                       .toUtf8());
        const QByteArray ready = peer.answer();
        const QByteArray id = ready.split(';').value(1);
        if (!ready.startsWith("DCRTRF0000,")) {
            std::fprintf(stderr, "manifest_bench: the folder was refused: %s\n", ready.constData());
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        peer.message("DCMANI0000", manifest);
        peer.message("DCOPST0000", id + ";token-" + QByteArray::number(i) + ";entries");
        const QByteArray opened = peer.answer(120000);
        checks.push_back(timer.nsecsElapsed() / 1e6);
        if (!opened.startsWith("DCSTFR0000,")) {
            std::fprintf(stderr, "manifest_bench: the list was refused: %s\n", opened.constData());
            return 1;
        }
        peer.message("DCPAUS0000", id);
    }

    // Ten lists in a row, then an item whose answer says they are done;
    // new connections greet meanwhile.
    for (int i = 0; i < lists; ++i)
        peer.message("DCMANI0000", manifest);
    peer.message("DCWTSF0000", "900;0;0;DATA;;last.txt;1;2026/03/05 10:00:00;D:\\Out;.;bench");
    std::vector<double> loaded;
    QElapsedTimer busy;
    busy.start();
    QByteArray done;
    while (done.isEmpty() && busy.elapsed() < 600000) {
        loaded.push_back(greeting(hq.port()));
        done = peer.answer(1);
    }
    const double busyMs = busy.elapsed();
    hq.stop();

    if (std::count(idle.begin(), idle.end(), -1.0) + std::count(loaded.begin(), loaded.end(), -1.0) > 0) {
        std::fprintf(stderr, "manifest_bench: a connection was never greeted\n");
        return 1;
    }
    const Spread idleSpread = spreadOf(idle), loadedSpread = spreadOf(loaded), checkSpread = spreadOf(checks);
    std::printf("lists of %d entries (%lld bytes each)\n", entries, static_cast<long long>(manifest.size()));
    std::printf("%-44s %8s %8s %8s\n", "", "median", "p95", "max");
    print("greeting, idle host (reference)", idleSpread);
    print("one list: announce, list, open, answer", checkSpread);
    print(qPrintable(QStringLiteral("greeting while %1 lists are checked").arg(lists)), loadedSpread);
    std::printf("the %d lists kept the host busy for %.0f ms\n", lists, busyMs);
    std::printf("ratio, greeting max under lists / idle median: %.1f\n", loadedSpread.max / std::max(idleSpread.median, 0.01));
    std::printf("ratio, greeting max under lists / one list's check: %.2f  (below 1: the check does not hold the loop)\n",
                loadedSpread.max / std::max(checkSpread.median, 0.01));
    std::printf("greeting max under lists: %.1f ms (target: under 100 ms)\n", loadedSpread.max);
    return 0;
}
