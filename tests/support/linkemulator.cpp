/*
 * Runs emulated links on one background thread. Each accepted caller is paired with an outgoing
 * socket to the route's target, which is opened once the emulated handshake time has passed. Bytes
 * read from either socket wait in a Pipe until the link's token buckets allow them, travel in
 * timed chunks for the way's delay, and are then written to the other socket. Configuration calls
 * from other threads take m_configMutex and hand epoll work to the loop through post(), while
 * counts are kept in atomics. Each loop pass handles events, runs posted work, schedules
 * rate-limited bytes and fires due timers, all at one fixed m_now.
 */
#include "support/linkemulator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dc::test {

namespace {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// What one pass hands a waiting connection before the next one's turn.
constexpr qint64 kQuantum = 4096;
// How long a connection waiting for its rate sleeps at most.
constexpr auto kRateTick = std::chrono::milliseconds(1);

// Token bucket holding at most burst bytes of credit; with a rate of 0 it never limits and its
// tokens are ignored.
struct Bucket {
    double rate = 0; // bytes per second; 0: unlimited
    double tokens = 0;
    double burst = 0;
    Time last = Clock::now();

    // The burst is 10 ms of the rate but never under 4096 bytes: 1,000,000 bytes per second gives
    // 10,000, and 100,000 gives 4096. The bucket starts full.
    explicit Bucket(qint64 bytesPerSecond = 0)
        : rate(double(bytesPerSecond)), burst(std::max(4096.0, double(bytesPerSecond) / 100.0))
    {
        tokens = burst;
    }
    void refill(Time now)
    {
        if (rate <= 0)
            return;
        // Credit grows with the time since the last refill and is capped at burst: 2 ms at
        // 1,000,000 bytes per second adds 2000 tokens. A second refill at the same time adds
        // nothing.
        tokens = std::min(burst, tokens + rate * std::chrono::duration<double>(now - last).count());
        last = now;
    }
    // Truncated to whole bytes; schedule() never takes more than this, so tokens stay at zero or
    // above.
    qint64 available() const { return rate <= 0 ? std::numeric_limits<qint64>::max() : qint64(tokens); }
    void take(qint64 n)
    {
        if (rate > 0)
            tokens -= double(n);
    }
};

// One direction of a link. own is set only for a positive rate. shared points into the Loop's
// shared buckets, so every way naming that limit draws on the same credit. bytes counts what was
// sent onto the link and is read by counters() from other threads.
struct WayState {
    std::chrono::milliseconds delay{0};
    std::unique_ptr<Bucket> own;
    Bucket *shared = nullptr;
    std::atomic<qint64> bytes{0};
};

// connections and failed are atomics because the loop thread adds to them while counters() reads
// them.
struct LinkState {
    WayState towardFar, towardNear;
    std::atomic<qint64> connections{0};
    std::atomic<qint64> failed{0};
};

// A listener and where its connections go. callerNear picks which way of the link carries the
// caller's bytes. bindSource says whether the outgoing socket is bound to source before
// connecting.
struct Route {
    int fd = -1;
    LinkState *link = nullptr;
    bool callerNear = true;
    sockaddr_in target{};
    sockaddr_in source{};
    bool bindSource = false;
};

struct Connection;

struct Chunk {
    Time arrival;
    std::string bytes;
};

// One direction of one connection: bytes read from `from` wait for the
// link's rate, then travel for its delay, then wait to be taken by `to`.
struct Pipe {
    Connection *connection = nullptr;
    bool towardCallee = false;
    WayState *way = nullptr;
    // Bytes read but not yet sent onto the link start at waitingAt. The consumed front is erased
    // only once it is over half the string, so appends do not shift data on every read.
    std::string waiting;
    size_t waitingAt = 0;
    // Chunks in arrival order: a way's delay is fixed and m_now never goes back, so each new chunk
    // arrives no earlier than the last. inFlight is their total size.
    std::deque<Chunk> flight;
    qint64 inFlight = 0;
    // Arrived bytes not yet written to the destination socket, starting at outAt.
    std::string out;
    size_t outAt = 0;
    bool eof = false;      // `from` half-closed
    bool shutDown = false; // and `to` has been told so
    bool active = false;   // in the list of those waiting for the rate

