#pragma once

class QSqlDatabase;
struct pg_conn;

namespace dc {

// The PostgreSQL driver's own connection behind a Qt connection, or null
// when the connection is not a PostgreSQL one (or not open).
pg_conn *postgresConnection(const QSqlDatabase &db);

// Whether libpq has given the connection up (the server ended it, was
// restarted, or the network dropped it). libpq never reconnects by itself,
// so every later statement on it fails until the connection is opened
// again.
bool postgresConnectionBroken(const QSqlDatabase &db);

} // namespace dc
