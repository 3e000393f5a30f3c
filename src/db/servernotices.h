#pragma once

#include <QString>

class QSqlDatabase;

namespace dc {

// The server's informational messages (PostgreSQL NOTICE and the like) go to
// the activity log as "DE InfoMessage : <text>" instead of to the client
// library's standard error.
void forwardServerNotices(const QSqlDatabase &db);

// While one lives, the server's messages are counted instead of logged one
// by one, and one line says how many there were and what the first said: a
// VACUUM of a database whose tables the login does not own answers with a
// warning for each of them.
class ServerNoticeSummary {
public:
    explicit ServerNoticeSummary(QString routine);
    ~ServerNoticeSummary();
    ServerNoticeSummary(const ServerNoticeSummary &) = delete;
    ServerNoticeSummary &operator=(const ServerNoticeSummary &) = delete;

private:
    QString m_routine;
};

} // namespace dc
