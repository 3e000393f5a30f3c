#include "db/store.h"

#include "platform/activitylog.h"

#include "db/pgconnection.h"
#include "db/servernotices.h"

#include <QAtomicInt>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QSqlError>

#include <algorithm>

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
    const QString probe = m_connectionName + QStringLiteral("-probe");
    if (QSqlDatabase::contains(probe)) {
        {
            QSqlDatabase db = QSqlDatabase::database(probe, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(probe);
    }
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
    if (Status s = store->connect(QStringLiteral("Store::open")); !s)
        return R::failure(s.error(), s.code());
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
        // A commit is on the disk before the statement returns: a received
        // item is confirmed to its sender right after its row is committed.
        auto full = store->query(QStringLiteral("Store::open"), QStringLiteral("PRAGMA synchronous=FULL"));
        if (!full)
            return R::failure(full.error(), full.code());
    }
    return R(std::move(store));
}

Status Store::connect(const QString &routine)
{
    const ConnectionParams &params = m_params;
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName) ? database() : QSqlDatabase();
    if (!db.isValid()) {
        if (params.backend == DatabaseBackend::SQLite) {
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
            db.setDatabaseName(params.sqlitePath);
            // The maintenance process and other programs share the file.
            // Statements first try without waiting; the store waits for a
            // lock itself (runLocked), so it knows when one was met.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        } else {
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
            db.setHostName(params.host);
            db.setPort(params.port);
            db.setDatabaseName(params.databaseName);
            db.setUserName(params.user);
            db.setPassword(params.password);
            db.setConnectOptions(QStringLiteral("connect_timeout=5"));
        }
    }
    if (!db.isValid())
        return Status::failure(QStringLiteral("%1: the Qt %2 driver is not installed").arg(routine, backendName(params.backend)));
    if (db.isOpen())
        db.close();
    if (!db.open())
        return Status::failure(QStringLiteral("%1: cannot open the %2: %3")
                                   .arg(routine, params.describe(), describeError(db.lastError())),
                               errorNumber(db.lastError()));
    m_transactionDepth = 0;
    m_appliedLockWait = -1;
    if (params.backend == DatabaseBackend::PostgreSQL) {
        forwardServerNotices(db);
        // A statement that waits on another session's lock, or runs away,
        // must not hold the host's one event loop for longer than this.
        QSqlQuery set(db);
        if (!set.exec(QStringLiteral("SET statement_timeout = %1").arg(std::max(0, params.statementTimeoutMs))))
            return Status::failure(QStringLiteral("%1: cannot set statement_timeout: %2")
                                       .arg(routine, describeError(set.lastError())));
        syncLockWait();
        if (m_appliedLockWait < 0)
            return Status::failure(QStringLiteral("%1: cannot set lock_timeout").arg(routine));
    }
    return {};
}

void Store::setConnectionLostHandler(std::function<void(const QString &)> handler)
{
    m_onLost = std::move(handler);
}

Status Store::reconnect()
{
    if (Status s = connect(QStringLiteral("Store::reconnect")); !s)
        return s;
    m_lost = false;
    return {};
}

void Store::noteFailure(const QString &error, const QString &sqlState)
{
    if (m_lost || m_params.backend != DatabaseBackend::PostgreSQL)
        return;
    // The server's last word before it closes the connection (shut down,
    // crashed, the backend terminated) arrives as an ordinary error while
    // libpq still holds the connection for good; it learns otherwise only
    // at the next statement.
    const bool serverEndedIt = sqlState.startsWith(QLatin1String("08")) || sqlState.startsWith(QLatin1String("57P0"));
    if (!serverEndedIt && !postgresConnectionBroken(database()))
        return;
    m_lost = true;
    if (m_onLost)
        m_onLost(error);
}

Status Store::lostFailure(const QString &routine) const
{
    return Status::failure(routine + QStringLiteral(": the connection to the database is lost"));
}

Result<QSqlQuery> Store::query(const QString &routine, const QString &sql, const QVariantList &binds)
{
    using R = Result<QSqlQuery>;
    if (m_lost)
        return R::failure(lostFailure(routine).error());
    lookAgainIfDue();
    QSqlQuery q(database());
    q.setForwardOnly(true);
    bool locked = false;
    auto failed = [&] {
        const QString error = routine + QStringLiteral(": ") + describeError(q.lastError());
        noteFailure(error, q.lastError().nativeErrorCode());
        return R::failure(error, locked ? kDatabaseLockedCode : errorNumber(q.lastError()));
    };
    // PostgreSQL cannot prepare DDL, so statements without values run as
    // they are; every statement with values is prepared and bound.
    const QString text = dialect().expand(sql);
    // Prepared anew for each try: on PostgreSQL preparing a statement
    // already waits for a lock on its tables.
    const auto exec = [&] {
        if (binds.isEmpty())
            return q.exec(text);
        if (!q.prepare(text))
            return false;
        for (const QVariant &v : binds)
            q.addBindValue(v);
        return q.exec();
    };
    if (!runLocked(routine, exec, [&] { return q.lastError(); }, &locked))
        return failed();
    if (m_locks.inSpell()) {
        const QString verb = text.trimmed().left(6).toUpper();
        if (verb == QLatin1String("INSERT") || verb == QLatin1String("UPDATE") || verb == QLatin1String("DELETE"))
            lookAgainIfDue(true);
    }
    return R(std::move(q));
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
    if (m_lost)
        return lostFailure(routine);
    lookAgainIfDue();
    QSqlDatabase db = database();
    if (!db.transaction()) {
        const QString error = routine + QStringLiteral(": cannot begin a transaction: ") + describeError(db.lastError());
        noteFailure(error, db.lastError().nativeErrorCode());
        return Status::failure(error, errorNumber(db.lastError()));
    }
    ++m_transactionDepth;
    // Whatever way it ends, the session is outside a transaction again
    // and may take the spell's lock wait.
    auto ended = [this] {
        m_transactionDepth = std::max(0, m_transactionDepth - 1);
        syncLockWait();
    };
    Status status = body();
    if (!status) {
        if (!m_lost)
            db.rollback();
        ended();
        return status;
    }
    bool locked = false;
    if (!runLocked(routine, [&] { return db.commit(); }, [&] { return db.lastError(); }, &locked)) {
        const QSqlError sqlError = db.lastError();
        const QString error = routine + QStringLiteral(": cannot commit: ") + describeError(sqlError);
        noteFailure(error, sqlError.nativeErrorCode());
        if (!m_lost)
            db.rollback();
        ended();
        return Status::failure(error, locked ? kDatabaseLockedCode : errorNumber(sqlError));
    }
    ended();
    lookAgainIfDue(true); // what it wrote went through: the lock may be gone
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
