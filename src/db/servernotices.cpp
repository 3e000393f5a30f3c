/*
 * Sends libpq's notices to the activity log, one line each, unless a ServerNoticeSummary is alive.
 * While one lives, notices are counted in the shared g_summary, and the outermost summary writes a
 * single line when it ends. Nested summaries add to the same count.
 */
#include "db/servernotices.h"

#include "db/pgconnection.h"
#include "platform/activitylog.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

namespace dc {

namespace {

struct Summary {
    int count = 0;
    QString first;
};
// Non-null exactly while the outermost ServerNoticeSummary lives; onNotice reads it to choose
// between counting and logging.
Summary *g_summary = nullptr; // the event loop's thread only, as the store

extern "C" void onNotice(void *, const char *message)
{
    const QString text = oneLine(QString::fromUtf8(message).trimmed());
    if (g_summary) {
        if (g_summary->count++ == 0)
            g_summary->first = text;
        return;
    }
    WriteLog(QStringLiteral("DE InfoMessage : ") + text);
}

} // namespace

ServerNoticeSummary::ServerNoticeSummary(QString routine) : m_routine(std::move(routine))
{
    if (!g_summary)
        g_summary = new Summary;
    else
        m_routine.clear(); // an outer summary counts these too
}

ServerNoticeSummary::~ServerNoticeSummary()
{
    if (m_routine.isEmpty())
        return;
    const Summary summary = *g_summary;
    delete g_summary;
    g_summary = nullptr;
    // A single message is logged just as it would be without a summary; zero messages log nothing.
    if (summary.count == 1)
        WriteLog(QStringLiteral("DE InfoMessage : ") + summary.first);
    else if (summary.count > 1)
        WriteLog(QStringLiteral("DE InfoMessage : %1: %2 messages from the server; the first: %3")
                     .arg(m_routine)
                     .arg(summary.count)
                     .arg(summary.first));
}

void forwardServerNotices(const QSqlDatabase &db)
{
    if (PGconn *connection = postgresConnection(db))
        PQsetNoticeProcessor(connection, onNotice, nullptr);
}

} // namespace dc
