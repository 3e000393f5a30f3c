/*
 * Runs the built datacourier executable as a child process against a temporary home and checks its
 * exit status, its output and the files and database rows it leaves behind. Across these tests
 * exit status 0 means success, 2 a usage error and 1 a failure at start-up or a refused action.
 * Most tests go through runDatacourier and wait for the result. The signal test instead starts the
 * host with QProcess itself, so it can wait for the start line, send one signal and then read the
 * day's log and the Lock table. The three helpers below find today's log, read a file and backdate
 * one.
 */
#include "homefixture.h"

#include "app/passwordcodec.h"
#include "support/exerunner.h"
#include "support/freeport.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using dc::test::runDatacourier;
using dc::test::TempHome;
using dc::test::freePort;
using dc::test::openHomeStore;

namespace {

// Builds the path of the log under temp from the local date in yyyy-MM-dd form, so it names the
// file written on the day the test runs.
QString todaysLogPath(const TempHome &home)
{
    return home.path(QStringLiteral("temp/tvnDC-LOG-%1.log")
                         .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
}

// Returns an empty array when the file cannot be opened, so a missing log makes the contains()
// checks fail instead of stopping the test.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets the modification time the given number of days back. An ASSERT here returns only from this
// helper, so the calling test carries on after a failure.
void ageFile(const QString &path, int days)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}

} // namespace

TEST(CommandLine, HelpListsTheSubcommands)
{
    const auto r = runDatacourier({QStringLiteral("--help")});
    // Asserted, so the names are not searched in the output of a run that failed.
    ASSERT_EQ(r.exitCode, 0);
    for (const char *name : {"run", "init", "status", "host", "config", "queue", "received", "maintenance",
                             "encode-password"})
        EXPECT_TRUE(r.out.contains(name)) << name;
}

