/*
 * Gives tests blocking helpers over Qt sockets that keep the event loop running while they wait.
 * RawPeer owns its socket whichever constructor built it. RawServer listens on an ephemeral
 * loopback port and hands the one connection it accepts to a RawPeer.
 */
#include "support/rawpeer.h"

#include <QTest>

namespace dc::test {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

bool RawPeer::connectTo(quint16 port, const QString &from)
{
    // Binding first makes `from` the connection's source address. An empty `from` leaves the
    // choice to the system.
    if (!from.isEmpty() && !m_socket.bind(QHostAddress(from)))
        return false;
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return m_socket.waitForConnected(5000);
}

void RawPeer::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

QByteArray RawPeer::read(int timeoutMs, int settleMs)
{
    QByteArray got;
    if (!waitUntil([&] { return m_socket.bytesAvailable() > 0; }, timeoutMs))
        return got;
    got += m_socket.readAll();
    // After the first bytes, reading continues while more arrive within settleMs of the last
    // batch. With settleMs 60, a reply split into two segments 20 ms apart comes back whole.
    while (QTest::qWaitFor([&] { return m_socket.bytesAvailable() > 0; }, settleMs))
        got += m_socket.readAll();
    return got;
}

bool RawPeer::silent(int ms)
{
    QTest::qWait(ms);
    return m_socket.bytesAvailable() == 0;
}

RawServer::RawServer() : m_server(std::make_unique<QTcpServer>())
{
    m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 RawServer::port() const
{
    return m_server->serverPort();
}

bool RawServer::waitForClient(int timeoutMs)
{
    if (!waitUntil([&] { return m_server->hasPendingConnections(); }, timeoutMs))
        return false;
    QTcpSocket *accepted = m_server->nextPendingConnection();
    // Detaching the socket from the server makes the RawPeer's unique_ptr its only owner.
    accepted->setParent(nullptr);
    m_client = std::make_unique<RawPeer>(accepted);
    return true;
}

void RawServer::close()
{
    if (m_client)
        m_client->socket().abort();
    m_server->close();
}

} // namespace dc::test
