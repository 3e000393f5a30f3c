/*
 * Builds a benchmark fleet and tears it down. build readies a temporary folder, a link emulator
 * and a private PostgreSQL. makeOffice then initialises the office home, and makeBranches wires
 * each branch's link and routes and runs the set-up shell scripts. startOffice and startBranches
 * launch `run` processes and wait for "started:" in each home's run.log. Every process started
 * here gets m_env and PR_SET_PDEATHSIG. The ports the emulator returns (m_downPorts, m_upPorts)
 * are written into the host tables, so the routes must exist before the scripts are built. The
 * destructor signals every live host at once, then waits, kills any left and closes the stores.
 */
#include "fleetnetwork.h"

#include "support/freeport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

#include <signal.h>
#include <sys/prctl.h>

using dc::test::ExeResult;
using dc::test::LinkEmulator;

namespace {

// Places host i of a block on loopback with 250 hosts per third octet and the last octet from 1 to
// 250, so it never ends in 0; block 1, i = 253 gives 127.1.1.4.
QHostAddress addressIn(int block, int i)
{
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(block).arg(i / 250).arg(i % 250 + 1));
}

// Quotes for /bin/sh: each embedded quote becomes '\'' (close, escaped quote, reopen), so it's
// becomes 'it'\''s'.
QString quoted(const QString &s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Polls the event loop (QProcess reports its children through it) until
// `done` or `ms` have passed.
bool pump(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // done is tested before the deadline, so a condition met at the deadline still returns true.
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        // Processing events is what lets QProcess notice a child's exit; the short sleep keeps the
        // loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

FleetNetwork::FleetNetwork(Options options) : m_options(std::move(options))
{
    // With keep set, the homes and logs survive the object.
    m_dir.setAutoRemove(!m_options.keep);
    m_env = QProcessEnvironment::systemEnvironment();
    // No inherited value reaches the children; every command here names its home with --home
    // instead.
    m_env.remove(QStringLiteral("DATACOURIER_HOME"));
    if (!m_options.timing.isEmpty())
        m_env.insert(QStringLiteral("DATACOURIER_TIMING"), m_options.timing);
}

FleetNetwork::~FleetNetwork()
{
    // Every host at once: a SIGTERM each, then the wait.
    std::vector<QProcess *> running;
    // Every live host is collected first so all SIGTERMs go out before any wait, and they share
    // one 30 s wait instead of one each.
    for (auto &b : m_branches)
        if (b && b->state() != QProcess::NotRunning)
            running.push_back(b.get());
    if (m_office && m_office->state() != QProcess::NotRunning)
        running.push_back(m_office.get());
    std::fprintf(stderr, "fleet_bench: stopping %zu hosts...\n", running.size());
    for (QProcess *p : running)
        p->terminate();
    pump([&] { return std::all_of(running.begin(), running.end(), [](QProcess *p) { return p->state() == QProcess::NotRunning; }); },
         30000);
    // Hosts still running after the shared wait are killed, each waited on for up to 5 s.
    for (QProcess *p : running)
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    // The stores are closed only after the hosts have stopped.
    m_branchStores.clear();
    m_officeStore.reset();
    if (m_options.keep)
        std::fprintf(stderr, "fleet_bench: homes kept in %s\n", qPrintable(m_dir.path()));
}

QString FleetNetwork::exe() const
{
    return dc::test::datacourierPath();
}

QString FleetNetwork::branchId(int i) const
{
    // Three digits, zero-padded, counting from 1: i = 6 gives B007.
    return QStringLiteral("B%1").arg(i + 1, 3, 10, QLatin1Char('0'));
}

QString FleetNetwork::branchHome(int i) const
{
    return m_dir.filePath(branchId(i));
}

QString FleetNetwork::officeHome() const
{
    return m_dir.filePath(QStringLiteral("OFFICE"));
}

QString FleetNetwork::workPath(const QString &name) const
{
    return m_dir.filePath(name);
}

ExeResult FleetNetwork::office(const QStringList &args) const
{
    return dc::test::runDatacourier(QStringList{QStringLiteral("--home"), officeHome()} + args, {}, 300000, m_env);
}

ExeResult FleetNetwork::branch(int i, const QStringList &args) const
{
    return dc::test::runDatacourier(QStringList{QStringLiteral("--home"), branchHome(i)} + args, {}, 300000, m_env);
}

QString FleetNetwork::officeSetting(const QString &key) const
{
    // "KEY=VALUE" or the value alone.
    const QString out = QString::fromUtf8(office({QStringLiteral("config"), QStringLiteral("get"), key}).out).trimmed();
    // With key Foo, output "Foo=12" gives "12"; output "12" comes back as is.
    return out.startsWith(key + QLatin1Char('=')) ? out.mid(key.size() + 1) : out;
}

// Keeps up to `parallel` jobs running and starts the next script as each one ends, until every
// script has ended. A failure does not stop the others. m_error keeps the latest failure's first
// 300 characters of script and last 2000 bytes of output.
bool FleetNetwork::runScripts(const QStringList &scripts, int parallel)
{
    std::vector<std::unique_ptr<QProcess>> running;
    int next = 0, done = 0;
    bool ok = true;
    while (done < scripts.size()) {
        while (next < scripts.size() && int(running.size()) < parallel) {
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(m_env);
            // Runs in the child: the kernel sends it SIGKILL when its parent dies, so no script
            // outlives the bench.
            p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
            p->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), scripts[next++]});
            running.push_back(std::move(p));
        }
        // Waits up to 10 minutes for any job to end; on timeout nothing is reaped and the outer
        // loop waits again.
        pump([&] { return std::any_of(running.begin(), running.end(), [](auto &p) { return p->state() == QProcess::NotRunning; }); },
             600000);
        for (auto it = running.begin(); it != running.end();) {
            if ((*it)->state() != QProcess::NotRunning) {
                ++it;
                continue;
            }
            // A crash and a nonzero exit code both count as failure.
            if ((*it)->exitStatus() != QProcess::NormalExit || (*it)->exitCode() != 0) {
                ok = false;
                m_error = QStringLiteral("a set-up script failed: %1\n%2")
                              .arg((*it)->arguments().value(1).left(300), QString::fromLocal8Bit((*it)->readAll().right(2000)));
            }
            it = running.erase(it);
            ++done;
        }
    }
    return ok;
}