// Each case must end with status 2 and a message on standard error: a misspelled subcommand, an
// unknown option after run, and --home with no value after it.
TEST(CommandLine, UnknownCommandsAndOptionsAreUsageErrors)
{
    TempHome home;
    const struct {
        QStringList args;
    } cases[] = {
        {{QStringLiteral("--home"), home.root(), QStringLiteral("stauts")}},
        {{QStringLiteral("--home"), home.root(), QStringLiteral("run"), QStringLiteral("--no-such-option")}},
        {{QStringLiteral("--home")}},
    };
    for (const auto &c : cases) {
        const auto r = runDatacourier(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
}

// The password goes in on standard input with a trailing newline, and the newline must not become
// part of the encoded text.
TEST(EncodePassword, RoundTripsThroughTheDecoder)
{
    const auto r = runDatacourier({QStringLiteral("encode-password"), QStringLiteral("--key"),
                                   QStringLiteral("tvnDC")},
                                  "secret\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString hex = QString::fromLatin1(r.out).trimmed();
    // Six characters give twelve hex digits, two per character.
    EXPECT_EQ(hex.size(), 12);
    EXPECT_EQ(dc::DecodeWithKey(hex, QStringLiteral("tvnDC")), QStringLiteral("secret"));
}

// The first call has no --key. The second has a key, but the password is given as an argument
// instead of on standard input. Both must be usage errors.
TEST(EncodePassword, RefusesAMissingKeyAndAPasswordOnTheCommandLine)
{
    EXPECT_EQ(runDatacourier({QStringLiteral("encode-password")}, "secret\n").exitCode, 2);
    EXPECT_EQ(runDatacourier({QStringLiteral("encode-password"), QStringLiteral("--key"), QStringLiteral("k"),
                              QStringLiteral("secret")})
                  .exitCode,
              2);
}

TEST(Run, ABadBootstrapFileEndsStartUpWithTheMessageAndNonZeroStatus)
{
    // A null array stands for a home with no PreConfig.xml at all. The second entry is XML whose
    // DCServer element is never closed.
    const QByteArray files[] = {QByteArray(), "<PreConfig><DCServer>x</PreConfig>"};
    for (const QByteArray &content : files) {
        TempHome home(TempHome::Contents::Empty);
        // isNull, not isEmpty, so that only the first case skips writing the file.
        if (!content.isNull())
            home.writePreConfig(content);
        const auto r = runDatacourier({QStringLiteral("--home"), home.root(), QStringLiteral("run"),
                                       QStringLiteral("--headless")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("There is a problem accessing Configuration defined in 'PreConfig.xml'"));
        EXPECT_TRUE(r.err.contains("Please check the file and try again!"));
    }
}

TEST(Run, HomeComesFromTheEnvironmentWhenNoOptionIsGiven)
{
    TempHome home(TempHome::Contents::Empty);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DATACOURIER_HOME"), home.root());
    // No --home is given, so only DATACOURIER_HOME can point at the empty home. The other
    // arguments are no input and a 60-second limit.
    const auto r = runDatacourier({QStringLiteral("run"), QStringLiteral("--headless")}, {}, 60000, env);
    EXPECT_EQ(r.exitCode, 1);
    // The message names the PreConfig path inside that home, which shows that the environment
    // variable chose it.
    EXPECT_TRUE(r.err.contains(home.preConfigPath().toUtf8())) << r.err.constData();
}

TEST(Run, StartsLogsAndEndsInOrderOnSigtermSighupAndWithStandardErrorClosed)
{
    // Each way a supervisor or a terminal ends a run: exit status 0, the
    // end line in the log and the port lock stamped as ended.
    struct Case {
        const char *what;
        int signal;
        bool closeStandardError;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP (terminal hang-up)", SIGHUP, false},
        {"SIGTERM after standard error was closed", SIGTERM, true},
    };
    for (const Case &c : cases) {
        TempHome home(TempHome::Contents::Empty);
        // Each case gets its own free port, so one case's port lock cannot count in the next
        // case's queries.
        const quint16 port = freePort();
        ASSERT_EQ(runDatacourier({QStringLiteral("--home"), home.root(), QStringLiteral("init"), QStringLiteral("--host-id"),
                                  QStringLiteral("HQ"), QStringLiteral("--host-name"), QStringLiteral("Head"),
                                  QStringLiteral("--port"), QString::number(port)})
                      .exitCode,
                  0);
        QDir(home.tempPath()).removeRecursively(); // the host creates it itself
        QProcess p;
        p.start(dc::test::datacourierPath(), {QStringLiteral("--home"), home.root(), QStringLiteral("run"),
                                              QStringLiteral("--headless"), QStringLiteral("--no-maintenance")});
        ASSERT_TRUE(p.waitForStarted()) << c.what;
        // Wait for the start line on standard error (the headless screen log).
        QByteArray err;
        // Reads standard error in steps of up to 100 ms, at most 100 times, so the host gets about
        // ten seconds to write its start line.
        for (int i = 0; i < 100 && !err.contains("started"); ++i) {
            p.waitForReadyRead(100);
            err += p.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("started")) << c.what << ": " << err.constData();
        EXPECT_TRUE(QFileInfo(home.tempPath()).isDir());
        if (c.closeStandardError)
            p.closeReadChannel(QProcess::StandardError); // its next screen line meets a broken pipe

        // The signal is sent only while the child is still running, so its process id still
        // belongs to it.
        ASSERT_EQ(p.state(), QProcess::Running) << c.what;
        ::kill(static_cast<pid_t>(p.processId()), c.signal); // to this child only
        // NormalExit with status 0 means the host handled the signal and shut down by itself
        // rather than being killed by it.
        ASSERT_TRUE(p.waitForFinished(20000)) << c.what;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << c.what;
        EXPECT_EQ(p.exitCode(), 0) << c.what;
        const QByteArray log = readAll(todaysLogPath(home));
        EXPECT_TRUE(log.contains("started")) << c.what << ": " << log.constData();
        EXPECT_TRUE(log.contains("stopped")) << c.what << ": " << log.constData();
        auto store = openHomeStore(home);
        // The result can hold an empty optional. An ok result with no value means no lock is still
        // open for this port.
        const auto live = store->LastPortListen(port);
        ASSERT_TRUE(live.ok()) << c.what;
        EXPECT_FALSE(live->has_value()) << c.what << ": no live port lock is left";
        // Exactly one Lock row for this port must carry an EndTime, the one stamped at shutdown.
        auto ended = store->query(QStringLiteral("test"),
                                  QStringLiteral("SELECT count(*) FROM Lock WHERE PortNo = ? AND EndTime IS NOT NULL"),
                                  {int(port)});
        ASSERT_TRUE(ended.ok() && ended->next()) << c.what;
        EXPECT_EQ(ended->value(0).toInt(), 1) << c.what << ": the port lock is stamped as ended";
    }
}

TEST(Maintenance, PurgesOldFilesBothAsSubcommandAndAsTheLegacyArgumentText)
{
    // The maintenance subcommand and two forms of the legacy argument text must all purge in the
    // same way.
    const QStringList variants[] = {{QStringLiteral("maintenance")}, {QStringLiteral("True;True")},
                                    {QStringLiteral("x;1")}};
    for (const QStringList &variant : variants) {
        TempHome home;
        openHomeStore(home); // the database file (only init creates it)
        home.writeFile(QStringLiteral("temp/old.zip"), "x");
        home.writeFile(QStringLiteral("temp/new.zip"), "x");
        // Only old.zip is backdated, by 40 days, so the run must remove it and keep new.zip, which
        // has the current time.
        ageFile(home.path(QStringLiteral("temp/old.zip")), 40);
        // The variant goes after --home, just as a subcommand would.
        const auto r = runDatacourier(QStringList{QStringLiteral("--home"), home.root()} + variant);
        EXPECT_EQ(r.exitCode, 0) << variant.join(QLatin1Char(' ')).toStdString() << r.err.constData();
        EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("temp/old.zip"))));
        EXPECT_TRUE(QFileInfo::exists(home.path(QStringLiteral("temp/new.zip"))));
    }
}
