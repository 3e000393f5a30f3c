#pragma once

#include "db/connectionparams.h"

#include <QString>
#include <QTemporaryDir>

namespace dc::test {

// A PostgreSQL server of the test's own: a new cluster in a temporary
// folder on a free port, so a test may stop and start it under a running
// host without disturbing the machine's server that other tests share.
// Uses the server programs of the installed PostgreSQL; runs them as the
// postgres user when the test runs as root (the server refuses root).
class PrivatePostgres {
public:
    PrivatePostgres();
    ~PrivatePostgres();

    // False (with the reason) when no server programs are installed or the
    // cluster could not be made.
    bool available() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    bool start();
    bool stop(); // a fast shutdown: open connections are ended
    // The database "courier" on it, for a host's PreConfig.xml.
    ConnectionParams params() const;

private:
    bool run(const QString &program, const QStringList &args, QString *output = nullptr);

    QTemporaryDir m_dir;
    QString m_binDir;
    quint16 m_port = 0;
    bool m_asPostgres = false;
    bool m_running = false;
    QString m_error;
};

} // namespace dc::test
