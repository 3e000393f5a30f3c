// Locks that other programs hold on the host's database: how long a
// statement waits for one, how the host learns that one is gone, and what
// is logged about them.
#include "db/store.h"

#include "platform/activitylog.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <algorithm>

namespace dc {

namespace {

// The tables the host writes while it serves: a lock another session holds
// on any of them stops items (PostgreSQL; SQLite locks the whole file).
const QString kWrittenTables = QStringLiteral("FileIn, FileOut, FileContent, Host, Lock");

} // namespace

void logUnlessLocked(const QString &prefix, const QString &error, int code)
{
    if (!isLockFailure(code))
        WriteLog(prefix + error);
}

QString Store::lockWaitOf(const QSqlError &error) const
{
    if (error.type() == QSqlError::NoError)
        return {};
    if (backend() == DatabaseBackend::SQLite) {
        bool ok = false;
        const int code = error.nativeErrorCode().toInt(&ok);
        const QString text = error.databaseText();
        // SQLITE_BUSY (5) and SQLITE_LOCKED (6), extended codes included.
        if ((ok && (code & 0xff) == 5) || text.contains(QLatin1String("database is locked")))
            return QStringLiteral("the write lock of the SQLite database");
        if ((ok && (code & 0xff) == 6) || text.contains(QLatin1String("table is locked")))
            return QStringLiteral("a table lock of the SQLite database");
        return {};
    }
    const QString state = error.nativeErrorCode();
    if (state == QLatin1String("55P03"))
        return QStringLiteral("a lock on the PostgreSQL database (lock_timeout %1 ms)")
            .arg(m_locks.inSpell() ? 1 : std::max(1, m_params.lockTimeoutMs));
    if (state == QLatin1String("57014"))
        return QStringLiteral("the end of a statement (statement_timeout %1 ms)").arg(m_params.statementTimeoutMs);
    if (state == QLatin1String("40P01"))
        return QStringLiteral("a lock that another session waited for in turn (a deadlock)");
    return {};
}

void Store::tell(const QString &line, bool quiet) const
{
    if (!line.isEmpty())
        WriteLog(line, quiet);
}

Status Store::lockedFailure(const QString &routine) const
{
    return Status::failure(routine + QStringLiteral(": another program holds a lock on the database; tried again "
                                                    "later"),
                           kDatabaseLockedCode);
}

void Store::endSpell()
{
    tell(m_locks.freed());
    syncLockWait();
    if (m_onFreed)
        m_onFreed();
}

void Store::setSqliteBusyWait(int ms)
{
    QSqlQuery q(database());
    q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(std::max(0, ms)));
}

void Store::syncLockWait()
{
    if (backend() != DatabaseBackend::PostgreSQL || m_transactionDepth > 0)
        return;
    // lock_timeout 0 would mean no limit at all.
    const int wanted = m_locks.inSpell() ? 1 : std::max(1, m_params.lockTimeoutMs);
    if (wanted == m_appliedLockWait)
        return;
    QSqlQuery q(database());
    if (q.exec(QStringLiteral("SET lock_timeout = %1").arg(wanted)))
        m_appliedLockWait = wanted;
}

void Store::setLockTimeout(int ms)
{
    m_params.lockTimeoutMs = std::max(0, ms);
    syncLockWait();
}

Status Store::setStatementTimeout(int ms)
{
    m_params.statementTimeoutMs = std::max(0, ms);
    if (backend() != DatabaseBackend::PostgreSQL)
        return {};
    auto set = execute(QStringLiteral("setStatementTimeout"),
                       QStringLiteral("SET statement_timeout = %1").arg(m_params.statementTimeoutMs));
    return set ? Status() : Status::failureOf(set);
}

