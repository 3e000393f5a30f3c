#pragma once

class QSqlDatabase;

namespace dc {

// The server's informational messages (PostgreSQL NOTICE and the like) go to
// the activity log as "DE InfoMessage : <text>" instead of to the client
// library's standard error.
void forwardServerNotices(const QSqlDatabase &db);

} // namespace dc
