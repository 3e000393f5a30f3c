#pragma once

#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace dc::test {

// A raw TCP peer that speaks bytes, for checking exactly what a session
// sends and answers.
class RawPeer {
public:
    RawPeer() : m_owned(new QTcpSocket), m_socket(*m_owned) {}
    explicit RawPeer(QTcpSocket *adopted) : m_owned(adopted), m_socket(*m_owned) {}
    // From `from`, another loopback address standing for a stranger.
    bool connectTo(quint16 port, const QString &from = {});
    void send(const QByteArray &bytes);
    // Everything that arrives until nothing more comes for `settleMs`.
    QByteArray read(int timeoutMs = 5000, int settleMs = 60);
    // True when nothing arrives within ms.
    bool silent(int ms = 300);
    QTcpSocket &socket() { return m_socket; }

private:
    std::unique_ptr<QTcpSocket> m_owned;
    QTcpSocket &m_socket;
};

// A listening raw peer: accepts one connection.
class RawServer {
public:
    RawServer();
    quint16 port() const;
    bool waitForClient(int timeoutMs = 5000);
    RawPeer *client() { return m_client.get(); }
    void close();

private:
    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<RawPeer> m_client;
};

// Waits for a condition while the event loop runs.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000);

} // namespace dc::test
