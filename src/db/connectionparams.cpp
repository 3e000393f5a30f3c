#include "db/connectionparams.h"

namespace dc {

QString backendName(DatabaseBackend backend)
{
    return backend == DatabaseBackend::PostgreSQL ? QStringLiteral("PostgreSQL")
                                                  : QStringLiteral("SQLite");
}

QString ConnectionParams::describe() const
{
    if (backend == DatabaseBackend::SQLite)
        return QStringLiteral("SQLite database %1").arg(sqlitePath);
    return QStringLiteral("PostgreSQL database %1 on %2:%3 as %4")
        .arg(databaseName, host)
        .arg(port)
        .arg(user);
}

} // namespace dc
