#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

namespace dc::test {

// A small HTTP server on loopback for tests: each path answers with a
// status and a body, or never answers at all. It records the request lines.
class TestHttpServer : public QObject {
public:
    struct Route {
        int status = 200;
        QByteArray body;
        bool hang = false;
    };

    TestHttpServer();
    QString baseUrl() const; // http://127.0.0.1:<port>/
    void route(const QByteArray &path, Route r) { m_routes[path] = r; }
    const QStringList &requests() const { return m_requests; }

private:
    void onConnection();
    QTcpServer m_server;
    QMap<QByteArray, Route> m_routes;
    QStringList m_requests;
};

} // namespace dc::test
