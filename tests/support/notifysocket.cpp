/*
 * Binds a Unix datagram socket in a private temporary folder and records each datagram with its
 * steady-clock arrival time on a background thread. The constructor starts that thread only once
 * binding has succeeded, so listening() tells whether anything can arrive. The destructor sets the
 * stop flag and joins before closing the descriptor. The test thread reads a copy of the list
 * taken under the mutex, and arrivals() filters that copy by substring.
 */
#include "support/notifysocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace dc::test {

NotifySocket::NotifySocket()
{
    m_path = m_dir.filePath(QStringLiteral("notify"));
    const QByteArray path = m_path.toLocal8Bit();
    sockaddr_un address{};
    // A path that does not fit sun_path with room for its terminating zero leaves m_fd at -1. That
    // zero comes from the value-initialised address.
    if (path.size() >= qsizetype(sizeof(address.sun_path)))
        return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_thread = std::thread([this] { receive(); });
}

NotifySocket::~NotifySocket()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

void NotifySocket::receive()
{
    char buffer[4096];
    while (!m_stop) {
        pollfd p{m_fd, POLLIN, 0};
        // The 100 ms timeout bounds how long the destructor waits for the thread to see m_stop.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            continue;
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.append({now, QByteArray(buffer, qsizetype(n))});
    }
}

QList<NotifySocket::Message> NotifySocket::messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

QList<std::chrono::steady_clock::time_point> NotifySocket::arrivals(const QByteArray &text) const
{
    QList<std::chrono::steady_clock::time_point> times;
    for (const Message &m : messages())
        if (m.text.contains(text))
            times.append(m.at);
    return times;
}

} // namespace dc::test
