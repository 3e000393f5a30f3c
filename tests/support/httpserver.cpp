/*
 * Serves fixed answers over HTTP on a loopback port the system picks. Each connection gathers
 * bytes until the blank line that ends the headers, records the request target, and looks up the
 * route by the path without its query. It then answers once and closes.
 */
#include "support/httpserver.h"

#include <QTcpSocket>

namespace dc::test {

TestHttpServer::TestHttpServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onConnection);
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
}

void TestHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Each connection gets its own buffer, shared with the lambda so it outlives this loop.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n"))
                return;
            const QByteArray target = buffer->split(' ').value(1);
            m_requests << QString::fromLatin1(target);
            const QByteArray path = target.split('?').first();
            // Unknown paths get 404 with the body "not found".
            const Route r = m_routes.value(path, Route{404, "not found", false});
            if (r.hang)
                return; // keep the connection open and say nothing
            const QByteArray reason = r.status == 200 ? "OK" : "Error";
            socket->write("HTTP/1.1 " + QByteArray::number(r.status) + " " + reason + "\r\nContent-Type: text/plain\r\n"
                          + "Content-Length: " + QByteArray::number(r.body.size()) + "\r\nConnection: close\r\n\r\n"
                          + r.body);
            socket->disconnectFromHost();
        });
        // The socket deletes itself once either side closes the connection.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

} // namespace dc::test
