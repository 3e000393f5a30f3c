#pragma once

#include <QTcpServer>

namespace dc {

// A listening socket whose connections can switch to TLS: each accepted
// connection is a QSslSocket, in clear until both sides agree to switch.
class SecureTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

} // namespace dc
