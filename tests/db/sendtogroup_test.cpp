// One item for a group of hosts, asked for through the database the way the
// accounting program asks: by another process, with plain SQL.
#include "storefixtures.h"

#include "db/schemacatalog.h"
#include "support/childmode.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

using namespace dc;
using namespace dc::test;

namespace {

constexpr const char *kLedgerJob = "ledger-send-to-group";

QString keyValues(const ConnectionParams &p)
{
    return QStringLiteral("host=%1 port=%2 user=%3 password=%4 dbname=%5")
        .arg(p.host)
        .arg(p.port)
        .arg(p.user, p.password, p.databaseName);
}

// The accounting program: in one transaction it registers an item whose
// bytes it keeps in the database, writes them, and asks for the group.
// args: sqlite PATH | postgres KEYVALUES, then how (register | function),
// GROUP, RECEIVER, COLLID, CONTENT (hex).
int ledgerSendToGroup(const QStringList &args)
{
    if (args.size() != 7)
        return 2;
    const bool sqlite = args.at(0) == QLatin1String("sqlite");
    QSqlDatabase db = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
                                                QStringLiteral("ledger"));
    if (sqlite) {
        db.setDatabaseName(args.at(1));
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
        std::fprintf(stderr, "ledger: %s\n", qPrintable(db.lastError().text()));
        return 3;
    }
    const bool viaFunction = args.at(2) == QLatin1String("function");
    const QString group = args.at(3), receiver = args.at(4);
    const int collId = args.at(5).toInt();
    const QByteArray content = QByteArray::fromHex(args.at(6).toLatin1());
    QSqlQuery q(db);
    auto run = [&](const QString &sql, const QVariantList &binds) {
        if (!q.prepare(sql))
            return false;
        for (const QVariant &v : binds)
            q.addBindValue(v);
        if (q.exec())
            return true;
        std::fprintf(stderr, "ledger: %s: %s\n", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    };
    if (!db.transaction())
        return 4;
    const QVariantList item{collId, QStringLiteral("DATA"), QStringLiteral("RTS"), QStringLiteral(""),
                            QStringLiteral("prices.txt"), qint64(content.size()), QStringLiteral("2026-03-05 09:00:00"),
                            QStringLiteral("DB")};
    const QVariantList tail{QStringLiteral("."), QStringLiteral("prices for every store"), 100};
    bool ok = false;
    qint64 fileId = 0;
    if (viaFunction) {
        ok = run(QStringLiteral("SELECT RegisterFileToSendToGroup(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 item + QVariantList{group} + tail)
            && q.next();
    } else if (sqlite) {
        ok = run(QStringLiteral("INSERT INTO FileOut (CollID, DataType, Status, Actions, FileName, FileSize, SendTime, "
                                "LocalPath, ReceiverID, RemotePath, \"Desc\", Priority) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 item + QVariantList{receiver} + tail)
            && run(QStringLiteral("SELECT last_insert_rowid()"), {}) && q.next();
    } else {
        ok = run(QStringLiteral("SELECT RegisterFileToSend(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 item + QVariantList{receiver} + tail)
            && q.next();
    }
    if (ok)
        fileId = q.value(0).toLongLong();
    ok = ok
        && run(QStringLiteral("INSERT INTO FileContent (FileID, Direction, Compressed, Content) VALUES (?, 'OUT', 0, ?)"),
               {fileId, content});
    if (ok && !viaFunction)
        ok = run(QStringLiteral("INSERT INTO SendToGroup (FileID, GroupName) VALUES (?, ?)"), {fileId, group});
    if (!ok) {
        db.rollback();
        return 5;
    }
    return db.commit() ? 0 : 6;
}

const ChildModeRegistrar registrar(kLedgerJob, ledgerSendToGroup);

class SendToGroupTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(store().upsertHost({QStringLiteral("C"), QStringLiteral("Branch C"), QStringLiteral("10.0.0.4"), 7004}).ok());
        // This host in its own group is never sent to.
        for (const char *host : {"HQ", "A", "C"})
            ASSERT_TRUE(*store().addHostToGroup(QLatin1String(host), QStringLiteral("NORTH")));
        ASSERT_TRUE(*store().addHostToGroup(QStringLiteral("HQ"), QStringLiteral("HEADONLY")));
    }

    int ledger(const QString &how, const QString &group, const QString &receiver, int collId, const QByteArray &content)
    {
        const ConnectionParams &p = database().params();
        const bool sqlite = p.backend == DatabaseBackend::SQLite;
        return runChild(QString::fromLatin1(kLedgerJob),
                        {sqlite ? QStringLiteral("sqlite") : QStringLiteral("postgres"),
                         sqlite ? p.sqlitePath : keyValues(p), how, group, receiver, QString::number(collId),
                         QString::fromLatin1(content.toHex())});
    }

    qint64 count(const QString &sql) { return scalar(sql).toLongLong(); }
};

} // namespace

TEST_P(SendToGroupTest, AnotherProgramQueuesOneItemForAGroupAndEveryRowReadsTheOneStoredContent)
{
    const bool pg = GetParam() == DatabaseBackend::PostgreSQL;
    struct Case {
        const char *name;
        QString how; // register, then INSERT INTO SendToGroup; or the PostgreSQL function
        QString group;
        QString registeredFor;
        int collId;
        QStringList receivers; // empty: refused, nothing queued
        QString holder;        // the receiver of the row that holds the content
    };
    const QList<Case> cases{
        {"group: this host left out", QStringLiteral("register"), QStringLiteral("NORTH"), QString(), 0,
         {QStringLiteral("A"), QStringLiteral("C")}, QStringLiteral("A")},
        {"every host; a member registered for keeps its row", QStringLiteral("register"), QStringLiteral("*"),
         QStringLiteral("C"), 0, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("C")},
        {"a collection counts every row", QStringLiteral("register"), QStringLiteral("NORTH"), QStringLiteral("B"), 9,
         {QStringLiteral("A"), QStringLiteral("C")}, QStringLiteral("A")},
        {"a group of this host only", QStringLiteral("register"), QStringLiteral("HEADONLY"), QStringLiteral("A"), 0, {}, {}},
        {"a group nobody is in", QStringLiteral("register"), QStringLiteral("SOUTH"), QStringLiteral("A"), 0, {}, {}},
        {"the PostgreSQL function", QStringLiteral("function"), QStringLiteral("NORTH"), QString(), 0,
         {QStringLiteral("A"), QStringLiteral("C")}, QStringLiteral("A")},
    };
    // A row of collection 9 queued before.
    const qint64 earlier = queue(QStringLiteral("B"), 100, QDateTime::currentDateTime(), 9);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.how == QLatin1String("function") && !pg)
            continue;
        ++n;
        const QByteArray content = QByteArray("price list ") + QByteArray::number(n) + QByteArray(3000, char(n));
        const qint64 rowsBefore = count(QStringLiteral("SELECT count(*) FROM FileOut"));
        const qint64 contentBefore = count(QStringLiteral("SELECT count(*) FROM FileContent"));
        const int exit = ledger(c.how, c.group, c.registeredFor, c.collId, content);
        if (c.receivers.isEmpty()) {
            EXPECT_NE(exit, 0);
            EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM FileOut")), rowsBefore) << "nothing is queued";
            EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM FileContent")), contentBefore);
            continue;
        }
        ASSERT_EQ(exit, 0);
        const qint64 source = count(QStringLiteral("SELECT max(SourceFileID) FROM FileOut"));
        auto q = store().query(QStringLiteral("test"),
                               QStringLiteral("SELECT FileID, ReceiverID, Status, CollCount FROM FileOut "
                                              "WHERE SourceFileID = ? ORDER BY ReceiverID"),
                               {source});
        ASSERT_TRUE(q.ok()) << q.error().toStdString();
        QStringList receivers;
        QList<qint64> ids;
        while (q->next()) {
            const qint64 id = q->value(0).toLongLong();
            ids << id;
            receivers << q->value(1).toString();
            if (id == source) {
                EXPECT_EQ(q->value(1).toString(), c.holder);
            }
            EXPECT_EQ(q->value(2).toString(), QStringLiteral("RTS"));
            if (c.collId) {
                EXPECT_EQ(q->value(3).toInt(), 3) << "the earlier row and both new ones";
            }
        }
        q->finish();
        for (const qint64 id : ids) {
            bool compressed = true;
            auto bytes = store().fileContent(id, QStringLiteral("OUT"), &compressed);
            ASSERT_TRUE(bytes.ok()) << bytes.error().toStdString();
            ASSERT_TRUE(bytes->has_value()) << "row " << id;
            EXPECT_EQ(**bytes, content) << "row " << id;
            EXPECT_FALSE(compressed);
        }
        EXPECT_EQ(receivers, c.receivers);
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM FileContent")), contentBefore + 1) << "stored once";
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM FilesReadyToSend WHERE FileID IN "
                                       "(SELECT FileID FROM FileOut WHERE SourceFileID = %1)")
                            .arg(source)),
                  c.receivers.size())
            << "every row waits";
    }
    EXPECT_EQ(store().FileOut(earlier)->value().CollCount, 3);
}

