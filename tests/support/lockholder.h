#pragma once

#include "db/connectionparams.h"

#include <QProcess>
#include <QStringList>

namespace dc::test {

// Another program's lock on a database, held by a child process of the
// test as the accounting program would hold it: on SQLite a write
// transaction on the file (a row of Config changed, not committed), on
// PostgreSQL an ACCESS EXCLUSIVE lock on `tables`.
class LockHolder {
public:
    explicit LockHolder(ConnectionParams database, QStringList tables = {QStringLiteral("FileIn")});
    ~LockHolder();
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    // Starts the child and returns once it holds the lock. With
    // releaseAfterMs >= 0 the child lets go by itself that long after it
    // took the lock; otherwise it holds it until release().
    bool take(int releaseAfterMs = -1);
    // The child commits and ends; returns once it has.
    bool release();
    bool holding() const { return m_process.state() == QProcess::Running; }
    QString output() const { return QString::fromUtf8(m_output); }

private:
    ConnectionParams m_database;
    QStringList m_tables;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace dc::test
