/*
 * Builds a fresh environment for each test: an empty temporary home with a data-transfer folder, a
 * SQLite store holding hosts HQ and A with a config row for HQ, settings that make this host HQ,
 * an activity log on a settable clock, and a TransferContext with short timeouts. The context
 * keeps references to the store, settings and clock, so those are set up before it is built. The
 * activity log is installed process-wide in SetUp and removed in TearDown. logText() reads the
 * daily log file for the clock's current date.
 */
#include "transferfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTcpServer>
#include <QTest>

namespace dc::test {

void TransferFixture::SetUp()
{
    m_home = std::make_unique<TempHome>(TempHome::Contents::Empty);
    // The folder must exist before it is used as ActiveHostUpdatePath and as one of the allowed
    // roots.
    QDir().mkpath(dataTransfer());
    m_db = std::make_unique<TestDatabase>(DatabaseBackend::SQLite);
    m_store = m_db->open();
    ASSERT_TRUE(m_store);
    ASSERT_TRUE(store().upsertHost({QStringLiteral("HQ"), QStringLiteral("Head"), QStringLiteral("127.0.0.1"), 7001}).ok());
    ASSERT_TRUE(store().upsertHost({QStringLiteral("A"), QStringLiteral("Branch A"), QStringLiteral("127.0.0.1"), 7002}).ok());
    ASSERT_TRUE(store().insertConfigRow(QStringLiteral("HQ")).ok());
    m_settings.HostID = QStringLiteral("HQ");
    m_settings.HostName = QStringLiteral("Head");
    m_settings.HostIP = QStringLiteral("127.0.0.1");
    m_settings.HostPort = QStringLiteral("7001");
    m_settings.CompanyID = QStringLiteral("12345678");
    m_settings.ActiveHostUpdatePath = dataTransfer();
    m_settings.ProgramBinaryPath = m_home->root();
    m_settings.ProgramBinaryName = QStringLiteral("ledger.sh");
    // The clock starts at the current time, which fixes the date whose daily file logText() reads.
    m_clock.set(QDateTime::currentDateTime());
    m_log = std::make_unique<ActivityLog>(m_home->tempPath(), m_clock);
    installActivityLog(m_log.get());
    TransferTiming timing;
    // Short transfer and connect timeouts let failure tests finish within a few seconds.
    timing.transferTimeoutMs = 1500;
    timing.connectTimeoutMs = 1500;
    timing.finalWaitMs = 3000;
    timing.watchdogIntervalMs = 3600000; // ticks are called by hand
    timing.closePauseMs = 10;
    timing.finishPauseMs = 10;
    m_ctx.reset(new TransferContext{*m_store, m_settings, m_home->root(), m_home->tempPath(), "windows-1256", timing,
                                    installationRoots(), m_clock, nullptr});
}

AllowedRoots TransferFixture::installationRoots() const
{
    // The allowed roots are the home, the data folder, the database file, the program script and
    // the test binary itself.
    return AllowedRoots::forInstallation({m_home->root(), dataTransfer(), {}, m_home->path(QStringLiteral("tvnDC.sqlite")),
                                          m_home->path(QStringLiteral("ledger.sh")),
                                          QCoreApplication::applicationFilePath()});
}

void TransferFixture::TearDown()
{
    // Uninstalled before the fixture destroys the log, so nothing writes through a dangling
    // pointer.
    installActivityLog(nullptr);
}

QByteArray TransferFixture::logText() const
{
    // The daily file is looked up by name in the temp folder for the clock's current date.
    return m_home->readFile(QStringLiteral("temp/") + QFileInfo(m_log->dailyFileName(m_clock.now().date())).fileName());
}

} // namespace dc::test