bool FleetNetwork::build()
{
    // The comma expression sets m_error and returns false; the other steps below use the same
    // form.
    if (!m_dir.isValid())
        return m_error = QStringLiteral("no temporary folder"), false;
    // Only reported; the build goes on.
    if (!LinkEmulator::raiseOpenFileLimit())
        std::fprintf(stderr, "fleet_bench: the limit of open files could not be raised\n");
    m_emulator = std::make_unique<LinkEmulator>();
    std::fprintf(stderr, "fleet_bench: PostgreSQL for the office...\n");
    m_postgres = std::make_unique<dc::test::PrivatePostgres>();
    if (!m_postgres->available())
        return m_error = m_postgres->error(), false;
    // Whether `host --help` mentions "group add" decides if makeBranches adds branches to a group.
    m_groups = dc::test::runDatacourier({QStringLiteral("host"), QStringLiteral("--help")}).out.contains("group add");
    // && stops at the first failing step, whose message stays in m_error.
    return makeOffice() && makeBranches() && startOffice() && startBranches();
}

bool FleetNetwork::makeOffice()
{
    // The office's real listening port; branches reach it only through their link's up port.
    m_officePort = dc::test::freePort();
    const auto params = m_postgres->params();
    // The password goes in on stdin, ended by a newline, to match --password-stdin.
    const auto init = dc::test::runDatacourier(
        {QStringLiteral("--home"), officeHome(), QStringLiteral("init"), QStringLiteral("--host-id"), QStringLiteral("OFFICE"),
         QStringLiteral("--host-name"), QStringLiteral("Office"), QStringLiteral("--port"), QString::number(m_officePort),
         QStringLiteral("--ip"), QStringLiteral("127.0.0.1"), QStringLiteral("--postgres"),
         QStringLiteral("%1:%2").arg(params.host).arg(params.port), QStringLiteral("--database"), params.databaseName,
         QStringLiteral("--user"), params.user, QStringLiteral("--password-stdin")},
        params.password.toUtf8() + "\n", 120000, m_env);
    if (init.exitCode != 0)
        return m_error = QStringLiteral("office init: ") + QString::fromLocal8Bit(init.err), false;
    // The bench's own connection to the office database, kept for officeStore().
    auto store = dc::Store::open(params);
    if (!store)
        return m_error = store.error(), false;
    m_officeStore = std::move(*store);
    return true;
}

