#include "app/passwordcodec.h"
#include "support/exerunner.h"
#include "support/temphome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using dc::test::runDatacourier;
using dc::test::TempHome;

namespace {

QString todaysLog(const TempHome &home)
{
    return home.path(QStringLiteral("temp/tvnDC-LOG-%1.log")
                         .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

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
    ASSERT_EQ(r.exitCode, 0);
    for (const char *name : {"run", "init", "status", "host", "config", "queue", "received", "maintenance",
                             "encode-password"})
        EXPECT_TRUE(r.out.contains(name)) << name;
}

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

TEST(EncodePassword, RoundTripsThroughTheDecoder)
{
    const auto r = runDatacourier({QStringLiteral("encode-password"), QStringLiteral("--key"),
                                   QStringLiteral("tvnDC")},
                                  "secret\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString hex = QString::fromLatin1(r.out).trimmed();
    EXPECT_EQ(hex.size(), 12);
    EXPECT_EQ(dc::DecodeWithKey(hex, QStringLiteral("tvnDC")), QStringLiteral("secret"));
}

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
    const QByteArray files[] = {QByteArray(), "<PreConfig><DCServer>x</PreConfig>"};
    for (const QByteArray &content : files) {
        TempHome home(TempHome::Contents::Empty);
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
    const auto r = runDatacourier({QStringLiteral("run"), QStringLiteral("--headless")}, {}, 60000, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(home.preConfigPath().toUtf8())) << r.err.constData();
}

TEST(Run, StartsLogsAndStopsCleanlyOnSigterm)
{
    TempHome home(TempHome::Contents::Empty);
    ASSERT_EQ(runDatacourier({QStringLiteral("--home"), home.root(), QStringLiteral("init"), QStringLiteral("--host-id"),
                              QStringLiteral("HQ"), QStringLiteral("--host-name"), QStringLiteral("Head"),
                              QStringLiteral("--port"), QStringLiteral("17001")})
                  .exitCode,
              0);
    QDir(home.tempPath()).removeRecursively(); // the host creates it itself
    QProcess p;
    p.start(dc::test::datacourierPath(), {QStringLiteral("--home"), home.root(), QStringLiteral("run"),
                                          QStringLiteral("--headless"), QStringLiteral("--no-maintenance")});
    ASSERT_TRUE(p.waitForStarted());
    // Wait for the start line on standard error (the headless screen log).
    QByteArray err;
    for (int i = 0; i < 100 && !err.contains("started"); ++i) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("started")) << err.constData();
    EXPECT_TRUE(QFileInfo(home.tempPath()).isDir());

    ASSERT_EQ(p.state(), QProcess::Running);
    p.terminate(); // SIGTERM to this child only
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QByteArray log = readAll(todaysLog(home));
    EXPECT_TRUE(log.contains("started")) << log.constData();
    EXPECT_TRUE(log.contains("stopped")) << log.constData();
}

TEST(Maintenance, PurgesOldFilesBothAsSubcommandAndAsTheLegacyArgumentText)
{
    const QStringList variants[] = {{QStringLiteral("maintenance")}, {QStringLiteral("True;True")},
                                    {QStringLiteral("x;1")}};
    for (const QStringList &variant : variants) {
        TempHome home;
        home.writeFile(QStringLiteral("temp/old.zip"), "x");
        home.writeFile(QStringLiteral("temp/new.zip"), "x");
        ageFile(home.path(QStringLiteral("temp/old.zip")), 40);
        const auto r = runDatacourier(QStringList{QStringLiteral("--home"), home.root()} + variant);
        EXPECT_EQ(r.exitCode, 0) << variant.join(QLatin1Char(' ')).toStdString() << r.err.constData();
        EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("temp/old.zip"))));
        EXPECT_TRUE(QFileInfo::exists(home.path(QStringLiteral("temp/new.zip"))));
    }
}
