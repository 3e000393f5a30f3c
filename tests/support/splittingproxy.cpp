/*
 * Relays each accepted loopback connection to the target through two Pipe objects, one per
 * direction. Both Pipes are children of the client socket. Each Pipe reads into a bounded pending
 * buffer and writes it out one piece per timer tick, and it stops reading while the buffer is full
 * so the sender feels back-pressure. The counters, the seen bytes and the flip offset live in
 * shared pointers held by the proxy and the Pipes. Only the Pipe toward the target gets the flip
 * offset and the delivered-bytes counter.
 */
#include "support/splittingproxy.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace dc::test {

namespace {

// One direction of one connection: bytes read from `from` leave for `to`
// a piece at a time.
class Pipe : public QObject {
public:
    Pipe(QTcpSocket *from, QTcpSocket *to, int pieceSize, int pauseMs, std::shared_ptr<qint64> pieces,
         std::shared_ptr<QByteArray> seen, QObject *parent, std::shared_ptr<qint64> flipAt = {},
         std::shared_ptr<qint64> passed = {})
        : QObject(parent), m_from(from), m_to(to), m_pieceSize(pieceSize), m_pieces(std::move(pieces)),
          m_seen(std::move(seen)), m_flipAt(std::move(flipAt)), m_passed(std::move(passed))
    {
        m_timer.setInterval(pauseMs);
        connect(&m_timer, &QTimer::timeout, this, &Pipe::sendPiece);
        // A real slow link pushes back: what the proxy holds is bounded, so
        // the sender's socket fills up as it would on such a link.
        from->setReadBufferSize(kHeld);
        connect(from, &QTcpSocket::readyRead, this, &Pipe::take);
    }

private:
    // The limit on what a Pipe holds, used both as the socket's read buffer size and as the cap on
    // m_pending.
    static constexpr qint64 kHeld = 256 * 1024;

    void take()
    {
        // At the limit reading pauses. sendPiece schedules take() again once a piece has left.
        if (!m_from || m_pending.size() >= kHeld)
            return;
        QByteArray bytes = m_from->read(kHeld - m_pending.size());
        if (bytes.isEmpty())
            return;
        if (m_flipAt) {
            // m_read counts the bytes this Pipe read before this batch, so the offset lies in the
            // batch when it falls in [m_read, m_read + size). For example, offset 10 with m_read 8
            // and 5 bytes flips bytes[2] by one bit. Setting the shared value to -1 makes the flip
            // happen once across all connections.
            if (*m_flipAt >= m_read && *m_flipAt < m_read + bytes.size()) {
                bytes[*m_flipAt - m_read] = char(bytes.at(*m_flipAt - m_read) ^ 0x20);
                *m_flipAt = -1;
            }
            // m_read advances only in the Pipe that was given a flip offset, the one toward the
            // target.
            m_read += bytes.size();
        }
        m_seen->append(bytes);
        m_pending += bytes;
        // The first piece leaves at once, and the timer spaces the rest pauseMs apart.
        if (!m_timer.isActive()) {
            sendPiece();
            m_timer.start();
        }
    }

    void sendPiece()
    {
        // The timer stops when the buffer is drained or the destination is gone. The next take()
        // restarts it.
        if (m_pending.isEmpty() || !m_to) {
            m_timer.stop();
            return;
        }
        const QByteArray piece = m_pending.left(m_pieceSize);
        m_to->write(piece);
        m_to->flush();
        if (m_passed)
            *m_passed += piece.size();
        // Removing m_pieceSize bytes from a shorter buffer simply empties it.
        m_pending.remove(0, m_pieceSize);
        ++*m_pieces;
        // Room again: what waits in the socket comes next.
        if (m_from && m_from->bytesAvailable() > 0)
            QTimer::singleShot(0, this, &Pipe::take);
    }

    QPointer<QTcpSocket> m_from, m_to;
    int m_pieceSize;
    std::shared_ptr<qint64> m_pieces;
    std::shared_ptr<QByteArray> m_seen;
    std::shared_ptr<qint64> m_flipAt, m_passed;
    qint64 m_read = 0;
    QByteArray m_pending;
    QTimer m_timer;
};

} // namespace

SplittingProxy::SplittingProxy(quint16 targetPort, int pieceSize, int pauseMs, QObject *parent)
    : QObject(parent), m_target(targetPort), m_pieceSize(pieceSize), m_pauseMs(pauseMs)
{
    connect(&m_server, &QTcpServer::newConnection, this, &SplittingProxy::onConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

void SplittingProxy::onConnection()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        // upstream is a child of client, so deleting the client also deletes the upstream socket
        // and both Pipes.
        auto *upstream = new QTcpSocket(client);
        upstream->connectToHost(QHostAddress::LocalHost, m_target);
        new Pipe(client, upstream, m_pieceSize, m_pauseMs, m_pieces, m_seen, client, m_flipAt, m_towardsTarget);
        new Pipe(upstream, client, m_pieceSize, m_pauseMs, m_pieces, m_seen, client);
        // Either side closing ends both, once what is under way has gone.
        connect(client, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        // Only the client is scheduled for deletion. Upstream and the Pipes go with it as its
        // children.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
}

} // namespace dc::test
