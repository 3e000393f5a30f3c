#pragma once

#include <QString>

namespace dc {

enum class DatabaseBackend { SQLite, PostgreSQL };

QString backendName(DatabaseBackend backend);

// Everything needed to open the store. The password is never logged.
struct ConnectionParams {
    DatabaseBackend backend = DatabaseBackend::SQLite;
    QString sqlitePath;   // SQLite: the database file
    QString host;         // PostgreSQL
    int port = 5432;
    QString databaseName;
    QString user;
    QString password;
    // How long a statement waits for a lock that another program holds
    // (SQLite's busy wait on the file, PostgreSQL's lock_timeout) before it
    // gives up. The running host shortens it (DCLockTimeoutMs) once it
    // serves; start-up and the one-shot commands wait this long, since
    // nothing else waits on them.
    int lockTimeoutMs = kCommandLockTimeoutMs;
    // PostgreSQL's statement_timeout, 0 for none: the running host sets
    // one (DCStatementTimeoutMs) once it serves; a schema upgrade or a
    // maintenance pass may take as long as it needs.
    int statementTimeoutMs = 0;

    static constexpr int kCommandLockTimeoutMs = 10000;
    static constexpr int kDefaultStatementTimeoutMs = 30000;

    // For messages: where the database is, without any secret.
    QString describe() const;

    // A PostgreSQL server from "host=… port=… user=… password=… dbname=…".
    static ConnectionParams postgresFromKeyValues(const QString &text);
};

} // namespace dc
