#pragma once

#include "db/store.h"
#include "support/exerunner.h"
#include "support/freeport.h"
#include "support/temphome.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace dc::test {

// A host of the end-to-end tests: its own home, SQLite database and port,
// run as a separate `datacourier run` process with short time-outs, and an
// accounting program that records how it was started.
class E2EHost {
public:
    // database: a PostgreSQL database for this host instead of its own
    // SQLite file.
    E2EHost(QString id, quint16 port, std::optional<ConnectionParams> database = std::nullopt);
    ~E2EHost();

    const QString &id() const { return m_id; }
    quint16 port() const { return m_port; }
    TempHome &home() { return m_home; }

    // Runs a datacourier command on this home.
    ExeResult dc(const QStringList &args, const QByteArray &input = {}) const;
    bool knows(const E2EHost &other) const;

    // Environment variables added for this host's run and commands (a clock
    // recorder…).
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }
    bool start();
    int stop();  // SIGTERM
    void kill(); // SIGKILL, as a crash
    bool running() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    // The most memory the running host has held (VmHWM), in bytes.
    qint64 peakMemory() const;

    std::unique_ptr<Store> store() const;
    QStringList ledgerCalls() const;
    QString received(const QString &relative) const { return m_home.path(QStringLiteral("DataTransfer/") + relative); }
    QByteArray log() const;

    static QProcessEnvironment environment();

private:
    QString m_id;
    quint16 m_port;
    std::optional<ConnectionParams> m_database;
    TempHome m_home{TempHome::Contents::Empty};
    QProcess m_process;
    QProcessEnvironment m_env;
};


// `size` bytes that do not compress.
QByteArray randomBytes(qint64 size);

// Queues an item at `from` for `to` (`what`: --file PATH, --command TEXT,
// …) through the command line; the new FileID.
qint64 queueItem(E2EHost &from, const QString &to, const QStringList &what);
// Makes `at` look for host `id` on this loopback port (a proxy, a peer).
void pointAt(E2EHost &at, const QString &id, quint16 port);

// Two hosts that know each other, HQ and BRANCH01, neither started.
class TwoHostsE2E : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<E2EHost> hq, branch;
};

} // namespace dc::test
