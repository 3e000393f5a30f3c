#pragma once

#include <QObject>
#include <QTcpServer>

#include <memory>

namespace dc::test {

// A loopback proxy that passes every connection on to `targetPort` and cuts
// whatever goes through, in both directions, into pieces of `pieceSize`
// bytes with `pauseMs` between them, as a slow or fragmenting link would.
// It keeps every byte it passed, as someone on the path would see them.
class SplittingProxy : public QObject {
    Q_OBJECT
public:
    SplittingProxy(quint16 targetPort, int pieceSize, int pauseMs, QObject *parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    qint64 piecesSent() const { return *m_pieces; }
    QByteArray seen() const { return *m_seen; }
    // Flips one byte on its way to the target: the one at `offset` of the
    // bytes a connection sends towards it, once.
    void flipByteAt(qint64 offset) { *m_flipAt = offset; }
    // Bytes delivered to the target so far (what the proxy holds back is
    // not counted).
    qint64 bytesTowardsTarget() const { return *m_towardsTarget; }

private:
    void onConnection();

    QTcpServer m_server;
    quint16 m_target;
    int m_pieceSize;
    int m_pauseMs;
    // Shared with the connections, which may outlive the proxy briefly.
    std::shared_ptr<qint64> m_pieces = std::make_shared<qint64>(0);
    std::shared_ptr<QByteArray> m_seen = std::make_shared<QByteArray>();
    std::shared_ptr<qint64> m_flipAt = std::make_shared<qint64>(-1);
    std::shared_ptr<qint64> m_towardsTarget = std::make_shared<qint64>(0);
};

} // namespace dc::test
