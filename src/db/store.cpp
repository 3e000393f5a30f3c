#include "db/store.h"

#include "platform/activitylog.h"

#include "db/servernotices.h"

#include <QAtomicInt>
#include <QSqlDriver>
#include <QSqlError>

namespace dc {

namespace {

QAtomicInt g_connectionCounter;

QString describeError(const QSqlError &error)
{
    QString text = error.text().trimmed();
    if (text.isEmpty())
        text = QStringLiteral("unknown database error");
    // Server messages come with DETAIL and HINT lines; the log keeps one
    // line per entry.
    return oneLine(text);
}

int errorNumber(const QSqlError &error)
{
    bool ok = false;
    const int n = error.nativeErrorCode().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

Store::Store(ConnectionParams params, QString connectionName)
    : m_params(std::move(params)), m_connectionName(std::move(connectionName))
{
}

Store::~Store()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase Store::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

Result<std::unique_ptr<Store>> Store::open(const ConnectionParams &params)
{
    using R = Result<std::unique_ptr<Store>>;
    const QString name = QStringLiteral("dc-store-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1));
    std::unique_ptr<Store> store(new Store(params, name));
    {
        QSqlDatabase db;
        if (params.backend == DatabaseBackend::SQLite) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(params.sqlitePath);
            // The maintenance process and other programs share the file.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(params.host);
            db.setPort(params.port);
            db.setDatabaseName(params.databaseName);
            db.setUserName(params.user);
            db.setPassword(params.password);
            db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        }
        if (!db.isValid())
            return R::failure(QStringLiteral("Store::open: the Qt %1 driver is not installed")
                                  .arg(backendName(params.backend)));
        if (!db.open())
            return R::failure(QStringLiteral("Store::open: cannot open the %1: %2")
                                  .arg(params.describe(), describeError(db.lastError())),
                              errorNumber(db.lastError()));
        if (params.backend == DatabaseBackend::PostgreSQL)
            forwardServerNotices(db);
    }
    if (params.backend == DatabaseBackend::SQLite) {
        // Reading the catalog fails at once on a file that is not a database,
        // before anything could be written to it.
        if (auto probe = store->query(QStringLiteral("Store::open"), QStringLiteral("SELECT count(*) FROM sqlite_master"));
            !probe)
            return R::failure(QStringLiteral("Store::open: %1 is not a usable SQLite database: %2")
                                  .arg(params.sqlitePath, probe.error()),
                              probe.code());
        auto wal = store->query(QStringLiteral("Store::open"), QStringLiteral("PRAGMA journal_mode=WAL"));
        if (!wal)
            return R::failure(wal.error(), wal.code());
    }
    return R(std::move(store));
}

Result<QSqlQuery> Store::query(const QString &routine, const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(database());
    q.setForwardOnly(true);
    // PostgreSQL cannot prepare DDL, so statements without values run as
    // they are; every statement with values is prepared and bound.
    if (binds.isEmpty()) {
        if (!q.exec(dialect().expand(sql)))
            return Result<QSqlQuery>::failure(routine + QStringLiteral(": ") + describeError(q.lastError()),
                                              errorNumber(q.lastError()));
        return Result<QSqlQuery>(std::move(q));
    }
    if (!q.prepare(dialect().expand(sql)))
        return Result<QSqlQuery>::failure(routine + QStringLiteral(": ") + describeError(q.lastError()),
                                          errorNumber(q.lastError()));
    for (const QVariant &v : binds)
        q.addBindValue(v);
    if (!q.exec())
        return Result<QSqlQuery>::failure(routine + QStringLiteral(": ") + describeError(q.lastError()),
                                          errorNumber(q.lastError()));
    return Result<QSqlQuery>(std::move(q));
}

Result<int> Store::execute(const QString &routine, const QString &sql, const QVariantList &binds)
{
    auto q = query(routine, sql, binds);
    if (!q)
        return Result<int>::failure(q.error(), q.code());
    return q->numRowsAffected();
}

Status Store::transaction(const QString &routine, const std::function<Status()> &body)
{
    QSqlDatabase db = database();
    if (!db.transaction())
        return Status::failure(routine + QStringLiteral(": cannot begin a transaction: ")
                                   + describeError(db.lastError()),
                               errorNumber(db.lastError()));
    Status status = body();
    if (!status) {
        db.rollback();
        return status;
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        return Status::failure(routine + QStringLiteral(": cannot commit: ") + describeError(error),
                               errorNumber(error));
    }
    return {};
}

Result<QDateTime> Store::databaseNow()
{
    auto q = query(QStringLiteral("databaseNow"), QStringLiteral("SELECT {NOW}"));
    if (!q)
        return Result<QDateTime>::failure(q.error(), q.code());
    if (!q->next())
        return Result<QDateTime>::failure(QStringLiteral("databaseNow: no row"));
    return sqlToDateTime(q->value(0));
}

namespace {

// "YYYY-MM-DD HH:MM:SS" (a 'T' instead of the blank, and milliseconds
// after a '.', allowed), read digit by digit: the form every time of this
// program is stored in, read many thousand times for a long list, where a
// format-string parse costs ten times as much. Anything else is left to
// Qt's parsers.
QDateTime parseStoredDateTime(const QString &text)
{
    if (text.size() != 19 && !(text.size() == 23 && text.at(19) == QLatin1Char('.')))
        return {};
    auto digits = [&](int from, int count, int &out) {
        out = 0;
        for (int i = from; i < from + count; ++i) {
            const char16_t c = text.at(i).unicode();
            if (c < u'0' || c > u'9')
                return false;
            out = out * 10 + (c - u'0');
        }
        return true;
    };
    int y, mo, d, h, mi, se, ms = 0;
    if (text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-')
        || (text.at(10) != QLatin1Char(' ') && text.at(10) != QLatin1Char('T')) || text.at(13) != QLatin1Char(':')
        || text.at(16) != QLatin1Char(':'))
        return {};
    if (!digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d) || !digits(11, 2, h) || !digits(14, 2, mi)
        || !digits(17, 2, se) || (text.size() == 23 && !digits(20, 3, ms)))
        return {};
    const QDate date(y, mo, d);
    const QTime time(h, mi, se, ms);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

} // namespace

QDateTime sqlToDateTime(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.typeId() == QMetaType::QDate)
        return QDateTime(value.toDate(), QTime(0, 0));
    const QString text = value.toString();
    if (const QDateTime quick = parseStoredDateTime(text); quick.isValid())
        return quick;
    QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODate);
    if (!dt.isValid())
        dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    return dt;
}

} // namespace dc