bool FleetNetwork::makeBranches()
{
    const int n = m_options.branches;
    // Two shared limits, one per direction, both at uplinkRate; every link's spec names them, so
    // all branches together share the office's uplink.
    const int shareTowardFar = m_emulator->addSharedLimit(m_options.uplinkRate);
    const int shareTowardNear = m_emulator->addSharedLimit(m_options.uplinkRate);
    LinkEmulator::LinkSpec spec;
    spec.towardFar = {m_options.delayMs, m_options.linkRate, shareTowardFar};
    spec.towardNear = {m_options.delayMs, m_options.linkRate, shareTowardNear};
    const QHostAddress officeAddress = QHostAddress::LocalHost;

    QStringList branchScripts;
    QString officeScript;
    const QString dc = quoted(exe());
    // Settings applied to every home, appended after "%1 --home %2": a 1 s transfer interval and
    // both ExtIPSiteURL values emptied; %1 is the quoted executable and %2 the quoted home.
    const QString common = QStringLiteral(
        " config set TransferInvervalInSecond 1 >/dev/null && %1 --home %2 config set ExtIPSiteURL0 '' >/dev/null"
        " && %1 --home %2 config set ExtIPSiteURL1 '' >/dev/null");
    for (int i = 0; i < n; ++i) {
        const QHostAddress own = addressIn(1, i);
        m_branchPorts.push_back(dc::test::freePort());
        m_links.push_back(m_emulator->addLink(spec));
        // The office calls the branch at the branch's address; the branch
        // sees the call come from the office's address.
        m_downPorts.push_back(m_emulator->addRoute(m_links.back(), LinkEmulator::Caller::Near, own, 0, QHostAddress::LocalHost,
                                                   m_branchPorts.back(), officeAddress));
        // The branch calls the office on a port of its own link; the
        // office sees the call come from the branch's address.
        m_upPorts.push_back(m_emulator->addRoute(m_links.back(), LinkEmulator::Caller::Far, officeAddress, 0,
                                                 QHostAddress::LocalHost, m_officePort, own));
        // A zero port means the emulator could not make the route.
        if (!m_downPorts.back() || !m_upPorts.back())
            return m_error = m_emulator->error(), false;
        const QString home = quoted(branchHome(i));
        branchScripts << QStringLiteral("%1 --home %2 init --host-id %3 --host-name 'Branch-%3' --port %4 --ip %5 >/dev/null"
                                        " && %1 --home %2%6"
                                        " && %1 --home %2 host add OFFICE Office %7 %8 >/dev/null")
                             .arg(dc, home, branchId(i))
                             .arg(m_branchPorts.back())
                             .arg(own.toString(), common.arg(dc, home), officeAddress.toString())
                             .arg(m_upPorts.back());
    }
    const QString officeHomeQ = quoted(officeHome());
    // Each officeSettings pair is split at the first '=', so "A=b=c" sets A to "b=c".
    QStringList officeScripts{QStringLiteral("%1 --home %2%3").arg(dc, officeHomeQ, common.arg(dc, officeHomeQ))};
    for (const QString &pair : m_options.officeSettings)
        officeScripts.first() += QStringLiteral(" && %1 --home %2 config set %3 %4 >/dev/null")
                                     .arg(dc, officeHomeQ, quoted(pair.section(QLatin1Char('='), 0, 0)),
                                          quoted(pair.section(QLatin1Char('='), 1)));
    // The office's host table, a few dozen hosts per script.
    for (int first = 0; first < n; first += 25) {
        // Batches of 25 adds per script: 200 branches give 8 office scripts besides the settings
        // one.
        QStringList adds;
        for (int i = first; i < std::min(n, first + 25); ++i) {
            // The office records each branch at its 127.1 address with that link's down port, so
            // its calls cross the link.
            adds << QStringLiteral("%1 --home %2 host add %3 'Branch-%3' %4 %5 >/dev/null")
                        .arg(dc, officeHomeQ, branchId(i), addressIn(1, i).toString())
                        .arg(m_downPorts[size_t(i)]);
            // The first 20 branches, B001 to B020, also join group first20 when groups are
            // supported.
            if (m_groups && i < 20)
                adds << QStringLiteral("%1 --home %2 host group add %3 first20 >/dev/null").arg(dc, officeHomeQ, branchId(i));
        }
        officeScripts << adds.join(QStringLiteral(" && "));
    }
    std::fprintf(stderr, "fleet_bench: setting up the office's host table and %d branch homes (%d at a time)...\n", n,
                 m_options.parallel);
    QElapsedTimer timer;
    timer.start();
    // PostgreSQL takes the office's scripts side by side; the branches'
    // inits spend most of their time waiting for their disk.
    if (!runScripts(officeScripts + branchScripts, m_options.parallel))
        return false;
    // Times the whole set-up, office and branch scripts together.
    std::fprintf(stderr, "fleet_bench: homes ready in %.1f s\n", timer.elapsed() / 1000.0);
    // One empty slot per branch, filled on demand by branchStore, which indexes into it.
    m_branchStores.resize(size_t(n));
    return true;
}

