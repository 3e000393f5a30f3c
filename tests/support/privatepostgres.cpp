/*
 * Creates and runs a throwaway PostgreSQL cluster. The constructor picks the newest installed
 * server version, initialises a data folder, starts the server on a free port and creates the
 * database. It records the first failure in m_error and goes no further. start() and stop() drive
 * pg_ctl on the same data folder and keep m_running in step, so the destructor stops only a server
 * it believes is up. Every program goes through run(), which wraps it in runuser when the test
 * runs as root.
 */
#include "support/privatepostgres.h"

#include "support/freeport.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <unistd.h>

namespace dc::test {

namespace {

QString newestServerBinDir()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator collator;
    collator.setNumericMode(true);
    // Numeric collation orders names such as 9.6, 10 and 16 by value, so the reverse walk below
    // tries the newest first. Plain string order would put 9.6 after 16.
    std::sort(versions.begin(), versions.end(), collator);
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        // A version folder lacking either program is skipped in favour of an older one.
        if (QFile::exists(bin + QStringLiteral("/pg_ctl")) && QFile::exists(bin + QStringLiteral("/initdb")))
            return bin;
    }
    return {};
}

} // namespace

PrivatePostgres::PrivatePostgres()
{
    m_binDir = newestServerBinDir();
    if (m_binDir.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server programs under /usr/lib/postgresql");
        return;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return;
    }
    // An effective uid of 0 is root. The folder is handed to postgres before initdb so that the
    // server, run as that user, can write in it.
    m_asPostgres = ::geteuid() == 0;
    if (m_asPostgres && !run(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), m_dir.path()})) {
        m_error = QStringLiteral("cannot hand the cluster folder to the postgres user");
        return;
    }
    m_port = freePort();
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QString output;
    // -U makes courier the superuser, and -A trust admits local logins without checking a
    // password, which params() relies on.
    if (!run(m_binDir + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("courier"), QStringLiteral("-A"),
              QStringLiteral("trust"), QStringLiteral("--no-sync"), QStringLiteral("-E"), QStringLiteral("UTF8")},
             &output)) {
        m_error = QStringLiteral("initdb failed: ") + output;
        return;
    }
    if (!start()) {
        m_error = QStringLiteral("the private server did not start");
        return;
    }
    if (!run(m_binDir + QStringLiteral("/createdb"),
             {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port),
              QStringLiteral("-U"), QStringLiteral("courier"), QStringLiteral("courier")},
             &output))
        m_error = QStringLiteral("createdb failed: ") + output;
}

PrivatePostgres::~PrivatePostgres()
{
    if (m_running)
        stop();
}

bool PrivatePostgres::start()
{
    // -k puts the server's Unix socket in the temporary folder instead of the system socket
    // folder. fsync=off gives up durability for speed.
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                                .arg(m_port)
                                .arg(m_dir.path());
    // -w makes pg_ctl return only once the server accepts connections or has failed to start, so
    // m_running reflects a usable server.
    m_running = run(m_binDir + QStringLiteral("/pg_ctl"),
                    {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
                     m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options, QStringLiteral("-w"),
                     QStringLiteral("start")});
    return m_running;
}

bool PrivatePostgres::stop()
{
    const bool stopped = run(m_binDir + QStringLiteral("/pg_ctl"),
                             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                              QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    // After a failed stop m_running stays true, so the destructor tries once more.
    if (stopped)
        m_running = false;
    return stopped;
}

ConnectionParams PrivatePostgres::params() const
{
    ConnectionParams p;
    p.backend = DatabaseBackend::PostgreSQL;
    p.host = QStringLiteral("127.0.0.1");
    p.port = m_port;
    p.databaseName = QStringLiteral("courier");
    p.user = QStringLiteral("courier");
    p.password = QStringLiteral("courier"); // the cluster trusts local logins
    return p;
}

bool PrivatePostgres::run(const QString &program, const QStringList &args, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir.path());
    // chown has to run as root itself, so it alone is not wrapped in runuser.
    if (m_asPostgres && program != QLatin1String("chown"))
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args);
    else
        process.start(program, args);
    // A program that does not start within 10 s or finish within 120 s counts as failed. Its
    // output is collected either way.
    const bool finished = process.waitForStarted(10000) && process.waitForFinished(120000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // Success needs a normal exit with code 0. A crash or a nonzero code returns false.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace dc::test
