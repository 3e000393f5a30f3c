#include "db/servernotices.h"

#include "platform/activitylog.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

namespace dc {

namespace {
extern "C" void onNotice(void *, const char *message)
{
    WriteLog(QStringLiteral("DE InfoMessage : ") + QString::fromUtf8(message).trimmed());
}
} // namespace

void forwardServerNotices(const QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    // The driver registers the handle under the struct's own name.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return;
    PGconn *connection = *static_cast<PGconn *const *>(handle.constData());
    if (connection)
        PQsetNoticeProcessor(connection, onNotice, nullptr);
}

} // namespace dc
