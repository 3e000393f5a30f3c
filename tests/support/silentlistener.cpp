/*
 * Builds a raw IPv4 listening socket with a backlog chosen by mode. For DropsConnections it then
 * fills the single queue slot with a non-blocking connection of its own and waits up to 10 s for
 * that connection to complete. Each failure stops setup and records an errno-based message, so
 * ok() reports whether the listener behaves as asked.
 */
#include "support/silentlistener.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dc::test {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("SilentListener: %1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

SilentListener::SilentListener(const QHostAddress &address, Mode mode) : m_address(address)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    // toIPv4Address returns host byte order, so htonl converts it for the socket address.
    at.sin_addr.s_addr = htonl(address.toIPv4Address());
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // NeverGreets gets a large backlog so that connects keep completing into a queue nobody takes
    // from.
    const int backlog = mode == Mode::DropsConnections ? 0 : 4096;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0
        || listen(m_listener, backlog) != 0) {
        m_error = systemError("listen");
        return;
    }
    socklen_t len = sizeof at;
    // Port 0 was bound, so the port the kernel picked is read back. `at` then also serves as the
    // destination of the filler's connect.
    getsockname(m_listener, reinterpret_cast<sockaddr *>(&at), &len);
    m_port = ntohs(at.sin_port);
    if (mode == Mode::NeverGreets)
        return;

    // A backlog of 0 still queues one connection; ours takes that place.
    m_filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_filler < 0) {
        m_error = systemError("socket");
        return;
    }
    // EINPROGRESS is the normal result of a non-blocking connect. Completion is checked below.
    if (connect(m_filler, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
        m_error = systemError("connect");
        return;
    }
    pollfd p{m_filler, POLLOUT, 0};
    int error = 0;
    socklen_t errorLen = sizeof error;
    // Writability means the handshake ended. SO_ERROR tells success apart from a refused or failed
    // attempt.
    if (poll(&p, 1, 10000) != 1 || getsockopt(m_filler, SOL_SOCKET, SO_ERROR, &error, &errorLen) != 0 || error != 0)
        m_error = QStringLiteral("SilentListener: the connection that fills the queue did not complete");
}

SilentListener::~SilentListener()
{
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

} // namespace dc::test
