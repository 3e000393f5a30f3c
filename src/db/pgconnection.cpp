/*
 * Reaches under Qt's SQL layer to the libpq connection of a PostgreSQL QSqlDatabase, so callers
 * can ask libpq itself whether the server link is lost.
 */
#include "db/pgconnection.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

namespace dc {

pg_conn *postgresConnection(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // The driver registers the handle under the struct's own name.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

bool postgresConnectionBroken(const QSqlDatabase &db)
{
    PGconn *connection = postgresConnection(db);
    // A non-PostgreSQL or invalid database yields null here and so counts as not broken.
    return connection && PQstatus(connection) == CONNECTION_BAD;
}

} // namespace dc
