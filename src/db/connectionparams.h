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

    // For messages: where the database is, without any secret.
    QString describe() const;

    // A PostgreSQL server from "host=… port=… user=… password=… dbname=…".
    static ConnectionParams postgresFromKeyValues(const QString &text);
};

} // namespace dc
