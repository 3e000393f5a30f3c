#include "support/freeport.h"

#include <QRandomGenerator>
#include <QTcpServer>

namespace dc::test {

namespace {
// Below the system's ephemeral range (32768 and up on Linux): a port handed
// out here is never taken meanwhile by a listener on port 0 (a test's
// proxy) or by the local end of an outgoing connection, which both draw
// from that range. Each process starts at a random place, so two test
// processes running side by side rarely meet.
constexpr int kFirst = 20000;
constexpr int kCount = 12000;
} // namespace

quint16 freePort()
{
    static int next = int(QRandomGenerator::global()->bounded(kCount));
    for (int tries = 0; tries < kCount; ++tries) {
        const auto port = quint16(kFirst + next);
        next = (next + 1) % kCount;
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace dc::test
