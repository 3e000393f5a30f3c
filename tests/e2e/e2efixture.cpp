#include "e2efixture.h"

#include <cstdio>

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>

namespace dc::test {

QProcessEnvironment E2EHost::environment()
{
    auto env = QProcessEnvironment::systemEnvironment();
    // Short intervals and a 4096 KB checkpoint for every host; the durability test's large file is
    // sized against this checkpoint.
    env.insert(QStringLiteral("DATACOURIER_TIMING"),
               QStringLiteral("transfer=4000,watchdog=1000,closepause=50,finishpause=50,checkpointkb=4096"));
    env.insert(QStringLiteral("DATACOURIER_RECORD_CLOCK"), QStringLiteral("/dev/null"));
    return env;
}

E2EHost::E2EHost(QString id, quint16 port, std::optional<ConnectionParams> database)
    : m_id(std::move(id)), m_port(port), m_database(std::move(database))
{
    QStringList args{QStringLiteral("init"), QStringLiteral("--host-id"), m_id, QStringLiteral("--host-name"),
                     m_id + QStringLiteral(" host"), QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--ip"), QStringLiteral("127.0.0.1")};
    QByteArray input;
    if (m_database) {
        args << QStringLiteral("--postgres") << QStringLiteral("%1:%2").arg(m_database->host).arg(m_database->port)
             << QStringLiteral("--database") << m_database->databaseName << QStringLiteral("--user")
             << m_database->user << QStringLiteral("--password-stdin");
        // The password goes to --password-stdin followed by a newline, so it never appears in the
        // arguments.
        input = m_database->password.toUtf8() + "\n";
    }
    const auto init = dc(args, input);
    EXPECT_EQ(init.exitCode, 0) << init.err.constData();
    // The accounting program: records its arguments, one call per line.
    m_home.writeFile(QStringLiteral("ledger.sh"),
                     "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/ledger-calls.txt\"\n");
    QFile::setPermissions(m_home.path(QStringLiteral("ledger.sh")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(dc({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("ProgramBinaryName"),
                  QStringLiteral("ledger.sh")})
                  .exitCode,
              0);
}

E2EHost::~E2EHost()
{
    if (running())
        kill();
}

ExeResult E2EHost::dc(const QStringList &args, const QByteArray &input) const
{
    auto env = environment();
    // Variables set with setEnv override the shared ones with the same key.
    for (const QString &key : m_env.keys())
        env.insert(key, m_env.value(key));
    return runDatacourier(QStringList{QStringLiteral("--home"), m_home.root()} + args, input, 120000, env);
}

bool E2EHost::knows(const E2EHost &other) const
{
    return dc({QStringLiteral("host"), QStringLiteral("add"), other.id(), other.id() + QStringLiteral(" host"),
               QStringLiteral("127.0.0.1"), QString::number(other.port())})
               .exitCode
        == 0;
}

bool E2EHost::start()
{
    auto env = environment();
    for (const QString &key : m_env.keys())
        env.insert(key, m_env.value(key));
    m_process.setProcessEnvironment(env);
    // Merged channels let the "started:" line be found whichever stream the host writes it to.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(datacourierPath(), {QStringLiteral("--home"), m_home.root(), QStringLiteral("run"),
                                        QStringLiteral("--headless"), QStringLiteral("--no-maintenance")});
    if (!m_process.waitForStarted(10000))
        return false;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Polls in 100 ms steps for up to 30 s; a host that exits before printing "started:" fails at
    // once rather than at the time-out.
    while (timer.elapsed() < 30000) {
        m_process.waitForReadyRead(100);
        out += m_process.readAll();
        if (out.contains("started:"))
            return true;
        if (m_process.state() != QProcess::Running)
            break;
    }
    ADD_FAILURE() << m_id.toStdString() << " did not start: " << out.constData();
    return false;
}

int E2EHost::stop()
{
    // SIGTERM asks for an orderly stop; -1 means no end within 30 s or an abnormal exit.
    if (running())
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(30000))
        return -1;
    const int code = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    if (code != 0) {
        // What the host said last (a sanitizer report, for instance).
        std::fprintf(stderr, "%s ended with %d:\n%s\n", qPrintable(m_id), code,
                     m_process.readAll().right(6000).constData());
    }
    return code;
}

void E2EHost::kill()
{
    // Forces the process to end and waits for it, so the process is collected.
    m_process.kill();
    m_process.waitForFinished(10000);
}

qint64 E2EHost::peakMemory() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

std::unique_ptr<Store> E2EHost::store() const
{
    ConnectionParams p;
    p.sqlitePath = m_home.path(QStringLiteral("tvnDC.sqlite"));
    // Opens the PostgreSQL database when the host has one, otherwise tvnDC.sqlite in its home.
    auto s = Store::open(m_database ? *m_database : p);
    EXPECT_TRUE(s.ok()) << s.error().toStdString();
    return s.ok() ? std::move(*s) : nullptr;
}

QStringList E2EHost::ledgerCalls() const
{
    return QString::fromUtf8(m_home.readFile(QStringLiteral("ledger-calls.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray E2EHost::log() const
{
    // Reads only today's dated log file.
    return m_home.readFile(QStringLiteral("temp/tvnDC-LOG-%1.log").arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
}

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

qint64 queueItem(E2EHost &from, const QString &to, const QStringList &what)
{
    const auto r = from.dc(QStringList{QStringLiteral("queue"), QStringLiteral("add"), QStringLiteral("--to"), to} + what);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // The id printed by `queue add`; output that is not a number gives 0.
    return r.out.trimmed().toLongLong();
}

void pointAt(E2EHost &at, const QString &id, quint16 port)
{
    const auto r = at.dc({QStringLiteral("host"), QStringLiteral("add"), id, id + QStringLiteral(" host"),
                          QStringLiteral("127.0.0.1"), QString::number(port)});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
}

void TwoHostsE2E::SetUp()
{
    // Neither host gets a database, so both use SQLite, and each is registered with the other.
    hq = std::make_unique<E2EHost>(QStringLiteral("HQ"), freePort());
    branch = std::make_unique<E2EHost>(QStringLiteral("BRANCH01"), freePort());
    ASSERT_TRUE(hq->knows(*branch));
    ASSERT_TRUE(branch->knows(*hq));
}

void TwoHostsE2E::TearDown()
{
    for (E2EHost *h : {hq.get(), branch.get()})
        if (h && h->running())
            h->stop();
}

} // namespace dc::test
