/*
 * Holds a database lock from a child process so tests can run code while the database is busy.
 * take() starts this same executable with DC_TEST_CHILD set to the job name, passing the backend,
 * connection details, release time and tables as arguments. In the child, holdLock, paired with
 * that name through the registrar, opens its own connection, takes the lock in a transaction and
 * prints "held", which take() waits for. release() closes the child's input and waits for the
 * child to commit and exit.
 */
#include "support/lockholder.h"

#include "support/childmode.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <cstdio>

namespace dc::test {

namespace {

constexpr const char *kJob = "db-lock-holder";

// Builds the string the child reads back with ConnectionParams::postgresFromKeyValues.
QString keyValues(const ConnectionParams &p)
{
    return QStringLiteral("host=%1 port=%2 user=%3 password=%4 dbname=%5")
        .arg(p.host)
        .arg(p.port)
        .arg(p.user, p.password, p.databaseName);
}

// args: sqlite PATH RELEASE_MS | postgres KEYVALUES RELEASE_MS TABLE…
int holdLock(const QStringList &args)
{
    // Exit codes: 2 too few arguments, 3 no connection, 4 a lock statement failed, 5 the commit
    // failed.
    if (args.size() < 3)
        return 2;
    const bool sqlite = args.at(0) == QLatin1String("sqlite");
    QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
                                                QStringLiteral("holder"));
    if (sqlite) {
        db.setDatabaseName(args.at(1));
        // The holder itself waits up to 30 s for a lock held by others instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else {
        const ConnectionParams p = ConnectionParams::postgresFromKeyValues(args.at(1));
        db.setHostName(p.host);
        db.setPort(p.port);
        db.setUserName(p.user);
        db.setPassword(p.password);
        db.setDatabaseName(p.databaseName);
    }
    if (!db.open()) {
        std::fprintf(stderr, "holder: %s\n", qPrintable(db.lastError().text()));
        return 3;
    }
    QSqlQuery q(db);
    // For SQLite, BEGIN IMMEDIATE takes the write lock at once and the update makes the
    // transaction a writer. For PostgreSQL, every argument after the third names a table to lock
    // exclusively.
    const QStringList statements = sqlite
        ? QStringList{QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("UPDATE Config SET ActiveHostID = ActiveHostID")}
        : QStringList{QStringLiteral("BEGIN"),
                      QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(args.mid(3).join(QStringLiteral(", ")))};
    for (const QString &sql : statements)
        if (!q.exec(sql)) {
            std::fprintf(stderr, "holder: %s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
            return 4;
        }
    // Flushed at once because the parent polls its output for this line.
    std::printf("held\n");
    std::fflush(stdout);
    const int releaseAfter = args.at(2).toInt();
    // Zero or more ends the hold by itself after that many ms; a negative time waits for
    // release().
    if (releaseAfter >= 0) {
        QThread::msleep(static_cast<unsigned long>(releaseAfter));
    } else {
        // Held until the test closes our input.
        while (std::getchar() != EOF) {
        }
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return 5;
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}

const ChildModeRegistrar registrar(kJob, holdLock);

} // namespace

LockHolder::LockHolder(ConnectionParams database, QStringList tables)
    : m_database(std::move(database)), m_tables(std::move(tables))
{
}

LockHolder::~LockHolder()
{
    if (holding())
        release();
}

bool LockHolder::take(int releaseAfterMs)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DC_TEST_CHILD"), QString::fromLatin1(kJob));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    QStringList args;
    if (m_database.backend == DatabaseBackend::SQLite)
        args << QStringLiteral("sqlite") << m_database.sqlitePath << QString::number(releaseAfterMs);
    else
        args << QStringLiteral("postgres") << keyValues(m_database) << QString::number(releaseAfterMs) << m_tables;
    m_output.clear();
    m_process.start(QCoreApplication::applicationFilePath(), args);
    if (!m_process.waitForStarted(10000))
        return false;
    // Also stops when the child exits, so a failed child does not wait out the 30 s.
    const bool held = QTest::qWaitFor(
        [this] {
            m_output += m_process.readAllStandardOutput();
            return m_output.contains("held\n") || m_process.state() != QProcess::Running;
        },
        30000);
    // The child's errors are added to m_output, where the failure can be read.
    if (!held || !m_output.contains("held\n")) {
        m_output += m_process.readAllStandardError();
        return false;
    }
    return true;
}

bool LockHolder::release()
{
    // Ends the child's wait for end of file; a child with a fixed release time finishes on its
    // own.
    m_process.closeWriteChannel();
    const bool ended = m_process.waitForFinished(30000);
    m_output += m_process.readAllStandardOutput() + m_process.readAllStandardError();
    // Succeeds only on a normal exit with code 0, which the child returns after its commit.
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

} // namespace dc::test