std::unique_ptr<QProcess> FleetNetwork::launch(const QString &home)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(m_env);
    // Output and errors are merged and appended to run.log, which the start-up waits read for
    // "started:"; earlier runs stay in the file.
    p->setProcessChannelMode(QProcess::MergedChannels);
    p->setStandardOutputFile(QDir(home).filePath(QStringLiteral("run.log")), QIODevice::Append);
    p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p->start(exe(), {QStringLiteral("--home"), home, QStringLiteral("run"), QStringLiteral("--headless"),
                     QStringLiteral("--no-maintenance")});
    return p;
}

// A second call while the office runs does nothing.
bool FleetNetwork::startOffice()
{
    if (m_office && m_office->state() != QProcess::NotRunning)
        return true;
    const QString log = QDir(officeHome()).filePath(QStringLiteral("run.log"));
    QFile f(log);
    // The log keeps earlier runs, so success needs the count of "started:" to rise: after one stop
    // and start the log holds one, and the next start waits for two.
    const int before = f.open(QIODevice::ReadOnly) ? int(f.readAll().count("started:")) : 0;
    f.close();
    m_office = launch(officeHome());
    const bool started = pump(
        [&] {
            QFile l(log);
            return m_office->state() == QProcess::NotRunning
                || (l.open(QIODevice::ReadOnly) && l.readAll().count("started:") > before);
        },
        120000);
    // The wait also ends when the process exits, so the state is checked again to tell an exit
    // from a start.
    if (!started || m_office->state() == QProcess::NotRunning)
        return m_error = QStringLiteral("the office did not start; see %1").arg(log), false;
    return true;
}

// Always returns true; after a 30 s wait the office is killed.
bool FleetNetwork::stopOffice()
{
    if (!m_office || m_office->state() == QProcess::NotRunning)
        return true;
    m_office->terminate();
    if (!pump([&] { return m_office->state() == QProcess::NotRunning; }, 30000)) {
        m_office->kill();
        m_office->waitForFinished(5000);
    }
    return true;
}

