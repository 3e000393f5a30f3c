// Which starts get windows, the access codes from the command line, and
// one running copy per home and port.
#include "homefixture.h"
#include "support/freeport.h"
#include "support/hostprocess.h"

#include "app/commands/commandline.h"
#include "app/instanceguard.h"
#include "db/accesscodes.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace dc;
using namespace dc::test;

TEST(DesktopStart, OnlyAStartOfTheHostWithoutHeadlessWantsWindows)
{
    const struct {
        QStringList args;
        bool desktop;
    } cases[] = {
        {{}, true},
        {{QStringLiteral("run")}, true},
        {{QStringLiteral("--home"), QStringLiteral("/h"), QStringLiteral("run"), QStringLiteral("--silent")}, true},
        {{QStringLiteral("--home=/h")}, true},
        {{QStringLiteral("--silent")}, true},
        {{QStringLiteral("True")}, true},
        {{QStringLiteral("True;False")}, true},
        {{QStringLiteral("run"), QStringLiteral("--headless")}, false},
        {{QStringLiteral("--headless")}, false},
        {{QStringLiteral("run"), QStringLiteral("--help")}, false},
        {{QStringLiteral("--help")}, false},
        {{QStringLiteral("--version")}, false},
        {{QStringLiteral("True;True")}, false},
        {{QStringLiteral("False;True")}, false},
        {{QStringLiteral("queue"), QStringLiteral("list")}, false},
        {{QStringLiteral("maintenance")}, false},
        {{QStringLiteral("status")}, false},
        {{QStringLiteral("nonsense")}, false},
    };
    for (const auto &c : cases) {
        const QStringList arguments = QStringList{QStringLiteral("datacourier")} + c.args;
        EXPECT_EQ(CommandLine::wantsDesktop(arguments), c.desktop) << c.args.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(DesktopStart, SetCodeReadsTheNewCodeFromStandardInputAndStoresOnlyItsHash)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17301).exitCode, 0);
    auto code = [&](const char *column) {
        auto store = openHomeStore(home);
        auto q = store->query(QStringLiteral("test"), QStringLiteral("SELECT %1 FROM Config").arg(QLatin1String(column)));
        return q.ok() && q->next() ? q->value(0).toString() : QString();
    };
    EXPECT_TRUE(accessCodeMatches(code("SettingsAccessCode"), AccessCodeKind::Settings, QStringLiteral("7391")));

    const auto set = dcIn(home, {QStringLiteral("config"), QStringLiteral("set-code"), QStringLiteral("settings")},
                          "5512\n");
    ASSERT_EQ(set.exitCode, 0) << set.err.constData();
    const QString stored = code("SettingsAccessCode");
    EXPECT_FALSE(stored.contains(QLatin1String("5512")));
    EXPECT_TRUE(accessCodeMatches(stored, AccessCodeKind::Settings, QStringLiteral("5512")));
    EXPECT_FALSE(accessCodeMatches(stored, AccessCodeKind::Settings, QStringLiteral("7391")));
    EXPECT_TRUE(accessCodeMatches(code("DeleteAllAccessCode"), AccessCodeKind::DeleteAll, QStringLiteral("4820")));
    EXPECT_TRUE(set.err.contains("shorter than 6 characters")) << "a four-digit code is stored with a warning";
    const auto longer = dcIn(home, {QStringLiteral("config"), QStringLiteral("set-code"), QStringLiteral("delete-all")},
                             "ledger-7731\n");
    ASSERT_EQ(longer.exitCode, 0) << longer.err.constData();
    EXPECT_FALSE(longer.err.contains("warning")) << longer.err.constData();
    EXPECT_TRUE(accessCodeMatches(code("DeleteAllAccessCode"), AccessCodeKind::DeleteAll, QStringLiteral("ledger-7731")));

    const auto shown = dcIn(home, {QStringLiteral("config"), QStringLiteral("get")});
    EXPECT_TRUE(shown.out.contains("SettingsAccessCode=********")) << shown.out.constData();
    EXPECT_FALSE(shown.out.contains("pbkdf2"));

    // Refusals: an empty code, an unknown name, writing the column directly.
    const struct {
        QStringList args;
        QByteArray input;
    } refused[] = {
        {{QStringLiteral("config"), QStringLiteral("set-code"), QStringLiteral("delete-all")}, "\n"},
        {{QStringLiteral("config"), QStringLiteral("set-code"), QStringLiteral("delete-all")}, ""},
        {{QStringLiteral("config"), QStringLiteral("set-code"), QStringLiteral("other")}, "1\n"},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("DeleteAllAccessCode"), QStringLiteral("1")}, ""},
    };
    for (const auto &r : refused) {
        const auto result = dcIn(home, r.args, r.input);
        EXPECT_EQ(result.exitCode, 2) << r.args.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(accessCodeMatches(code("DeleteAllAccessCode"), AccessCodeKind::DeleteAll, QStringLiteral("ledger-7731")));
    EXPECT_FALSE(todaysLog(home).contains("5512"));
}