    qint64 waitingSize() const { return qint64(waiting.size() - waitingAt); }
    qint64 outSize() const { return qint64(out.size() - outAt); }
    // What counts against the Loop's per-direction cap: everything read from the source that the
    // destination has not yet taken.
    qint64 held() const { return waitingSize() + inFlight + outSize(); }
    bool drained() const { return waitingSize() == 0 && flight.empty() && outSize() == 0; }
};

// fromCaller carries caller bytes to the callee and toCaller the reverse. The masks and flags
// mirror what is registered in epoll for each socket.
struct Connection {
    quint64 id = 0;
    Route *route = nullptr;
    int caller = -1; // the accepted socket
    int callee = -1; // the far side's socket, once its connect starts
    bool connected = false;
    Pipe fromCaller, toCaller;
    quint32 callerMask = 0, calleeMask = 0;
    bool callerRegistered = false, calleeRegistered = false;
};

// Connect fires the delayed outgoing connect; the two Deliver kinds name which pipe has a chunk
// due.
enum class TimerKind : quint8 { DeliverFromCaller, DeliverToCaller, Connect };

struct Timer {
    Time at;
    quint64 connection;
    TimerKind kind;
    // Used with std::greater, so the priority queue yields the earliest timer first.
    bool operator>(const Timer &o) const { return at > o.at; }
};

// epoll data: the connection id shifted left by two, and which socket;
// listeners carry kListenerTag with their route's index.
constexpr quint64 kListenerTag = quint64(1) << 63;
// Connection ids start at 1, so the wake tag 2 never equals a connection's tag (id << 2 | side).
constexpr quint64 kCallerSide = 0, kCalleeSide = 1, kWakeSide = 2;

// Turns off Nagle's algorithm so small writes go out at once and add no delay beyond the emulated
// one.
void setNoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_in ipv4(const QHostAddress &address, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // A null address becomes INADDR_ANY.
    a.sin_addr.s_addr = htonl(address.isNull() ? INADDR_ANY : address.toIPv4Address());
    return a;
}

void closeWithReset(int fd)
{
    if (fd < 0)
        return;
    // A linger time of zero makes close() send a reset instead of a normal close.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

} // namespace

class LinkEmulator::Loop {
public:
    // The cap is at least 4096 bytes. The thread starts in the body, after every member exists,
    // because run() uses them all.
    explicit Loop(qint64 bufferPerConnection) : m_cap(std::max<qint64>(bufferPerConnection, 4096))
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeSide;
        // The eventfd lets post() wake epoll_wait from another thread.
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
        m_thread = std::thread([this] { run(); });
    }

    ~Loop()
    {
        // m_stop is set on the loop thread itself, so run() sees it after its current pass without
        // a lock, and the join waits for that.
        post([this] { m_stop = true; });
        m_thread.join();
        // Only after the join are connections touched here, so these closes cannot race the loop;
        // remaining connections are reset.
        for (auto &[id, c] : m_connections) {
            closeWithReset(c->caller);
            closeWithReset(c->callee);
        }
        for (auto &r : m_routes)
            ::close(r->fd);
        ::close(m_wake);
        ::close(m_epoll);
    }

    // Shared limits must be added before the links that name their id; the id is the index in
    // m_shared.
    int addSharedLimit(qint64 rate)
    {
        std::lock_guard lock(m_configMutex);
        m_shared.push_back(std::make_unique<Bucket>(rate));
        return int(m_shared.size()) - 1;
    }

    int addLink(const LinkSpec &spec)
    {
        std::lock_guard lock(m_configMutex);
        auto link = std::make_unique<LinkState>();
        auto set = [&](WayState &w, const Way &way) {
            // A negative delay counts as zero.
            w.delay = std::chrono::milliseconds(std::max(0, way.delayMs));
            if (way.bytesPerSecond > 0)
                w.own = std::make_unique<Bucket>(way.bytesPerSecond);
            // An unknown shared id is ignored, and the way is left without a shared limit.
            if (way.sharedLimit >= 0 && way.sharedLimit < int(m_shared.size()))
                w.shared = m_shared[size_t(way.sharedLimit)].get();
        };
        set(link->towardFar, spec.towardFar);
        set(link->towardNear, spec.towardNear);
        m_links.push_back(std::move(link));
        return int(m_links.size()) - 1;
    }

