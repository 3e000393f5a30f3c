#pragma once

#include "db/store.h"
#include "platform/activitylog.h"
#include "support/fakeclock.h"
#include "support/temphome.h"
#include "support/testdatabase.h"
#include "transfer/transfercontext.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace dc::test {

// One host "HQ" in a temporary home with an SQLite store that knows the
// partner "A" (127.0.0.1). Short time-outs; a fake clock for the watchdog.
class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TransferContext &ctx() { return *m_ctx; }
    Store &store() { return *m_store; }
    QByteArray logText() const;
    QString dataTransfer() const { return m_home->path(QStringLiteral("DataTransfer")); }
    // The home's own files protected as a running host protects them.
    AllowedRoots installationRoots() const;

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Store> m_store;
    Settings m_settings;
    FakeClock m_clock;
    std::unique_ptr<ActivityLog> m_log;
    std::unique_ptr<TransferContext> m_ctx;
};

// A raw TCP peer that speaks bytes, for checking exactly what a session
// sends and answers.
class RawPeer {
public:
    RawPeer() : m_owned(new QTcpSocket), m_socket(*m_owned) {}
    explicit RawPeer(QTcpSocket *adopted) : m_owned(adopted), m_socket(*m_owned) {}
    bool connectTo(quint16 port);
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