// Starts branches in waves of `parallel`. Each wave waits up to 120 s until every member's log
// shows "started:". If any member exits, the wait ends early and is reported as a failure. Plain
// contains suffices because each branch's log is new in this folder.
bool FleetNetwork::startBranches()
{
    const int n = m_options.branches;
    std::fprintf(stderr, "fleet_bench: starting %d branch hosts (%d at a time)...\n", n, m_options.parallel);
    QElapsedTimer timer;
    timer.start();
    m_branches.resize(size_t(n));
    for (int first = 0; first < n; first += m_options.parallel) {
        const int last = std::min(n, first + m_options.parallel);
        for (int i = first; i < last; ++i)
            m_branches[size_t(i)] = launch(branchHome(i));
        const bool started = pump(
            [&] {
                for (int i = first; i < last; ++i) {
                    if (m_branches[size_t(i)]->state() == QProcess::NotRunning)
                        return true;
                    QFile l(QDir(branchHome(i)).filePath(QStringLiteral("run.log")));
                    if (!l.open(QIODevice::ReadOnly) || !l.readAll().contains("started:"))
                        return false;
                }
                return true;
            },
            120000);
        for (int i = first; i < last; ++i)
            if (!started || m_branches[size_t(i)]->state() == QProcess::NotRunning)
                return m_error = QStringLiteral("%1 did not start; see %2/run.log").arg(branchId(i), branchHome(i)), false;
        // Progress shows when `last` hits a multiple of 50 and at the end: parallel 10 prints at
        // 50, 100 and so on, while parallel 8 with 200 branches prints only at 200.
        if (last % 50 == 0 || last == n)
            std::fprintf(stderr, "fleet_bench:   %d of %d started (%.1f s)\n", last, n, timer.elapsed() / 1000.0);
    }
    return true;
}

// Opens the branch's SQLite file on first call and caches it. On failure it prints the error and
// returns null, and the next call tries again.
dc::Store *FleetNetwork::branchStore(int i)
{
    auto &s = m_branchStores[size_t(i)];
    if (!s) {
        dc::ConnectionParams p;
        p.sqlitePath = QDir(branchHome(i)).filePath(QStringLiteral("tvnDC.sqlite"));
        auto opened = dc::Store::open(p);
        if (!opened) {
            std::fprintf(stderr, "fleet_bench: %s\n", qPrintable(opened.error()));
            return nullptr;
        }
        s = std::move(*opened);
    }
    return s.get();
}

QStringList FleetNetwork::addUnreachable(int silent, int refusing, bool silentDrops)
{
    QStringList ids, adds;
    const QString dc = quoted(exe());
    const QString home = quoted(officeHome());
    // Their ids sort among the branches' (B007S sits between B007 and
    // B008), spread evenly, silent and refusing in turn: `queue add
    // --to-all` queues in the order of the ids, so the unreachable stores'
    // items wait among the live ones rather than after them all.
    const int dead = silent + refusing;
    for (int j = 0, s = 0, r = 0; j < dead; ++j) {
        // Alternates silent on even j and refusing on odd j until one kind runs out: silent 2 and
        // refusing 1 give S, R, S.
        const bool isSilent = (j % 2 == 0 && s < silent) || r >= refusing;
        // 64-bit product against overflow; with 200 branches and 4 dead, j = 0 to 3 follow B001,
        // B051, B101 and B151.
        const QString after = branchId(std::min(m_options.branches - 1, int(qint64(j) * m_options.branches / dead)));
        if (isSilent) {
            const QHostAddress at = addressIn(2, s++);
            m_silent.push_back(std::make_unique<dc::test::SilentListener>(
                at, silentDrops ? dc::test::SilentListener::Mode::DropsConnections : dc::test::SilentListener::Mode::NeverGreets));
            if (!m_silent.back()->ok()) {
                m_error = m_silent.back()->error();
                // Returns an empty list with m_error set; listeners already made stay in m_silent.
                return {};
            }
            ids << after + QStringLiteral("S");
            adds << QStringLiteral("%1 --home %2 host add %3 'Silent-%3' %4 %5 >/dev/null")
                        .arg(dc, home, ids.last(), at.toString())
                        .arg(m_silent.back()->port());
        } else {
            ids << after + QStringLiteral("R");
            adds << QStringLiteral("%1 --home %2 host add %3 'Refusing-%3' %4 %5 >/dev/null")
                        .arg(dc, home, ids.last(), addressIn(3, r++).toString())
                        .arg(dc::test::freePort());
        }
    }
    QStringList scripts;
    // Ten adds chained per script, run `parallel` at a time.
    for (int first = 0; first < adds.size(); first += 10)
        scripts << adds.mid(first, 10).join(QStringLiteral(" && "));
    if (!runScripts(scripts, m_options.parallel))
        return {};
    return ids;
}
