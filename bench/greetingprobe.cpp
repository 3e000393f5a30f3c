#include "greetingprobe.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double elapsedMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

int openFiles(qint64 pid)
{
    // System is needed to list the fd symlinks even when broken; a vanished pid yields 0.
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

double residentMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // VmRSS is in kB: "VmRSS:  204800 kB" gives 200 MB; no such line gives 0.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank, rounded: 10 values at 0.95 give index int(8.55 + 0.5) = 9, the largest.
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

GreetingProbe::GreetingProbe(quint16 port, qint64 pid, int intervalMs, int waitMs)
    : m_port(port), m_pid(pid), m_intervalMs(intervalMs), m_waitMs(waitMs)
{
    m_thread = std::thread([this] { run(); });
}

GreetingProbe::~GreetingProbe()
{
    stop();
}

GreetingProbe::Figures GreetingProbe::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    Figures f = m_figures;
    // Every outcome counts as a sample, greeted or not.
    f.samples = int(m_greetings.size()) + f.turnedAway + f.noAnswer;
    f.medianMs = percentile(m_greetings, 0.5);
    f.p95Ms = percentile(m_greetings, 0.95);
    f.maxMs = m_greetings.empty() ? 0 : *std::max_element(m_greetings.begin(), m_greetings.end());
    return f;
}

void GreetingProbe::run()
{
    while (!m_stop) {
        const auto started = Clock::now();
        const double ms = sample();
        {
            std::lock_guard lock(m_mutex);
            if (ms >= 0)
                m_greetings.push_back(ms);
            else if (ms == -1)
                ++m_figures.turnedAway;
            else
                ++m_figures.noAnswer;
            m_figures.maxOpenFiles = std::max(m_figures.maxOpenFiles, openFiles(m_pid));
            m_figures.maxRssMB = std::max(m_figures.maxRssMB, residentMB(m_pid));
        }
        // Waits out the rest of the interval in 10 ms steps; a sample longer than the interval
        // starts the next at once.
        while (!m_stop && elapsedMs(started) < m_intervalMs)
            usleep(10000);
    }
}

double GreetingProbe::sample() const
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -2;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto started = Clock::now();
    double result = -2;
    // The poll runs in steps of at most 200 ms so stop is seen. Data gives the elapsed time; a
    // close, reset or refused connect makes recv return 0 or fail, giving -1. The wait running out
    // gives -2.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 || errno == EINPROGRESS) {
        pollfd p{fd, POLLIN, 0};
        while (!m_stop) {
            const int left = m_waitMs - int(elapsedMs(started));
            if (left <= 0 || poll(&p, 1, std::min(left, 200)) < 0)
                break;
            if (p.revents == 0)
                continue;
            char c = 0;
            const ssize_t n = ::recv(fd, &c, 1, 0);
            result = n > 0 ? elapsedMs(started) : -1;
            break;
        }
    }
    // Reset rather than linger: the host must not wait on a probe.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    return result;
}
