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

private:
    void onConnection();

    QTcpServer m_server;
    quint16 m_target;
    int m_pieceSize;
    int m_pauseMs;
    // Shared with the connections, which may outlive the proxy briefly.
    std::shared_ptr<qint64> m_pieces = std::make_shared<qint64>(0);
    std::shared_ptr<QByteArray> m_seen = std::make_shared<QByteArray>();
};

} // namespace dc::test
