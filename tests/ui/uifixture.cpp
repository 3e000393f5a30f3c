/*
 * Sets up a real CourierHost over an SQLite home for the window tests, and provides helpers that
 * put rows into its store. startHost must run first. It creates the database file, prepares the
 * start context, writes three hosts and the HQ configuration row, loads the settings and starts
 * the host. It then stops the client and apply timers. queueFor and receivedItem register outgoing
 * and incoming files through the store, and todaysLog reads today's activity log file. TearDown
 * stops the host, then releases it, the installed activity log and the context.
 */
#include "uifixture.h"

#include "platform/activitylog.h"
#include "support/freeport.h"

#include <QDate>
#include <QFile>
#include <QTcpServer>

namespace dc::test {


void UiHostFixture::startHost(const HostOptions &options)
{
    {
        // The database file, as init would leave it; a start never
        // creates one.
        ConnectionParams params;
        // Created at the same path the start expects, then closed at once when the scope ends;
        // only the file's existence matters here.
        params.sqlitePath = m_home.path(QStringLiteral("tvnDC.sqlite"));
        ASSERT_TRUE(Store::open(params).ok());
    }
    auto prepared = prepareStart(m_home.root(), false);
    ASSERT_TRUE(prepared.ok()) << prepared.error().toStdString();
    m_context = *prepared;
    ASSERT_TRUE(openDatabase(*m_context).ok());
    Store &db = *m_context->store;
    // HQ gets a free local port so the started host can listen on it; A and B get ports 1 and 2,
    // where nothing is expected to answer.
    ASSERT_TRUE(db.upsertHost({QStringLiteral("HQ"), QStringLiteral("دفتر مرکزی"), QStringLiteral("127.0.0.1"), freePort()}).ok());
    ASSERT_TRUE(db.upsertHost({QStringLiteral("A"), QStringLiteral("شعبه یک"), QStringLiteral("127.0.0.1"), 1}).ok());
    ASSERT_TRUE(db.upsertHost({QStringLiteral("B"), QStringLiteral("شعبه دو"), QStringLiteral("127.0.0.1"), 2}).ok());
    ASSERT_TRUE(db.insertConfigRow(QStringLiteral("HQ")).ok());
    ASSERT_TRUE(db.setConfigValues({{QStringLiteral("TransferInvervalInSecond"), options.interval},
                                    {QStringLiteral("ClientByClientTransfer"), options.clientByClient ? 1 : 0},
                                    {QStringLiteral("AutoApplyReceivedFiles"), options.autoApply ? 1 : 0},
                                    {QStringLiteral("MaxOutgoingConnections"), options.senders},
                                    {QStringLiteral("SyncTimeMinute"), -1},
                                    {QStringLiteral("OldFileAgeInDay"), 30},
                                    {QStringLiteral("ExtIPSiteURL0"), QString()},
                                    {QStringLiteral("ExtIPSiteURL1"), QString()}})
                    .ok());
    ASSERT_TRUE(loadActiveSettings(*m_context).ok());
    m_host = std::make_unique<CourierHost>(m_context);
    const Status started = m_host->start();
    ASSERT_TRUE(started.ok()) << started.error().toStdString();
    m_host->clientTimer().stop();
    m_host->applyTimer().stop();
}

qint64 UiHostFixture::queueFor(const QString &receiver, const QString &name, qint64 size)
{
    NewFileOut item;
    item.DataType = QStringLiteral("FILE");
    item.Status = QStringLiteral("RTS");
    item.FileName = name;
    item.FileSize = size;
    item.SendTime = QDateTime::currentDateTime();
    item.LocalPath = m_home.root();
    item.ReceiverID = receiver;
    item.RemotePath = QStringLiteral(".");
    item.Desc = QStringLiteral("شرح ") + name;
    auto id = store().RegisterFileToSend(item);
    EXPECT_TRUE(id.ok()) << id.error().toStdString();
    // On failure the EXPECT records the error and 0 is returned, so the test continues instead of
    // stopping here.
    return id.ok() ? *id : 0;
}

qint64 UiHostFixture::receivedItem(const QString &sender, const QString &desc)
{
    NewFileIn item;
    item.DataType = QStringLiteral("FILE");
    item.FileName = desc + QStringLiteral(".zip");
    item.FileSize = 2048;
    item.LocalPath = m_home.root();
    item.SenderID = sender;
    item.SenderFileID = 7;
    item.SendTime = QDateTime::currentDateTime();
    item.RemotePath = QStringLiteral(".");
    item.Desc = desc;
    auto id = store().RegisterFileToReceive(item);
    EXPECT_TRUE(id.ok()) << id.error().toStdString();
    // The incoming row is moved to status RDS directly in SQL before MakeFileInUsable is called on
    // it.
    EXPECT_TRUE(store().execute(QStringLiteral("test"), QStringLiteral("UPDATE FileIn SET Status = 'RDS' WHERE FileID = ?"),
                                {*id})
                    .ok());
    EXPECT_TRUE(store().MakeFileInUsable(*id).ok());
    return *id;
}

QString UiHostFixture::todaysLog() const
{
    QFile f(m_context->log->dailyFileName(QDate::currentDate()));
    // The open result is not checked: if today's file does not exist, readAll yields nothing and
    // the returned text is empty.
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

void UiHostFixture::TearDown()
{
    if (m_host)
        m_host->stop();
    // The host goes first, then the global activity log is uninstalled, and only then is the
    // context holding the log released.
    m_host.reset();
    installActivityLog(nullptr);
    m_context.reset();
}

} // namespace dc::test