bool Store::runLocked(const QString &routine, const std::function<bool()> &exec,
                      const std::function<QSqlError()> &lastError, bool *locked)
{
    *locked = false;
    QElapsedTimer timer;
    timer.start();
    if (exec())
        return true;
    QString what = lockWaitOf(lastError());
    if (what.isEmpty())
        return false;
    qint64 waited = timer.elapsed();
    // SQLite: the first try did not wait. Outside a spell it tries once
    // more, waiting; in a spell it gives up at once.
    if (backend() == DatabaseBackend::SQLite && !m_locks.inSpell() && m_params.lockTimeoutMs > 0) {
        setSqliteBusyWait(m_params.lockTimeoutMs);
        timer.restart();
        const bool ok = exec();
        waited = timer.elapsed();
        setSqliteBusyWait(0);
        if (ok) {
            tell(m_locks.waited(routine, what, waited), true);
            return true;
        }
        const QString again = lockWaitOf(lastError());
        if (again.isEmpty())
            return false;
        what = again;
    }
    *locked = true;
    tell(m_locks.gaveUp(routine, what, waited));
    syncLockWait();
    return false;
}

Store::Probe Store::probe(bool wait, qint64 *waitedMs, QString *what)
{
    *waitedMs = 0;
    what->clear();
    QSqlDatabase db = database();
    QElapsedTimer timer;
    timer.start();
    if (backend() == DatabaseBackend::SQLite) {
        // On a connection of its own: a transaction begun and rolled back on
        // the host's connection could end a read that a caller still walks.
        const QString name = m_connectionName + QStringLiteral("-probe");
        QSqlDatabase probeDb = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!probeDb.isOpen()) {
            probeDb.setDatabaseName(m_params.sqlitePath);
            probeDb.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            if (!probeDb.open())
                return Probe::Free;
        }
        QSqlQuery q(probeDb);
        const auto begin = [&] { return q.exec(QStringLiteral("BEGIN IMMEDIATE")); };
        const auto busyWait = [&](int ms) {
            QSqlQuery(probeDb).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
        };
        bool ok = begin();
        const QString first = ok ? QString() : lockWaitOf(q.lastError());
        if (!ok && wait && m_params.lockTimeoutMs > 0 && !first.isEmpty()) {
            busyWait(m_params.lockTimeoutMs);
            timer.restart();
            ok = begin();
            busyWait(0);
            *waitedMs = timer.elapsed();
        }
        if (ok) {
            QSqlQuery(probeDb).exec(QStringLiteral("ROLLBACK"));
            *what = first; // what it waited for, if it did
            return Probe::Free;
        }
        *what = lockWaitOf(q.lastError());
        // Anything but a lock tells nothing about one.
        return what->isEmpty() ? Probe::Free : Probe::Locked;
    }
    // The write locks an UPDATE takes: a table lock another session holds
    // (SHARE and stronger) conflicts with them.
    if (!db.transaction())
        return Probe::Free;
    QSqlQuery q(db);
    bool ok = q.exec(QStringLiteral("SET LOCAL lock_timeout = %1").arg(wait ? std::max(1, m_params.lockTimeoutMs) : 1));
    ok = ok && q.exec(QStringLiteral("LOCK TABLE %1 IN ROW EXCLUSIVE MODE").arg(kWrittenTables));
    *waitedMs = timer.elapsed();
    const QSqlError error = q.lastError();
    db.rollback();
    if (ok)
        return Probe::Free;
    *what = lockWaitOf(error);
    return what->isEmpty() ? Probe::Free : Probe::Locked;
}

void Store::lookAgainIfDue(bool now)
{
    if (!m_locks.inSpell() || (!now && !m_locks.probeDue()) || m_transactionDepth > 0 || m_lost)
        return;
    qint64 waited = 0;
    QString what;
    if (probe(false, &waited, &what) == Probe::Free) {
        endSpell();
        return;
    }
    m_locks.probed();
}

Status Store::checkWritable(const QString &routine)
{
    if (m_lost)
        return lostFailure(routine);
    if (m_transactionDepth > 0)
        return {};
    qint64 waited = 0;
    QString what;
    if (m_locks.inSpell()) {
        if (m_locks.probeDue()) {
            if (probe(false, &waited, &what) == Probe::Free) {
                endSpell();
                return {};
            }
            m_locks.probed();
        }
        m_locks.gaveUp(routine, what, 0); // counted; the spell was told
        return lockedFailure(routine);
    }
    if (probe(true, &waited, &what) == Probe::Locked) {
        tell(m_locks.gaveUp(routine, what, waited));
        syncLockWait();
        return lockedFailure(routine);
    }
    if (waited >= 1 && !what.isEmpty())
        tell(m_locks.waited(routine, what, waited), true);
    return {};
}

} // namespace dc