TEST(DesktopStart, ALaterStartReachesTheRunningCopyThroughItsLocalSocket)
{
    TempHome home;
    // The local socket's name comes from the home and the port; no TCP
    // port is bound, but a free number keeps the names apart anyway.
    const int port = dc::test::freePort();
    InstanceGuard guard;
    ASSERT_TRUE(guard.listen(home.root(), port));
    QSignalSpy asked(&guard, &InstanceGuard::activationRequested);

    // The later start blocks while it waits for the answer, as it does in
    // its own process; here it runs beside the event loop.
    auto ask = [&](bool silent) {
        auto answer = std::async(std::launch::async, [&] {
            return InstanceGuard::ActivatePreviousInstance(home.root(), port, silent);
        });
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 5000));
        return answer.get();
    };
    EXPECT_TRUE(ask(false));
    EXPECT_EQ(asked.count(), 1);
    EXPECT_TRUE(ask(true)); // silent: answered, but the window stays where it is
    EXPECT_EQ(asked.count(), 1);
    // Another port, or another home, is another copy.
    EXPECT_FALSE(InstanceGuard::ActivatePreviousInstance(home.root(), port + 1, false, 300));
    TempHome other;
    EXPECT_FALSE(InstanceGuard::ActivatePreviousInstance(other.root(), port, false, 300));
    // The copy listens in its own home, where nobody else can reach it.
    const QStringList names = InstanceGuard::serverNames(home.root(), port);
    ASSERT_EQ(names.size(), 2);
    EXPECT_TRUE(names.first().startsWith(QDir(home.root()).canonicalPath() + QLatin1Char('/'))) << names.first().toStdString();
    EXPECT_TRUE(QFileInfo(names.first()).exists());
    for (const QString &name : InstanceGuard::serverNames(other.root(), port))
        EXPECT_FALSE(names.contains(name));

    // A socket left behind by a copy that died does not stop the next one.
    InstanceGuard next;
    QString error;
    EXPECT_TRUE(next.listen(home.root(), port, &error)) << error.toStdString();
}

TEST(DesktopStart, AReplyOfHundredsOfLinesReachesTheCommandLineWhole)
{
    // `status` asks the running copy for its transfers, a line each: with
    // hundreds of senders at work the reply is far longer than any request.
    TempHome home;
    const int port = dc::test::freePort();
    InstanceGuard guard;
    ASSERT_TRUE(guard.listen(home.root(), port));
    QStringList lines;
    for (int i = 0; i < 1000; ++i)
        lines << QStringLiteral("sending to BRANCH%1: شرح فايل %1, 42 %, 1.2 MB/s, 0:00:10 left").arg(i, 4, 10, QLatin1Char('0'));
    const QString transfers = lines.join(QLatin1Char('\n'));
    guard.setRequestHandler([&](const QStringList &request, const InstanceGuard::Answer &answer) {
        answer({0, request == QStringList{QStringLiteral("transfers")} ? transfers : QString(), {}});
    });
    auto reply = std::async(std::launch::async, [&] {
        return InstanceGuard::askRunningCopy(home.root(), port, {QStringLiteral("transfers")}, 5000);
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return reply.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 10000));
    const auto answered = reply.get();
    ASSERT_TRUE(answered.has_value()) << "the running copy's reply was lost";
    EXPECT_EQ(answered->out, transfers);
}

TEST(DesktopStart, ASecondStartOfTheSameHomeAsksTheFirstAndEnds)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17320).exitCode, 0);
    HostProcess first(home.root(), {QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(first.start()) << first.stderrText().constData();

    HostProcess second(home.root(), {QStringLiteral("--no-maintenance")});
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.exitCode(), 1);
    // The first copy runs headless here: it says it has no window to show.
    EXPECT_TRUE(QTest::qWaitFor([&] { return todaysLog(home).contains("a second start was refused"); }, 5000))
        << todaysLog(home).constData();
    EXPECT_EQ(first.stop(), 0);
}

// On a real (virtual) X display: the host starts with its window, answers a
// second start, and SIGTERM still ends it at once without the closing
// question, which nobody could answer.
TEST(DesktopStart, WithADisplayTheWindowRunsAndSigtermEndsItWithoutAsking)
{
#ifndef DATACOURIER_HAS_GUI
    GTEST_SKIP() << "the daemon-only build has no windows";
#endif
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty() || datacourierPath().isEmpty())
        GTEST_SKIP() << "Xvfb is not installed";
    QProcess display;
    display.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
    ASSERT_TRUE(display.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.canReadLine(); }, 10000)) << "Xvfb gave no display";
    const QString number = QString::fromLatin1(display.readLine()).trimmed();

    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(initHome(home, QStringLiteral("HQ"), 17330).exitCode, 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
    // libxkbcommon-x11 hands strndup a buffer that is not NUL-terminated
    // (allowed: strndup stops at the count), which ASan's strict string
    // checks report inside the X11 client library, not in our code.
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    asan.replace(QStringLiteral("strict_string_checks=1"), QStringLiteral("strict_string_checks=0"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
    QProcess host;
    host.setProcessEnvironment(env);
    host.start(datacourierPath(), {QStringLiteral("--home"), home.root(), QStringLiteral("run"),
                                   QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(host.waitForStarted(10000));
    // The window's start writes this line; a headless start never does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return todaysLog(home).contains("initiateForm:"); }, 30000))
        << todaysLog(home).constData() << host.readAllStandardError().constData();

    EXPECT_EQ(dcIn(home, {QStringLiteral("run"), QStringLiteral("--headless"), QStringLiteral("--no-maintenance")})
                  .exitCode,
              1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return todaysLog(home).contains("ActivatePreviousInstance: a second start asked for this window"); },
        10000));

    // terminate() is SIGTERM, and only ever to this child (never to a
    // process group, should the child have gone already).
    ASSERT_EQ(host.state(), QProcess::Running) << host.readAllStandardError().constData();
    host.terminate();
    EXPECT_TRUE(host.waitForFinished(20000)) << "the host did not end on SIGTERM";
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().right(3000).constData();
    auto store = openHomeStore(home);
    auto ended = store->query(QStringLiteral("test"), QStringLiteral("SELECT count(*) FROM Lock WHERE EndTime IS NOT NULL"));
    ASSERT_TRUE(ended.ok());
    EXPECT_TRUE(ended->next() && ended->value(0).toInt() == 1);
    if (host.state() != QProcess::NotRunning)
        host.kill();
    display.terminate();
    display.waitForFinished(5000);
}
