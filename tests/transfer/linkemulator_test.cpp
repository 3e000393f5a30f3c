// The link emulator that the fleet benchmark builds its branch network
// from: bytes arrive intact, in order and never before the link's delay; a
// transfer takes at least as long as the link's rate (its own or a shared
// one) allows; the far end sees the caller's own address; half-closes,
// resets and refusals reach the other side; and hundreds of links with
// their connections are served while the test's event loop does its own
// work.
#include "support/freeport.h"
#include "support/linkemulator.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace dc::test;

namespace {

constexpr int kWaitMs = 30000;

// A plain socket, closed at the end of the scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd &&o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd &operator=(Fd &&o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

sockaddr_in address(const char *ip, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

Fd listenOn(const char *ip, quint16 &port)
{
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = address(ip, 0);
    if (bind(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s.fd, 64) != 0)
        return Fd();
    socklen_t len = sizeof a;
    getsockname(s.fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

Fd connectTo(const char *ip, quint16 port)
{
    Fd s(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = address(ip, port);
    if (::connect(s.fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return Fd();
    return s;
}

bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

Fd acceptFrom(const Fd &listener)
{
    if (!readable(listener.fd, kWaitMs))
        return Fd();
    return Fd(accept(listener.fd, nullptr, nullptr));
}

bool sendAll(int fd, const QByteArray &bytes)
{
    for (qsizetype sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads `count` bytes, or what came before the peer closed or went quiet
// for the whole wait. `firstAt` gets the time of the first byte.
QByteArray readBytes(int fd, qsizetype count, const QElapsedTimer *clock = nullptr, qint64 *firstAt = nullptr)
{
    QByteArray got;
    char buffer[65536];
    while (got.size() < count && readable(fd, kWaitMs)) {
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, count - got.size())));
        if (n <= 0)
            break;
        if (got.isEmpty() && clock && firstAt)
            *firstAt = clock->elapsed();
        got.append(buffer, n);
    }
    return got;
}

// What the next read says once the peer is done: 0 for an orderly end,
// -errno for an error, 1 when bytes came instead, 2 when nothing happened.
int endOfStream(int fd)
{
    if (!readable(fd, kWaitMs))
        return 2;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    return n == 0 ? 0 : n < 0 ? -errno : 1;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(b.data()), size / 4);
    return b;
}

LinkEmulator::LinkSpec symmetric(int delayMs, qint64 rate = 0, int shared = -1)
{
    LinkEmulator::LinkSpec spec;
    spec.towardFar = {delayMs, rate, shared};
    spec.towardNear = {delayMs, rate, shared};
    return spec;
}

TEST(LinkEmulatorTest, BytesArriveIntactInOrderAndNeverBeforeTheLinksDelay)
{
    constexpr int delay = 150;
    LinkEmulator emulator;
    quint16 targetPort = 0;
    Fd target = listenOn("127.0.0.1", targetPort);
    ASSERT_GE(target.fd, 0);
    const int link = emulator.addLink(symmetric(delay));
    const quint16 port = emulator.addRoute(link, LinkEmulator::Caller::Near, QHostAddress::LocalHost, 0,
                                           QHostAddress::LocalHost, targetPort);
    ASSERT_NE(port, 0) << emulator.error().toStdString();

    QElapsedTimer clock;
    clock.start();
    Fd caller = connectTo("127.0.0.1", port);
    ASSERT_GE(caller.fd, 0);
    Fd far = acceptFrom(target);
    ASSERT_GE(far.fd, 0);
    // SYN, SYN-ACK and ACK crossed the link before the far end accepts.
    EXPECT_GE(clock.elapsed(), 3 * delay - 2);

    const QByteArray outbound = randomBytes(256 * 1024);
    const qint64 sentAt = clock.elapsed();
    ASSERT_TRUE(sendAll(caller.fd, outbound));
    qint64 firstAt = -1;
    EXPECT_EQ(readBytes(far.fd, outbound.size(), &clock, &firstAt), outbound);
    EXPECT_GE(firstAt - sentAt, delay - 2);

    const QByteArray inbound = randomBytes(64 * 1024);
    const qint64 answeredAt = clock.elapsed();
    ASSERT_TRUE(sendAll(far.fd, inbound));
    EXPECT_EQ(readBytes(caller.fd, inbound.size(), &clock, &firstAt), inbound);
    EXPECT_GE(firstAt - answeredAt, delay - 2);

    const auto counters = emulator.counters(link);
    EXPECT_EQ(counters.connections, 1);
    EXPECT_EQ(counters.bytesTowardFar, outbound.size());
    EXPECT_EQ(counters.bytesTowardNear, inbound.size());
}

// A transfer of N bytes takes at least (N − burst) / rate, whether the
// rate is the link's own, its other direction's, or a limit that several
// links share. Only lower bounds: a loaded machine may always be slower.
TEST(LinkEmulatorTest, ATransferTakesAtLeastWhatItsRateAllows)
{
    struct Case {
        const char *name;
        qint64 ownRate;    // each link's own, toward the far end and back
        qint64 sharedRate; // 0: none
        int links;
        bool towardNear;   // the far end sends
        qsizetype bytesEach;
    };
    const Case cases[] = {
        {"own rate toward the far end", 200 * 1000, 0, 1, false, 300 * 1000},
        {"own rate toward the near end", 200 * 1000, 0, 1, true, 300 * 1000},
        {"a limit shared by two links of their own higher rate", 2000 * 1000, 200 * 1000, 2, false, 150 * 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LinkEmulator emulator;
        const int shared = c.sharedRate > 0 ? emulator.addSharedLimit(c.sharedRate) : -1;
        quint16 targetPort = 0;
        Fd target = listenOn("127.0.0.1", targetPort);
        std::vector<int> links;
        std::vector<Fd> callers, fars;
        for (int i = 0; i < c.links; ++i) {
            links.push_back(emulator.addLink(symmetric(5, c.ownRate, shared)));
            const quint16 port = emulator.addRoute(links.back(), LinkEmulator::Caller::Near, QHostAddress::LocalHost, 0,
                                                   QHostAddress::LocalHost, targetPort);
            callers.push_back(connectTo("127.0.0.1", port));
            fars.push_back(acceptFrom(target));
            ASSERT_GE(fars.back().fd, 0);
        }
        const QByteArray payload = randomBytes(c.bytesEach);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < c.links; ++i)
            ASSERT_TRUE(sendAll(c.towardNear ? fars[size_t(i)].fd : callers[size_t(i)].fd, payload));
        for (int i = 0; i < c.links; ++i)
            EXPECT_EQ(readBytes(c.towardNear ? callers[size_t(i)].fd : fars[size_t(i)].fd, payload.size()), payload);
        const double seconds = clock.nsecsElapsed() / 1e9;

        const qint64 rate = c.sharedRate > 0 ? c.sharedRate : c.ownRate;
        const qint64 burst = std::max<qint64>(4096, rate / 100);
        const double least = double(c.bytesEach * c.links - burst * c.links) / double(rate);
        EXPECT_GE(seconds, least);
        for (int link : links) {
            const auto counters = emulator.counters(link);
            EXPECT_EQ(c.towardNear ? counters.bytesTowardNear : counters.bytesTowardFar, c.bytesEach);
        }
    }
}

TEST(LinkEmulatorTest, TheFarEndSeesTheConnectionComeFromTheCallersOwnAddress)
{
    LinkEmulator emulator;
    quint16 officePort = 0;
    Fd office = listenOn("127.0.0.1", officePort);
    const int link = emulator.addLink(symmetric(5));
    // A branch calls the office through its link; the office must see the
    // branch's address, not the emulator's.
    const quint16 port = emulator.addRoute(link, LinkEmulator::Caller::Far, QHostAddress(QStringLiteral("127.0.0.66")), 0,
                                           QHostAddress::LocalHost, officePort, QHostAddress(QStringLiteral("127.0.0.77")));
    ASSERT_NE(port, 0) << emulator.error().toStdString();
    Fd branch = connectTo("127.0.0.66", port);
    ASSERT_GE(branch.fd, 0);
    Fd accepted = acceptFrom(office);
    ASSERT_GE(accepted.fd, 0);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(getpeername(accepted.fd, reinterpret_cast<sockaddr *>(&peer), &len), 0);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.77");

    // The route's link direction follows its caller: the branch's bytes
    // count toward the near end.
    ASSERT_TRUE(sendAll(branch.fd, "hello"));
    EXPECT_EQ(readBytes(accepted.fd, 5), QByteArray("hello"));
    EXPECT_EQ(emulator.counters(link).bytesTowardNear, 5);
}

TEST(LinkEmulatorTest, HalfClosesResetsAndRefusalsReachTheOtherSide)
{
    LinkEmulator emulator;
    quint16 targetPort = 0;
    Fd target = listenOn("127.0.0.1", targetPort);
    const int link = emulator.addLink(symmetric(20));
    const quint16 port = emulator.addRoute(link, LinkEmulator::Caller::Near, QHostAddress::LocalHost, 0,
                                           QHostAddress::LocalHost, targetPort);

    {
        SCOPED_TRACE("a half-close arrives after the data, and the other way stays open");
        Fd caller = connectTo("127.0.0.1", port);
        Fd far = acceptFrom(target);
        ASSERT_TRUE(sendAll(caller.fd, "ping"));
        ::shutdown(caller.fd, SHUT_WR);
        EXPECT_EQ(readBytes(far.fd, 4), QByteArray("ping"));
        EXPECT_EQ(endOfStream(far.fd), 0);
        ASSERT_TRUE(sendAll(far.fd, "pong"));
        far = Fd();
        EXPECT_EQ(readBytes(caller.fd, 4), QByteArray("pong"));
        EXPECT_EQ(endOfStream(caller.fd), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return emulator.openConnections() == 0; }, kWaitMs));
    }
    {
        SCOPED_TRACE("a reset by the far end resets the caller");
        Fd caller = connectTo("127.0.0.1", port);
        Fd far = acceptFrom(target);
        linger reset{1, 0};
        setsockopt(far.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        far = Fd();
        EXPECT_EQ(endOfStream(caller.fd), -ECONNRESET);
        EXPECT_TRUE(QTest::qWaitFor([&] { return emulator.openConnections() == 0; }, kWaitMs));
    }
    {
        SCOPED_TRACE("a far end that refuses resets the caller");
        // The reset above may or may not have been counted as a failure by
        // the time it was closed: only this refusal's count is looked at.
        const auto failedBefore = emulator.counters(link).failed;
        const quint16 closed = freePort();
        const quint16 refusing = emulator.addRoute(link, LinkEmulator::Caller::Near, QHostAddress::LocalHost, 0,
                                                   QHostAddress::LocalHost, closed);
        Fd caller = connectTo("127.0.0.1", refusing);
        ASSERT_GE(caller.fd, 0);
        EXPECT_EQ(endOfStream(caller.fd), -ECONNRESET);
        EXPECT_TRUE(QTest::qWaitFor([&] { return emulator.counters(link).failed == failedBefore + 1; }, kWaitMs))
            << emulator.counters(link).failed;
    }
}

// Two hundred links on their own addresses, five connections each, served
// while the test's own event loop runs the echoing far ends and the
// callers.
TEST(LinkEmulatorTest, ServesHundredsOfLinksAndAThousandConnectionsFromOneThread)
{
    ASSERT_TRUE(LinkEmulator::raiseOpenFileLimit());
    constexpr int kLinks = 200, kPerLink = 5;
    LinkEmulator emulator;
    const int uplink = emulator.addSharedLimit(50 * 1000 * 1000);
    QTcpServer echo;
    // Room for every connection at once: an overflowing accept queue drops
    // handshakes, and the retries take seconds.
    echo.setListenBacklogSize(kLinks * kPerLink);
    ASSERT_TRUE(echo.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&echo, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *s = echo.nextPendingConnection())
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->write(s->readAll()); });
    });
    std::vector<std::unique_ptr<QTcpSocket>> callers;
    std::vector<QByteArray> received(size_t(kLinks * kPerLink));
    for (int l = 0; l < kLinks; ++l) {
        const int link = emulator.addLink(symmetric(25, 2 * 1000 * 1000, uplink));
        const QHostAddress own(QStringLiteral("127.1.%1.%2").arg(l / 250).arg(l % 250 + 1));
        const quint16 port = emulator.addRoute(link, LinkEmulator::Caller::Far, own, 0, QHostAddress::LocalHost,
                                               echo.serverPort(), own);
        ASSERT_NE(port, 0) << emulator.error().toStdString();
        for (int k = 0; k < kPerLink; ++k) {
            const size_t i = callers.size();
            callers.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket *s = callers.back().get();
            QObject::connect(s, &QTcpSocket::connected, s, [s, i] { s->write(QByteArray::number(qulonglong(i)).rightJustified(8, '0')); });
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, i, &received] { received[i] += s->readAll(); });
            s->connectToHost(own, port);
        }
    }
    int answered = 0;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            answered = 0;
            for (size_t i = 0; i < received.size(); ++i)
                answered += received[i] == QByteArray::number(qulonglong(i)).rightJustified(8, '0') ? 1 : 0;
            return answered == kLinks * kPerLink;
        },
        120000));
    EXPECT_EQ(answered, kLinks * kPerLink);
    EXPECT_EQ(emulator.openConnections(), kLinks * kPerLink);
    callers.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return emulator.openConnections() == 0; }, 60000));
}

} // namespace