    // Binds and listens under the config lock, then posts the epoll registration so that
    // m_listeners is only touched by the loop thread.
    quint16 addRoute(int link, Caller caller, const QHostAddress &listenAddress, quint16 listenPort,
                     const QHostAddress &target, quint16 targetPort, const QHostAddress &source)
    {
        std::unique_lock lock(m_configMutex);
        if (link < 0 || link >= int(m_links.size())) {
            m_error = QStringLiteral("addRoute: no link %1").arg(link);
            return 0;
        }
        auto route = std::make_unique<Route>();
        route->link = m_links[size_t(link)].get();
        route->callerNear = caller == Caller::Near;
        route->target = ipv4(target, targetPort);
        route->bindSource = !source.isNull();
        route->source = ipv4(source, 0);
        route->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(route->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Port 0 lets the system pick a free port, which getsockname below reads back.
        sockaddr_in at = ipv4(listenAddress, listenPort);
        if (route->fd < 0 || bind(route->fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0
            || listen(route->fd, 4096) != 0) {
            m_error = QStringLiteral("addRoute: cannot listen on %1:%2: %3")
                          .arg(listenAddress.toString())
                          .arg(listenPort)
                          .arg(QString::fromLocal8Bit(std::strerror(errno)));
            // On failure the route is freed with its unique_ptr, and 0 tells the caller to read
            // error().
            if (route->fd >= 0)
                ::close(route->fd);
            return 0;
        }
        socklen_t len = sizeof at;
        getsockname(route->fd, reinterpret_cast<sockaddr *>(&at), &len);
        Route *raw = route.get();
        m_routes.push_back(std::move(route));
        // m_routes keeps raw alive, so the posted work needs no config lock.
        lock.unlock();
        post([this, raw] {
            epoll_event ev{};
            ev.events = EPOLLIN;
            // The tag's index is the listener's position in m_listeners, which dispatch() reads
            // back.
            ev.data.u64 = kListenerTag | m_listeners.size();
            m_listeners.push_back(raw);
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, raw->fd, &ev);
        });
        return ntohs(at.sin_port);
    }

    Counters counters(int link) const
    {
        // The lock keeps m_links from growing while it is read; the counts themselves are atomic
        // loads.
        std::lock_guard lock(m_configMutex);
        Counters c;
        if (link < 0 || link >= int(m_links.size()))
            return c;
        const LinkState &l = *m_links[size_t(link)];
        c.connections = l.connections.load();
        c.failed = l.failed.load();
        c.bytesTowardFar = l.towardFar.bytes.load();
        c.bytesTowardNear = l.towardNear.bytes.load();
        return c;
    }

    int openConnections() const { return m_open.load(); }

    QString error() const
    {
        std::lock_guard lock(m_configMutex);
        return m_error;
    }

private:
    // Queues work for the loop thread and writes 1 to the eventfd, which makes epoll_wait return
    // even with no timeout.
    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_postMutex);
            m_posted.push_back(std::move(work));
        }
        const quint64 one = 1;
        (void)!write(m_wake, &one, sizeof one);
    }

    void run()
    {
        std::vector<epoll_event> events(512);
        while (!m_stop) {
            // m_now is taken once after waking, so every step of this pass sees the same time.
            const int n = epoll_wait(m_epoll, events.data(), int(events.size()), timeoutMs());
            m_now = Clock::now();
            for (int i = 0; i < n; ++i)
                dispatch(events[size_t(i)]);
            runPosted();
            schedule();
            fireTimers();
        }
    }

    void runPosted()
    {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_postMutex);
            // Swapping under the lock lets the work run without holding it.
            work.swap(m_posted);
        }
        for (auto &w : work)
            w();
    }

    int timeoutMs() const
    {
        // While any pipe waits for its rate, the loop wakes every millisecond to refill buckets.
        if (!m_active.empty())
            return int(kRateTick.count());
        if (m_timers.empty())
            return -1;
        // Rounded up so the wait never ends before the timer is due: a timer 2.3 ms away gives 3
        // ms. The result is kept between 0 and 60 s.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_timers.top().at - Clock::now()).count();
        return int(std::clamp<qint64>(wait, 0, 60000));
    }

    void dispatch(const epoll_event &ev)
    {
        const quint64 tag = ev.data.u64;
        // Reading the eventfd resets its counter, so it stops reporting readable.
        if (tag == kWakeSide) {
            quint64 count = 0;
            (void)!read(m_wake, &count, sizeof count);
            return;
        }
        if (tag & kListenerTag) {
            acceptAll(*m_listeners[size_t(tag & ~kListenerTag)]);
            return;
        }
        // The connection may have been removed earlier in this batch, and then its tag is ignored.
        const auto it = m_connections.find(tag >> 2);
        if (it == m_connections.end())
            return;
        Connection &c = *it->second;
        const bool callerSide = (tag & 3) == kCallerSide;
        // Before the outgoing connect completes, writability or an error only means the connect
        // has ended, one way or the other.
        if (!callerSide && !c.connected) {
            if (ev.events & (EPOLLOUT | EPOLLERR | EPOLLHUP))
                finishConnect(c);
            return;
        }
        // A hang-up or error is handled by reading, which then sees end of file or the error.
        if (ev.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            if (!readFrom(c, callerSide))
                return;
        }
        if (ev.events & EPOLLOUT) {
            // Writability on the caller side drains toCaller; on the callee side it drains
            // fromCaller.
            if (!flush(c, callerSide ? c.toCaller : c.fromCaller))
                return;
        }
        updateInterest(c);
    }

    void acceptAll(Route &route)
    {
        for (;;) {
            // Accepts until the queue is empty or accept fails for any other reason.
            const int fd = accept4(route.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            setNoDelay(fd);
            auto c = std::make_unique<Connection>();
            c->id = ++m_nextId;
            c->route = &route;
            c->caller = fd;
            LinkState &link = *route.link;
            // A near caller sends toward far and receives toward near; a far caller is the
            // reverse.
            c->fromCaller.way = route.callerNear ? &link.towardFar : &link.towardNear;
            c->toCaller.way = route.callerNear ? &link.towardNear : &link.towardFar;
            c->fromCaller.connection = c->toCaller.connection = c.get();
            c->fromCaller.towardCallee = true;
            link.connections.fetch_add(1);
            m_open.fetch_add(1);
            // The far side accepts once the handshake's third packet arrives.
            const auto handshake = 2 * c->fromCaller.way->delay + c->toCaller.way->delay;
            // With 30 ms toward the callee and 20 ms back, the callee is connected 2·30 + 20 = 80
            // ms after the accept. The caller may already send meanwhile, and those bytes wait in
            // the pipe.
            m_timers.push({m_now + handshake, c->id, TimerKind::Connect});
            Connection &added = *c;
            m_connections.emplace(added.id, std::move(c));
            // Registers the caller for reading; the callee has no socket yet.
            updateInterest(added);
        }
    }

    void startConnect(Connection &c)
    {
        const Route &r = *c.route;
        c.callee = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Every failure before the connect is pending counts as failed and resets the caller.
        if (c.callee < 0) {
            fail(c);
            return;
        }
        setNoDelay(c.callee);
        if (r.bindSource) {
            int one = 1;
            // The port is chosen at connect time, per destination, so many
            // connections from one source address do not run out of ports.
            setsockopt(c.callee, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
            if (bind(c.callee, reinterpret_cast<const sockaddr *>(&r.source), sizeof r.source) != 0) {
                fail(c);
                return;
            }
        }
        // A nonblocking connect usually gives EINPROGRESS, and then updateInterest watches the
        // callee for EPOLLOUT until finishConnect.
        if (connect(c.callee, reinterpret_cast<const sockaddr *>(&r.target), sizeof r.target) == 0) {
            c.connected = true;
        } else if (errno != EINPROGRESS) {
            fail(c);
            return;
        }
        if (c.connected)
            afterConnect(c);
        else
            updateInterest(c);
    }

    void finishConnect(Connection &c)
    {
        int error = 0;
        socklen_t len = sizeof error;
        // SO_ERROR holds the result of the nonblocking connect; any error, a refusal included,
        // fails the connection.
        if (getsockopt(c.callee, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            fail(c);
            return;
        }
        c.connected = true;
        afterConnect(c);
    }

    void afterConnect(Connection &c)
    {
        // What arrived over the link meanwhile goes out now.
        if (!flush(c, c.fromCaller))
            return;
        // Switches the callee from waiting for its connect to reading and writing like the caller.
        updateInterest(c);
    }

    void fail(Connection &c)
    {
        // Counted in the link's failed counter, then both sockets are reset.
        c.route->link->failed.fetch_add(1);
        abort(c);
    }

    // Reads what `side` has, up to what the pipe may hold. False when the
    // connection is gone.
    bool readFrom(Connection &c, bool callerSide)
    {
        Pipe &p = callerSide ? c.fromCaller : c.toCaller;
        const int fd = callerSide ? c.caller : c.callee;
        // After end of file the source is not read again.
        if (p.eof)
            return true;
        char buffer[65536];
        // Each read asks for at most the room left below the cap, so held() never exceeds m_cap.
        // At the cap the loop stops and updateInterest drops EPOLLIN, so TCP holds the sender
        // back.
        while (p.held() < m_cap) {
            const ssize_t n = ::read(fd, buffer, size_t(std::min<qint64>(sizeof buffer, m_cap - p.held())));
            if (n > 0) {
                // With 10,000 bytes in waiting and 6,000 already sent, the first 6,000 are erased
                // before appending.
                if (p.waitingAt > 0 && p.waitingAt * 2 > p.waiting.size()) {
                    p.waiting.erase(0, p.waitingAt);
                    p.waitingAt = 0;
                }
                p.waiting.append(buffer, size_t(n));
                // Newly waiting pipes join m_active so that schedule() moves their bytes.
                if (!p.active) {
                    p.active = true;
                    m_active.push_back(&p);
                }
                continue;
            }
            if (n == 0) {
                p.eof = true;
                // The half-close is passed on as soon as the pipe drains, and at once if nothing
                // is held.
                return shutDownIfDone(c, p);
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            // Any other read error resets both sides.
            abort(c);
            return false;
        }
        return true;
    }

    // Moves waiting bytes onto the links as their rates allow: a quantum to
    // each waiting pipe in turn, round after round, until every pipe is
    // empty or held back by its rate; the next call starts after the last
    // pipe served, so a shared limit is handed out to all in turn.
    void schedule()
    {
        if (m_active.empty())
            return;
        const size_t count = m_active.size();
        std::vector<size_t> round, next;
        round.reserve(count);
        for (size_t k = 0; k < count; ++k)
            round.push_back((m_turn + k) % count);
        // If nothing is served, this keeps m_turn where it was: (m_turn + count − 1 + 1) % count.
        size_t lastServed = m_turn + count - 1;
        while (!round.empty()) {
            next.clear();
            for (size_t index : round) {
                Pipe &p = *m_active[index];
                WayState &w = *p.way;
                // Refilling again at the same moment adds nothing.
                if (w.own)
                    w.own->refill(m_now);
                if (w.shared)
                    w.shared->refill(m_now);
                // Three pipes share a limit with 8192 tokens. Pipes 0 and 1 get 4096 each, pipe 2
                // gets 0 and is skipped, the next round serves nobody, and m_turn becomes 2, so
                // pipe 2 goes first next time.
                const qint64 n = std::min({p.waitingSize(), kQuantum, w.own ? w.own->available() : kQuantum,
                                           w.shared ? w.shared->available() : kQuantum});
                // A pipe held back by its rate drops out of later rounds but stays in m_active.
                if (n <= 0)
                    continue;
                transmit(p, n);
                lastServed = index;
                // Only pipes with more to send go to the next round, so the loop ends once each is
                // empty or out of credit.
                if (p.waitingSize() > 0)
                    next.push_back(index);
            }
            round.swap(next);
        }
        m_turn = (lastServed + 1) % count;
        // Pipes with nothing left waiting leave m_active and clear their flag.
        m_active.erase(std::remove_if(m_active.begin(), m_active.end(),
                                      [](Pipe *p) {
                                          if (p->waitingSize() > 0)
                                              return false;
                                          p->active = false;
                                          return true;
                                      }),
                       m_active.end());
        // Indices shift with the removal, so m_turn is only brought back into range.
        if (!m_active.empty())
            m_turn %= m_active.size();
        else
            m_turn = 0;
    }

    void transmit(Pipe &p, qint64 n)
    {
        WayState &w = *p.way;
        // Both buckets are charged, so the bytes count against the way's own rate and its shared
        // limit.
        if (w.own)
            w.own->take(n);
        if (w.shared)
            w.shared->take(n);
        w.bytes.fetch_add(n);
        const Time arrival = m_now + w.delay;
        const char *from = p.waiting.data() + p.waitingAt;
        // Bytes sent within the same millisecond travel as one piece.
        if (!p.flight.empty() && arrival - p.flight.back().arrival < std::chrono::milliseconds(1)) {
            // Merged bytes arrive with the earlier chunk, at most 1 ms before their own time, and
            // need no timer of their own.
            p.flight.back().bytes.append(from, size_t(n));
        } else {
            p.flight.push_back({arrival, std::string(from, size_t(n))});
            // Each timer delivers every chunk that is due by then, not only its own.
            m_timers.push({arrival, p.connection->id,
                           p.towardCallee ? TimerKind::DeliverFromCaller : TimerKind::DeliverToCaller});
        }
        p.inFlight += n;
        p.waitingAt += size_t(n);
        if (p.waitingAt == p.waiting.size()) {
            p.waiting.clear();
            p.waitingAt = 0;
        }
    }

    void fireTimers()
    {
        // Timers of removed connections stay in the heap and are dropped here when their id is not
        // found; ids are never reused.
        while (!m_timers.empty() && m_timers.top().at <= m_now) {
            const Timer t = m_timers.top();
            m_timers.pop();
            const auto it = m_connections.find(t.connection);
            if (it == m_connections.end())
                continue;
            Connection &c = *it->second;
            if (t.kind == TimerKind::Connect) {
                // If the connect fails, the connection is gone after this call.
                startConnect(c);
                continue;
            }
            Pipe &p = t.kind == TimerKind::DeliverFromCaller ? c.fromCaller : c.toCaller;
            // Moves every chunk due now, so a later timer may find nothing left to move.
            while (!p.flight.empty() && p.flight.front().arrival <= m_now) {
                Chunk &chunk = p.flight.front();
                if (p.outAt > 0 && p.outAt * 2 > p.out.size()) {
                    p.out.erase(0, p.outAt);
                    p.outAt = 0;
                }
                p.out += chunk.bytes;
                p.inFlight -= qint64(chunk.bytes.size());
                p.flight.pop_front();
            }
            // Flushing lowers held(), so updateInterest can ask for reading again.
            if (flush(c, p))
                updateInterest(c);
        }
    }

    // Writes what has arrived to the pipe's destination. False when the
    // connection is gone.
    bool flush(Connection &c, Pipe &p)
    {
        const bool towardCallee = p.towardCallee;
        // Until the callee is connected, delivered bytes stay in out, and afterConnect flushes
        // them.
        if (towardCallee && !c.connected)
            return true;
        const int fd = towardCallee ? c.callee : c.caller;
        while (p.outSize() > 0) {
            // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
            const ssize_t n = ::send(fd, p.out.data() + p.outAt, size_t(p.outSize()), MSG_NOSIGNAL);
            if (n > 0) {
                p.outAt += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            // A zero-byte send or any error other than EINTR or EAGAIN resets both sides.
            abort(c);
            return false;
        }
        p.out.clear();
        p.outAt = 0;
        return shutDownIfDone(c, p);
    }

    // Passes a half-close on once everything before it has arrived; ends
    // the connection when both directions are closed.
    bool shutDownIfDone(Connection &c, Pipe &p)
    {
        const bool towardCallee = p.towardCallee;
        // A half-close goes on only after end of file, only once, with nothing left in the pipe,
        // and never toward a callee that is still connecting.
        if (!p.eof || p.shutDown || !p.drained() || (towardCallee && !c.connected))
            return true;
        p.shutDown = true;
        ::shutdown(towardCallee ? c.callee : c.caller, SHUT_WR);
        if (c.fromCaller.shutDown && c.toCaller.shutDown) {
            // Both directions are half-closed, so the sockets are closed normally, not reset, and
            // the connection is freed.
            remove(c, false);
            return false;
        }
        return true;
    }

    // Asks epoll for what each socket of the connection waits for. A socket
    // that waits for nothing leaves the set: a hang-up would otherwise be
    // reported again and again while its reading is held back.
    void updateInterest(Connection &c)
    {
        auto wanted = [&](const Pipe &reading, const Pipe &writing) {
            quint32 m = 0;
            // Reading stops at end of file or when the pipe is full.
            if (!reading.eof && reading.held() < m_cap)
                m |= EPOLLIN;
            if (writing.outSize() > 0)
                m |= EPOLLOUT;
            return m;
        };
        setMask(c.caller, (c.id << 2) | kCallerSide, wanted(c.fromCaller, c.toCaller), c.callerMask, c.callerRegistered);
        // A callee still connecting waits only for writability, which signals that its connect has
        // ended.
        if (c.callee >= 0)
            setMask(c.callee, (c.id << 2) | kCalleeSide,
                    c.connected ? wanted(c.toCaller, c.fromCaller) : quint32(EPOLLOUT), c.calleeMask, c.calleeRegistered);
    }

    void setMask(int fd, quint64 tag, quint32 wanted, quint32 &current, bool &registered)
    {
        // Only changes reach epoll_ctl. The set is level-triggered, so a ready condition nobody
        // wants would wake the loop on every pass.
        if (registered && wanted == current)
            return;
        if (wanted == 0) {
            if (registered)
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
            registered = false;
            current = 0;
            return;
        }
        epoll_event ev{};
        ev.events = wanted;
        ev.data.u64 = tag;
        epoll_ctl(m_epoll, registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
        registered = true;
        current = wanted;
    }

    void abort(Connection &c) { remove(c, true); }

    // Takes the pipes out of scheduling and erases the connection, which destroys it: c must not
    // be used after this. Closing the sockets also takes them out of the epoll set.
    void remove(Connection &c, bool reset)
    {
        for (Pipe *p : {&c.fromCaller, &c.toCaller}) {
            if (p->active)
                m_active.erase(std::remove(m_active.begin(), m_active.end(), p), m_active.end());
        }
        if (!m_active.empty())
            m_turn %= m_active.size();
        // A reset for aborts; a normal close after both half-closes.
        if (reset) {
            closeWithReset(c.caller);
            closeWithReset(c.callee);
        } else {
            ::close(c.caller);
            if (c.callee >= 0)
                ::close(c.callee);
        }
        m_open.fetch_sub(1);
        // The id is copied first so the key stays valid while the element holding it is destroyed.
        const quint64 id = c.id;
        m_connections.erase(id);
    }

    // Most bytes one direction of a connection may hold, read but not yet delivered.
    const qint64 m_cap;
    int m_epoll = -1;
    int m_wake = -1;
    std::thread m_thread;
    // Touched only on the loop thread, where work posted by the destructor sets it.
    bool m_stop = false;
    // The time of the current pass, used for refills, arrivals and timers.
    Time m_now = Clock::now();

    // Guards m_shared, m_links, m_routes and m_error, which other threads add to or read. The loop
    // keeps raw pointers into them, and these stay valid because each entry is held by a
    // unique_ptr.
    mutable std::mutex m_configMutex;
    std::vector<std::unique_ptr<Bucket>> m_shared;
    std::vector<std::unique_ptr<LinkState>> m_links;
    std::vector<std::unique_ptr<Route>> m_routes;
    QString m_error;
    // The loop's own list of the routes' listeners, in epoll's tag order.
    std::vector<Route *> m_listeners;

    std::mutex m_postMutex;
    std::vector<std::function<void()>> m_posted;

    quint64 m_nextId = 0;
    std::unordered_map<quint64, std::unique_ptr<Connection>> m_connections;
    // Pipes with bytes waiting for the rate; m_turn is where schedule() starts its next round.
    std::vector<Pipe *> m_active;
    size_t m_turn = 0;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> m_timers;
    // Read by openConnections() from other threads; each connection counts from its accept until
    // remove().
    std::atomic<int> m_open{0};
};

LinkEmulator::LinkEmulator(qint64 bufferPerConnection) : m_loop(std::make_unique<Loop>(bufferPerConnection)) {}

LinkEmulator::~LinkEmulator() = default;

bool LinkEmulator::raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // Only the soft limit changes, up to the hard one.
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int LinkEmulator::addSharedLimit(qint64 bytesPerSecond)
{
    return m_loop->addSharedLimit(bytesPerSecond);
}

int LinkEmulator::addLink(const LinkSpec &spec)
{
    return m_loop->addLink(spec);
}

quint16 LinkEmulator::addRoute(int link, Caller caller, const QHostAddress &listenAddress, quint16 listenPort,
                               const QHostAddress &target, quint16 targetPort, const QHostAddress &source)
{
    return m_loop->addRoute(link, caller, listenAddress, listenPort, target, targetPort, source);
}

LinkEmulator::Counters LinkEmulator::counters(int link) const
{
    return m_loop->counters(link);
}

int LinkEmulator::openConnections() const
{
    return m_loop->openConnections();
}

QString LinkEmulator::error() const
{
    return m_loop->error();
}

} // namespace dc::test
