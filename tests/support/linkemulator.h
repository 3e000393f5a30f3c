#pragma once

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace dc::test {

// Carries TCP connections over emulated wide-area links, for tests and
// benchmarks that need a branch network on one machine: each link has a
// one-way delay and a rate of its own in each direction, and may also count
// against a limit shared with other links (an office's uplink). The two
// ends of a link are "near" (the hub, the office) and "far" (a branch).
//
// A route listens on an address and port and forwards every connection it
// accepts over its link to a target, opening the far side's connection from
// a given source address, so the target sees the caller's own address. The
// far side is connected as late as a real three-way handshake would let it
// be accepted (two one-way delays towards it and one back); data, a
// half-close and a close follow their bytes with the link's delay. A reset,
// a refused or failed connection and any socket error end both sides at
// once with a reset.
//
// One thread with one epoll set serves every link and connection, so
// hundreds of links and thousands of connections cost no threads; the
// caller's event loop stays free. Each direction of a connection holds at
// most `bufferPerConnection` bytes (read but not yet delivered); beyond
// that it stops reading and TCP holds the sender back, as a full path would.
// The rate is kept by token buckets that allow a burst of 10 ms of their
// rate (at least 4 KiB); the shared limit is handed out in turn, a few
// kilobytes to each waiting connection, so every link gets its share.
// Linux only (epoll); IPv4 addresses.
class LinkEmulator {
public:
    struct Way {
        int delayMs = 0;
        qint64 bytesPerSecond = 0; // 0: no limit of its own
        int sharedLimit = -1;      // an id from addSharedLimit, or -1
    };
    struct LinkSpec {
        Way towardFar;
        Way towardNear;
    };
    // Which end opens the connections of a route.
    enum class Caller { Near, Far };

    struct Counters {
        qint64 connections = 0; // accepted on the link's routes
        qint64 failed = 0;      // whose far side could not be connected
        qint64 bytesTowardFar = 0;
        qint64 bytesTowardNear = 0;
    };

    explicit LinkEmulator(qint64 bufferPerConnection = 1 << 20);
    ~LinkEmulator();
    LinkEmulator(const LinkEmulator &) = delete;
    LinkEmulator &operator=(const LinkEmulator &) = delete;

    // Raises this process's limit of open files to its hard limit (a
    // route's connection holds two); false when the system refuses.
    static bool raiseOpenFileLimit();

    int addSharedLimit(qint64 bytesPerSecond);
    int addLink(const LinkSpec &spec);
    // Listens on listenAddress:listenPort (0: a free port) and returns the
    // port; 0 when the listener could not be made (see error()).
    quint16 addRoute(int link, Caller caller, const QHostAddress &listenAddress, quint16 listenPort,
                     const QHostAddress &target, quint16 targetPort, const QHostAddress &source = {});

    Counters counters(int link) const;
    int openConnections() const;
    QString error() const;

private:
    class Loop;
    std::unique_ptr<Loop> m_loop;
};

} // namespace dc::test