TEST_P(SendToGroupTest, AnItemUnderWayOrAlreadySpreadIsRefusedAndLeftAsItWas)
{
    const qint64 underWay = queue(QStringLiteral("A"), 100, QDateTime::currentDateTime());
    ASSERT_TRUE(store().UpdateFileOutInfo(underWay, 55, QStringLiteral("D:\\In"), QStringLiteral("RGS"), {}).ok());
    const qint64 spread = queue(QString(), 100, QDateTime::currentDateTime());
    exec(QStringLiteral("INSERT INTO SendToGroup (FileID, GroupName) VALUES (?, ?)"), {spread, QStringLiteral("NORTH")});
    ASSERT_EQ(scalar(QStringLiteral("SELECT count(*) FROM FileOut WHERE SourceFileID = ?"), {spread}).toInt(), 2);

    for (const qint64 id : {underWay, spread, qint64(987654)}) {
        const qint64 rows = scalar(QStringLiteral("SELECT count(*) FROM FileOut")).toLongLong();
        auto r = store().execute(QStringLiteral("test"), QStringLiteral("INSERT INTO SendToGroup (FileID, GroupName) VALUES (?, ?)"),
                                 {id, QStringLiteral("*")});
        EXPECT_FALSE(r.ok()) << id;
        EXPECT_TRUE(r.error().contains(QLatin1String("SendToGroup"))) << r.error().toStdString();
        EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM FileOut")).toLongLong(), rows) << id;
    }
    EXPECT_EQ(store().FileOut(underWay)->value().ReceiverID, QStringLiteral("A"));
    EXPECT_EQ(store().FileOut(underWay)->value().Status, QStringLiteral("RGS"));
}

TEST_P(SendToGroupTest, GroupsFollowTheirHostsAndTheSchemaIsComplete)
{
    SchemaCatalog catalog(store());
    EXPECT_TRUE(*catalog.tableExists(QStringLiteral("HostGroup")));
    EXPECT_TRUE(*catalog.viewExists(QStringLiteral("SendToGroup")));
    EXPECT_TRUE(*catalog.triggerExists(QStringLiteral("SendToGroupInsert")));
    EXPECT_TRUE(*catalog.indexExists(QStringLiteral("IX_FileOut_Source")));
    EXPECT_TRUE(*catalog.columnExists(QStringLiteral("FileOut"), QStringLiteral("SourceFileID")));

    EXPECT_EQ(*store().groupReceivers(QStringLiteral("NORTH")), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(*store().groupReceivers(QStringLiteral("*")),
              (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    EXPECT_FALSE(*store().addHostToGroup(QStringLiteral("A"), QStringLiteral("NORTH"))) << "in it already";
    EXPECT_FALSE(store().addHostToGroup(QStringLiteral("NOBODY"), QStringLiteral("NORTH")).ok());
    // A host given another code keeps its groups; a removed host leaves them.
    ASSERT_TRUE(store().updateHostRecord(QStringLiteral("C"), {QStringLiteral("C2"), QStringLiteral("Branch C"),
                                                               QStringLiteral("10.0.0.4"), 7004})
                    .ok());
    EXPECT_EQ(*store().groupReceivers(QStringLiteral("NORTH")), (QStringList{QStringLiteral("A"), QStringLiteral("C2")}));
    ASSERT_EQ(*store().deleteHost(QStringLiteral("A")), 1);
    EXPECT_EQ(*store().groupReceivers(QStringLiteral("NORTH")), QStringList{QStringLiteral("C2")});
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM HostGroup WHERE HostID = 'A'")).toInt(), 0);
    EXPECT_TRUE(*store().removeHostFromGroup(QStringLiteral("C2"), QStringLiteral("NORTH")));
    EXPECT_FALSE(*store().removeHostFromGroup(QStringLiteral("C2"), QStringLiteral("NORTH")));
    EXPECT_TRUE(store().groupReceivers(QStringLiteral("NORTH"))->isEmpty());
}

DC_BOTH_BACKENDS(SendToGroupTest);
