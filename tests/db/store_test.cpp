/*
 * Exercises Store on each database backend through the StoreTest fixture. It covers registering
 * outgoing and incoming items, the waiting list and reading it in windows, status changes, hosts,
 * stored content, lock rows, server messages and a lost connection. Tests create rows with the
 * fixture's queue helper, passing receiver, priority, queue time, and optionally collection and
 * status. They then read the rows back through Store's own queries. Queue times are offsets from
 * one fixed instant, so the expected orders and stored times can be compared exactly.
 */
#include "storefixtures.h"

#include "db/bindvalues.h"
#include "db/codes.h"
#include "db/servernotices.h"
#include "platform/activitylog.h"

#include <QFile>
#include <QTemporaryDir>

using namespace dc;
using dc::test::StoreTest;

namespace {
// The fixed instant every queue time is offset from. Moving it does not change any expected order,
// because only the offsets matter.
const QDateTime kT0(QDate(2026, 3, 5), QTime(9, 0, 0));
}

TEST_P(StoreTest, CollectionRecountGrowsWithEachRegistration)
{
    const qint64 first = queue(QStringLiteral("A"), 100, kT0, 7);
    EXPECT_EQ(store().FileOut(first)->value().CollCount, 1);
    const qint64 second = queue(QStringLiteral("A"), 100, kT0, 7);
    EXPECT_EQ(store().FileOut(first)->value().CollCount, 2);
    const qint64 third = queue(QStringLiteral("B"), 100, kT0, 7);
    const qint64 alone = queue(QStringLiteral("A"), 100, kT0, 0);
    const qint64 otherAlone = queue(QStringLiteral("A"), 100, kT0, 0);
    // first and second share collection 7 for A, third joins it for B, alone and otherAlone have
    // no collection, and otherColl is the only member of collection 8.
    const qint64 otherColl = queue(QStringLiteral("A"), 100, kT0, 8);

    // Rows already in a collection are recounted when a new member arrives. first showed 1, then
    // 2, and now reads 3, like the other two members.
    for (qint64 id : {first, second, third})
        EXPECT_EQ(store().FileOut(id)->value().CollCount, 3) << id;
    // CollID 0 is never a collection, however many rows share it.
    EXPECT_EQ(store().FileOut(alone)->value().CollCount, 0);
    EXPECT_EQ(store().FileOut(otherAlone)->value().CollCount, 0);
    // A collection with a single member still counts 1. Only CollID 0 counts 0.
    EXPECT_EQ(store().FileOut(otherColl)->value().CollCount, 1);
}

TEST_P(StoreTest, RegisteredRowKeepsEveryValue)
{
    NewFileOut item;
    item.CollID = 0;
    item.DataType = QStringLiteral("FOLDER");
    item.Status = QStringLiteral("RTS");
    item.Actions = QStringLiteral("RUN");
    // Non-Latin text containing a semicolon, a size beyond 32 bits and a description with a single
    // quote all have to survive storage unchanged.
    item.FileName = QStringLiteral("گزارش;ماه");
    item.FileSize = 5'000'000'000LL;
    item.SendTime = kT0;
    item.LocalPath = QStringLiteral("D:\\Out");
    item.ReceiverID = QStringLiteral("A");
    item.RemotePath = QStringLiteral("APP.PATH\\In");
    item.Desc = QStringLiteral("توضیح 'quoted'");
    item.Priority = 3;
    auto id = store().RegisterFileToSend(item);
    ASSERT_TRUE(id.ok()) << id.error().toStdString();
    const FileOutRow row = store().FileOut(*id)->value();
    EXPECT_EQ(row.DataType, item.DataType);
    EXPECT_EQ(row.Status, item.Status);
    EXPECT_EQ(row.Actions, item.Actions);
    EXPECT_EQ(row.FileName, item.FileName);
    EXPECT_EQ(row.FileSize, item.FileSize);
    EXPECT_EQ(row.SendTime, item.SendTime);
    EXPECT_EQ(row.LocalPath, item.LocalPath);
    EXPECT_EQ(row.ReceiverID, item.ReceiverID);
    EXPECT_EQ(row.RemotePath, item.RemotePath);
    EXPECT_EQ(row.Desc, item.Desc);
    EXPECT_EQ(row.Priority, 3);
    // No send has happened yet, so SentTime must read back as invalid rather than some default
    // date.
    EXPECT_FALSE(row.SentTime.isValid());
}

TEST_P(StoreTest, WaitingViewOrdersByPriorityThenQueueTimeAndFiltersExactly)
{
    // In SQL LIKE, an underscore matches any single character. So a filter that used LIKE on
    // "BR_1" would also pick up BRX1, which is what the filter checks below guard against.
    ASSERT_TRUE(store().upsertHost({QStringLiteral("BR_1"), QStringLiteral("x"), QStringLiteral("10.0.0.9"), 1}).ok());
    ASSERT_TRUE(store().upsertHost({QStringLiteral("BRX1"), QStringLiteral("y"), QStringLiteral("10.0.0.8"), 2}).ok());
    const qint64 late = queue(QStringLiteral("A"), 100, kT0.addSecs(60));
    const qint64 early = queue(QStringLiteral("A"), 100, kT0);
    const qint64 urgent = queue(QStringLiteral("B"), 2, kT0.addSecs(120));
    queue(QStringLiteral("A"), 1, kT0, 0, QStringLiteral("SSS"));   // not waiting
    queue(QStringLiteral("NOHOST"), 1, kT0);                         // receiver unknown: not listed
    const qint64 underscore = queue(QStringLiteral("BR_1"), 50, kT0);
    const qint64 plain = queue(QStringLiteral("BRX1"), 50, kT0);

    auto all = store().FilesReadyToSend(QStringLiteral("%"));
    ASSERT_TRUE(all.ok()) << all.error().toStdString();
    QList<qint64> ids;
    for (const auto &r : *all)
        ids << r.FileID;
    // Ordered by priority number first: urgent (2), then the two priority-50 rows, then the
    // priority-100 rows by queue time, early before late. The SSS row and the NOHOST row are left
    // out.
    EXPECT_EQ(ids, (QList<qint64>{urgent, underscore, plain, early, late}));
    // Each waiting row is joined with its receiver's host record, so B's name, address and port
    // come along with it.
    EXPECT_EQ(all->first().HostName, QStringLiteral("Branch B"));
    EXPECT_EQ(all->first().ServerIP, QStringLiteral("10.0.0.3"));
    EXPECT_EQ(all->first().ServerPort, 7003);

    auto a = store().FilesReadyToSend(QStringLiteral("A"));
    ASSERT_EQ(a->size(), 2);
    EXPECT_EQ(a->at(0).FileID, early);
    // A host id holding a LIKE wildcard matches only itself.
    auto wild = store().FilesReadyToSend(QStringLiteral("BR_1"));
    ASSERT_EQ(wild->size(), 1);
    EXPECT_EQ(wild->at(0).FileID, underscore);
    // The second argument caps the list. Here 2 of the 5 waiting rows come back.
    EXPECT_EQ(store().FilesReadyToSend(QStringLiteral("%"), 2)->size(), 2);
    // The count is the list's: not the sent item, not the unknown receiver's.
    EXPECT_EQ(*store().countFilesReadyToSend(QStringLiteral("%")), all->size());
    // Counts follow the same filter as the list. NOHOST has one RTS row but no host record, so it
    // counts 0.
    EXPECT_EQ(*store().countFilesReadyToSend(QStringLiteral("A")), a->size());
    EXPECT_EQ(*store().countFilesReadyToSend(QStringLiteral("NOHOST")), 0);
}

TEST_P(StoreTest, TheWaitingListReadInWindowsIsTheWholeListInOrder)
{
    // Ties in priority and queue time, rows without a queue time (they sort
    // first on one backend and last on the other) and other receivers'
    // rows: walking in windows of every size, from each row or after it,
    // must give exactly the rows of one full read, in its order.
    for (int i = 0; i < 4; ++i)
        queue(QStringLiteral("A"), 100, kT0);
    queue(QStringLiteral("A"), 100, kT0.addSecs(-30));
    queue(QStringLiteral("B"), 100, kT0);
    queue(QStringLiteral("A"), 3, kT0.addSecs(90));
    queue(QStringLiteral("A"), 101, kT0.addSecs(-90));
    for (int i = 0; i < 3; ++i) {
        // i = 0 makes an A row of priority 3, i = 1 an A row of priority 100, and i = 2 a B row of
        // priority 100. All three then lose their queue time, so NULL times are mixed into the
        // priority ties.
        const qint64 id = queue(i == 2 ? QStringLiteral("B") : QStringLiteral("A"), i == 0 ? 3 : 100, kT0);
        ASSERT_TRUE(store().execute(QStringLiteral("test"), QStringLiteral("UPDATE FileOut SET SendTime = NULL WHERE FileID = ?"),
                                    {bind::integer(id)}).ok());
    }
    for (const QString &receiver : {QStringLiteral("%"), QStringLiteral("A")}) {
        auto whole = store().FilesReadyToSend(receiver);
        ASSERT_TRUE(whole.ok()) << whole.error().toStdString();
        QList<qint64> expected;
        for (const auto &r : *whole)
            expected << r.FileID;
        for (int window : {1, 2, 3, 5}) {
            QList<qint64> walked;
            std::optional<WaitingFrom> from;
            // The guard allows at most 50 windows, so paging that never reaches the end fails the
            // test instead of looping forever.
            for (int guard = 0; guard < 50; ++guard) {
                auto rows = store().FilesReadyToSend(receiver, window, {}, from);
                ASSERT_TRUE(rows.ok()) << rows.error().toStdString();
                if (rows->isEmpty())
                    break;
                ASSERT_LE(rows->size(), window);
                for (const auto &r : *rows)
                    walked << r.FileID;
                // The next window starts strictly after the last row read (false means the key row
                // itself is excluded). Any duplicated or skipped row therefore shows up as a
                // mismatch with the full read.
                from = WaitingFrom{WaitingKey::of(rows->last()), false};
            }
            EXPECT_EQ(walked, expected) << "receiver " << receiver.toStdString() << ", window " << window;
        }
        // From a row itself: that row comes first, then the rest in order.
        for (qsizetype i = 0; i < whole->size(); ++i) {
            // With inclusive start at row i and a window of 0, the test expects every remaining
            // row. For i = 2, that is the full order minus its first two rows.
            auto rows = store().FilesReadyToSend(receiver, 0, {}, WaitingFrom{WaitingKey::of(whole->at(i)), true});
            ASSERT_TRUE(rows.ok());
            QList<qint64> ids;
            for (const auto &r : *rows)
                ids << r.FileID;
            EXPECT_EQ(ids, expected.mid(i)) << "from row " << i;
        }
    }
}

TEST_P(StoreTest, ChangeFileOutStatusTouchesTheCollectionOnlyWhenThereIsOne)
{
    const qint64 a1 = queue(QStringLiteral("A"), 100, kT0, 0);
    const qint64 a2 = queue(QStringLiteral("A"), 100, kT0, 0);
    const qint64 c1 = queue(QStringLiteral("A"), 100, kT0, 9);
    const qint64 c2 = queue(QStringLiteral("B"), 100, kT0, 9);

    // With collection 0 only the named row changes, and the call reports 1. With collection 9,
    // both members change, including c2 for another receiver, and the call reports 2.
    EXPECT_EQ(*store().ChangeFileOutStatus(QStringLiteral("FNF"), a1, 0), 1);
    EXPECT_EQ(store().FileOut(a2)->value().Status, QStringLiteral("RTS"));
    EXPECT_EQ(*store().ChangeFileOutStatus(QStringLiteral("RGS"), c1, 9), 2);
    EXPECT_EQ(store().FileOut(c2)->value().Status, QStringLiteral("RGS"));
}

TEST_P(StoreTest, UrgentReceiverIsTheFirstUnsentUrgentItem)
{
    // An empty id means no urgent item waits. The cases below show that priority 5 is within
    // kUrgentPriorityLimit and 6 is not.
    EXPECT_EQ(*store().FindUrgentReceiverID(kUrgentPriorityLimit), QString());
    queue(QStringLiteral("A"), 6, kT0);                    // not urgent
    queue(QStringLiteral("A"), 5, kT0.addSecs(30));
    queue(QStringLiteral("B"), 5, kT0.addSecs(10));        // same priority, earlier
    // At equal priority the earlier queue time wins, so B, queued 10 s in, beats A, queued 30 s
    // in.
    EXPECT_EQ(*store().FindUrgentReceiverID(kUrgentPriorityLimit), QStringLiteral("B"));
    const qint64 sent = queue(QStringLiteral("A"), 1, kT0);
    EXPECT_EQ(*store().FindUrgentReceiverID(kUrgentPriorityLimit), QStringLiteral("A"));
    // The row keeps status RTS but now has a SentTime. Because it is no longer picked, an item
    // with a SentTime counts as sent even while still RTS.
    ASSERT_TRUE(store().UpdateFileOutInfo(sent, 5, QStringLiteral("x"), QStringLiteral("RTS"), kT0).ok());
    EXPECT_EQ(*store().FindUrgentReceiverID(kUrgentPriorityLimit), QStringLiteral("B"));
    // A receiver that is not a host (removed, mistyped) never holds the ring.
    queue(QStringLiteral("GONE"), 1, kT0.addSecs(-60));
    // These receivers have no host record; " A" fails only because of its leading space. Both have
    // priority 1 and are queued earliest, yet B is still returned.
    queue(QStringLiteral(" A"), 1, kT0.addSecs(-60));
    EXPECT_EQ(*store().FindUrgentReceiverID(kUrgentPriorityLimit), QStringLiteral("B"));
}

TEST_P(StoreTest, UpdateFileOutInfoStoresTheZeroDateAsNotSent)
{
    const qint64 id = queue(QStringLiteral("A"), 100, kT0);
    // UpdateFileOutInfo takes, in order: the receiver's file id, the remote path, the status and
    // the sent time. Here the sent time is the zero date.
    ASSERT_TRUE(store().UpdateFileOutInfo(id, 230, QStringLiteral("D:\\In\\Reports"), QStringLiteral("RGS"),
                                          QDateTime(QDate(1899, 12, 30), QTime(0, 0)))
                    .ok());
    const FileOutRow row = store().FileOut(id)->value();
    EXPECT_EQ(row.Status, QStringLiteral("RGS"));
    EXPECT_EQ(row.ReceiverFileID, 230);
    EXPECT_EQ(row.RemotePath, QStringLiteral("D:\\In\\Reports"));
    EXPECT_FALSE(row.SentTime.isValid());
    EXPECT_EQ(*store().FindReceiverFileID(id), 230);
    // A FileID with no row reads 0 rather than failing.
    EXPECT_EQ(*store().FindReceiverFileID(999999), 0);
}

TEST_P(StoreTest, ReceivedItemIsListedForUseOnlyOnceIntactAndMadeUsable)
{
    NewFileIn in;
    in.CollID = 4;
    in.CollCount = 2;
    in.DataType = QStringLiteral("DATA");
    in.FileName = QStringLiteral("prices.zip");
    in.FileSize = 2049;
    in.LocalPath = QStringLiteral("/srv/in");
    in.SenderID = QStringLiteral("A");
    in.SenderFileID = 15;
    in.SendTime = kT0;
    in.RemotePath = QStringLiteral("D:\\Out");
    in.Desc = QStringLiteral("قیمت ها");
    auto id = store().RegisterFileToReceive(in);
    ASSERT_TRUE(id.ok()) << id.error().toStdString();
    auto second = store().RegisterFileToReceive(in);
    // Registering the same incoming item twice gives two rows, so callers cannot rely on
    // registration to deduplicate.
    EXPECT_NE(*second, *id);

    FileInRow row = store().FileIn(*id)->value();
    EXPECT_EQ(row.SenderFileID, 15);
    EXPECT_EQ(row.Desc, in.Desc);
    EXPECT_EQ(*store().FileInLocalPath(*id), QStringLiteral("/srv/in"));
    EXPECT_TRUE(store().FilesReadyToUse()->isEmpty());

    row.Status = QStringLiteral("RDS");
    row.ReceiptTime = kT0.addSecs(5);
    ASSERT_TRUE(store().updateFileIn(row).ok());
    // Status RDS with a receipt time is not enough to be listed. Only MakeFileInUsable puts the
    // row on the list.
    EXPECT_TRUE(store().FilesReadyToUse()->isEmpty());
    ASSERT_TRUE(store().MakeFileInUsable(*id).ok());
    auto ready = store().FilesReadyToUse();
    ASSERT_EQ(ready->size(), 1);
    EXPECT_EQ(ready->at(0).FileID, *id);
    EXPECT_EQ(ready->at(0).HostName, QStringLiteral("Branch A"));
    EXPECT_EQ(ready->at(0).ReceiptTime, kT0.addSecs(5));

    // Once another program marks it applied it leaves the list.
    row.Status = QStringLiteral("APS");
    ASSERT_TRUE(store().updateFileIn(row).ok());
    EXPECT_TRUE(store().FilesReadyToUse()->isEmpty());
}

TEST_P(StoreTest, HostsAreRegisteredFoundAndListed)
{
    // A itself already exists, so RegisterHost overwrites its name, address and port instead of
    // adding a host.
    ASSERT_TRUE(store().RegisterHost(QStringLiteral("A"), QStringLiteral("Renamed"), QStringLiteral("10.1.1.1"), 8000).ok());
    const HostRow a = store().HostByID(QStringLiteral("A"))->value();
    EXPECT_EQ(a.HostName, QStringLiteral("Renamed"));
    EXPECT_EQ(a.HostIP, QStringLiteral("10.1.1.1"));
    EXPECT_EQ(a.HostPort, 8000);
    EXPECT_EQ(*store().FindHostID(QStringLiteral("10.1.1.1"), 8000), QStringLiteral("A"));
    // The lookup needs the exact address and port. Port 8001 finds nothing and returns an empty
    // id.
    EXPECT_EQ(*store().FindHostID(QStringLiteral("10.1.1.1"), 8001), QString());
    EXPECT_FALSE(store().HostByID(QStringLiteral("a"))->has_value()) << "host ids compare exactly";

    auto others = store().OtherHosts();
    // OtherHosts leaves out the active host and lists A before B, while Hosts counts all three.
    ASSERT_EQ(others->size(), 2);
    EXPECT_EQ(others->at(0).HostID, QStringLiteral("A"));
    EXPECT_EQ(others->at(1).HostID, QStringLiteral("B"));
    EXPECT_EQ(store().Hosts()->size(), 3);
}

TEST_P(StoreTest, HostsStatusCountsWaitingItemsAndMinutesSinceTheLastReceipt)
{
    queue(QStringLiteral("A"), 100, kT0);
    queue(QStringLiteral("A"), 100, kT0);
    queue(QStringLiteral("B"), 100, kT0, 0, QStringLiteral("SSS"));
    NewFileIn in;
    in.SenderID = QStringLiteral("B");
    in.SendTime = QDateTime::currentDateTime().addSecs(-600);
    ASSERT_TRUE(store().RegisterFileToReceive(in).ok());

    auto rows = store().HostsStatus();
    ASSERT_TRUE(rows.ok()) << rows.error().toStdString();
    ASSERT_EQ(rows->size(), 2); // never the active host
    EXPECT_EQ(rows->at(0).HostID, QStringLiteral("A"));
    // 999999 stands in for a host that has never had a receipt.
    EXPECT_EQ(rows->at(0).LastReceiptInMin, 999999);
    EXPECT_EQ(rows->at(0).FilesReadyToSend, 2);
    EXPECT_EQ(rows->at(1).HostID, QStringLiteral("B"));
    // B's only incoming item was sent 600 s ago, which is 10 minutes. The 9 to 11 range allows for
    // rounding and clock drift.
    EXPECT_GE(rows->at(1).LastReceiptInMin, 9);
    EXPECT_LE(rows->at(1).LastReceiptInMin, 11);
    // B's one item is SSS, so the waiting count only includes items still waiting, like A's two
    // RTS rows.
    EXPECT_EQ(rows->at(1).FilesReadyToSend, 0);
}

TEST_P(StoreTest, WaitingCommandsAreFoundByNameAndReceiver)
{
    NewFileOut cmd;
    cmd.DataType = QStringLiteral("COMMAND");
    cmd.Status = QStringLiteral("RTS");
    cmd.Actions = QStringLiteral("RUN");
    cmd.FileName = QStringLiteral("I_AM_AVAILABLE");
    cmd.SendTime = kT0;
    cmd.ReceiverID = QStringLiteral("A");
    cmd.Priority = 1;
    const qint64 id = *store().RegisterFileToSend(cmd);
    EXPECT_EQ(store().FindWaitingCommand(QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("A"))->size(), 1);
    EXPECT_TRUE(store().FindWaitingCommand(QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("B"))->isEmpty());
    EXPECT_TRUE(store().FindWaitingCommand(QStringLiteral("GET_DATETIME"), QStringLiteral("A"))->isEmpty());
    ASSERT_TRUE(store().setFileOutStatus(id, QStringLiteral("SSS")).ok());
    EXPECT_TRUE(store().FindWaitingCommand(QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("A"))->isEmpty());
    // Once the command is SSS it is no longer waiting, and deleting removes nothing.
    EXPECT_EQ(*store().DeleteWaitingCommand(QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("A")), 0);
    ASSERT_TRUE(store().setFileOutStatus(id, QStringLiteral("RGS")).ok());
    // The delete does match the command with status RGS, and removes one row.
    EXPECT_EQ(*store().DeleteWaitingCommand(QStringLiteral("I_AM_AVAILABLE"), QStringLiteral("A")), 1);
}

TEST_P(StoreTest, StoredContentRoundTripsBinaryBytes)
{
    QByteArray bytes;
    // 7 is odd, so i * 7 cut to a char runs through all 256 byte values, zero included. The 70000
    // bytes are well past 64 KiB.
    for (int i = 0; i < 70000; ++i)
        bytes.append(static_cast<char>(i * 7));
    // FileID 12 has no FileOut row, so stored content is keyed only by id and direction. OUT and
    // IN under the same id are kept apart.
    ASSERT_TRUE(store().storeFileContent(12, QStringLiteral("OUT"), true, bytes).ok());
    ASSERT_TRUE(store().storeFileContent(12, QStringLiteral("IN"), false, QByteArray("in")).ok());
    bool compressed = false;
    auto out = store().fileContent(12, QStringLiteral("OUT"), &compressed);
    ASSERT_TRUE(out.ok()) << out.error().toStdString();
    ASSERT_TRUE(out->has_value());
    EXPECT_EQ(**out, bytes);
    EXPECT_TRUE(compressed);
    // Deleting the OUT content reports one row and leaves the IN content in place.
    EXPECT_EQ(*store().DeleteFileContent(12, QStringLiteral("OUT")), 1);
    EXPECT_FALSE(store().fileContent(12, QStringLiteral("OUT"))->has_value());
    EXPECT_TRUE(store().fileContent(12, QStringLiteral("IN"))->has_value());
}

TEST_P(StoreTest, SyncTimeValuesOfferTheFourChoices)
{
    auto values = store().SyncTimeValues();
    ASSERT_TRUE(values.ok()) << values.error().toStdString();
    // The first choice, id -1, is the one that turns sync off. The last is id 35. Both are checked
    // by their exact stored names.
    ASSERT_EQ(values->size(), 4);
    EXPECT_EQ(values->at(0).ID, -1);
    EXPECT_EQ(values->at(0).Name, QStringLiteral("غير فعال"));
    EXPECT_EQ(values->at(3).ID, 35);
    EXPECT_EQ(values->at(3).Name, QStringLiteral("در دقيقه 35 هر ساعت"));
}

// Lock rows are judged by the database's clock. The checks run within one
// second of that clock; when it ticks in between, the round is repeated.
TEST_P(StoreTest, LastPortListenFindsOnlyLiveRowsNewestFirst)
{
    // Ages are counted in seconds back from the database's own time. An ended row gets that same
    // instant as its EndTime.
    struct Row {
        qint64 pid;
        int ageOfLastActive; // seconds before now; -1 = NULL
        int ageOfStart;
        bool ended;
        int port = 7001;
    };
    struct Case {
        const char *what;
        QList<Row> rows;
        qint64 expectedPid; // 0 = none
    };
    // 24000 s is the last live age, compared inclusively. A row with no heartbeat is judged by its
    // start time. Among live rows the newest heartbeat wins, and rows without one sort after those
    // with one.
    const Case cases[] = {
        {"ended rows never count", {{11, 10, 100, true}}, 0},
        {"heartbeat 24001 s old is stale", {{12, 24001, 30000, false}}, 0},
        {"heartbeat exactly 24000 s old is live", {{13, 24000, 30000, false}}, 13},
        {"no heartbeat yet: judged by the start", {{14, -1, 100, false}}, 14},
        {"no heartbeat and an old start", {{15, -1, 24001, false}}, 0},
        {"newest heartbeat wins; rows without one come last",
         {{16, -1, 5, false}, {17, 50, 60, false}, {18, 20, 90, false}},
         18},
        {"other ports do not count", {{19, 10, 10, false, 9999}}, 0},
    };
    for (const Case &c : cases) {
        bool settled = false;
        // A round counts only if the database clock reads the same before the inserts and after
        // the lookup. That way the ages written from `before` match the time the lookup judged
        // them by. Each case gets up to five tries.
        for (int attempt = 0; attempt < 5 && !settled; ++attempt) {
            exec(QStringLiteral("DELETE FROM Lock"));
            const QDateTime before = *store().databaseNow();
            for (const Row &r : c.rows) {
                exec(QStringLiteral("INSERT INTO Lock (ProcessID, PortNo, StartTime, HostName, HostIP, LastActiveTime, "
                                    "EndTime) VALUES (?, ?, ?, 'pc', '10.0.0.1', ?, ?)"),
                     {r.pid, r.port, bind::dateTime(before.addSecs(-r.ageOfStart)),
                      r.ageOfLastActive < 0 ? bind::dateTime({}) : bind::dateTime(before.addSecs(-r.ageOfLastActive)),
                      r.ended ? bind::dateTime(before) : bind::dateTime({})});
            }
            auto found = store().LastPortListen(7001);
            const QDateTime after = *store().databaseNow();
            if (before != after)
                continue;
            settled = true;
            ASSERT_TRUE(found.ok()) << found.error().toStdString();
            // Finding no row is compared as pid 0, the same value used for cases expecting none.
            EXPECT_EQ(found->has_value() ? (*found)->ProcessID : 0, c.expectedPid) << c.what;
        }
        EXPECT_TRUE(settled) << c.what;
    }
}

DC_BOTH_BACKENDS(StoreTest);

TEST_P(StoreTest, ServerInformationMessagesGoToTheActivityLog)
{
    // Only the PostgreSQL connection relays RAISE NOTICE and RAISE WARNING messages. Other
    // backends skip the test.
    if (GetParam() != DatabaseBackend::PostgreSQL)
        GTEST_SKIP() << "SQLite sends no informational messages";
    QTemporaryDir temp;
    ActivityLog log(temp.path());
    // The log is removed again before the file is read, so nothing is written to it while it is
    // being checked.
    installActivityLog(&log);
    exec(QStringLiteral("DO $$ BEGIN RAISE NOTICE 'hello from the server'; END $$"));
    // A message of several lines stays one entry.
    exec(QStringLiteral("DO $$ BEGIN RAISE NOTICE 'first line' USING DETAIL = 'second line'; END $$"));
    {
        // A maintenance pass's flood (a warning for every table the login
        // does not own) becomes one line.
        ServerNoticeSummary summary(QStringLiteral("CleanupOldItems"));
        exec(QStringLiteral("DO $$ BEGIN FOR i IN 1..40 LOOP RAISE WARNING 'skipping table %', i; END LOOP; END $$"));
    }
    installActivityLog(nullptr);
    QFile file(log.dailyFileName(QDate::currentDate()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("DE InfoMessage : NOTICE:  hello from the server"));
    // Exactly three lines are expected: the first notice, the notice with a DETAIL (its line break
    // written as the two characters \n), and the summary that stands for all 40 warnings.
    EXPECT_EQ(text.count('\n'), 3) << text.constData();
    EXPECT_TRUE(text.contains("NOTICE:  first line\\nDETAIL:  second line")) << text.constData();
    EXPECT_TRUE(text.contains("CleanupOldItems: 40 messages from the server; the first: WARNING:  skipping table 1"))
        << text.constData();
}

TEST_P(StoreTest, ADatabaseErrorIsOneLineOfTheLog)
{
    // PostgreSQL's errors come with DETAIL lines.
    ASSERT_TRUE(store().insertHostRecord({QStringLiteral("DUP"), QStringLiteral("x"), QStringLiteral("1.2.3.4"), 1}).ok());
    // Inserting the same host id a second time must fail. The failure text must fit on one log
    // line even though the server's error includes DETAIL lines.
    const Status again = store().insertHostRecord({QStringLiteral("DUP"), QStringLiteral("x"), QStringLiteral("1.2.3.4"), 1});
    ASSERT_FALSE(again.ok());
    EXPECT_FALSE(again.error().contains(QLatin1Char('\n'))) << again.error().toStdString();
    EXPECT_FALSE(again.error().contains(QLatin1Char('\r')));
}

TEST_P(StoreTest, AConnectionTheServerEndedIsLostOnceFailsFastAndIsOpenedAgain)
{
    int told = 0;
    // The handler counts how many times a lost connection is reported. Ordinary SQL errors must
    // not trigger it.
    store().setConnectionLostHandler([&](const QString &) { ++told; });
    // Errors of the statement itself, in or out of a transaction, leave the
    // connection as it is.
    EXPECT_FALSE(store().execute(QStringLiteral("test"), QStringLiteral("SELEC 1")).ok());
    EXPECT_FALSE(store()
                     .transaction(QStringLiteral("test"),
                                  [&] { return Status::failureOf(store().execute(QStringLiteral("test"), QStringLiteral("SELECT * FROM NoSuchTable"))); })
                     .ok());
    EXPECT_FALSE(store().connectionLost());
    EXPECT_EQ(told, 0);
    if (GetParam() == DatabaseBackend::SQLite)
        return; // a file has no connection for anyone to end

    // A second connection ends this store's server process by its pid, which is how a server-side
    // disconnect is simulated.
    auto admin = Store::open(database().params());
    ASSERT_TRUE(admin.ok()) << admin.error().toStdString();
    const QString ourPid = scalar(QStringLiteral("SELECT pg_backend_pid()")).toString();
    ASSERT_TRUE((*admin)
                    ->execute(QStringLiteral("test"), QStringLiteral("SELECT pg_terminate_backend(%1)").arg(ourPid))
                    .ok());
    // The first query after the disconnect fails, marks the connection as lost and calls the
    // handler once.
    const auto first = store().Hosts();
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(store().connectionLost());
    EXPECT_EQ(told, 1);
    // Later calls fail straight away, with the method's name and a lost-connection message, and do
    // not call the handler again.
    const auto second = store().Hosts();
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().startsWith(QStringLiteral("Hosts: the connection to the database is lost")))
        << second.error().toStdString();
    EXPECT_EQ(told, 1) << "told once per loss";

    ASSERT_TRUE(store().reconnect().ok());
    EXPECT_FALSE(store().connectionLost());
    EXPECT_TRUE(store().Hosts().ok());
    // Reconnecting opens a new server session, so the backend pid differs from the one that was
    // ended.
    EXPECT_NE(scalar(QStringLiteral("SELECT pg_backend_pid()")).toString(), ourPid);
}

TEST_P(StoreTest, TheFinalAnswerKeepsTheReceiversIdAndPath)
{
    const qint64 id = queue(QStringLiteral("A"), 100, kT0);
    ASSERT_TRUE(store().UpdateFileOutInfo(id, 230, QStringLiteral("D:\\In"), QStringLiteral("RGS"), {}).ok());
    // The final answer passes receiver id 0 and an empty path. The row still keeps the 230 and the
    // path from the earlier RGS answer, while status and sent time are updated.
    ASSERT_TRUE(store().UpdateFileOutInfo(id, 0, QString(), QStringLiteral("SSS"), kT0.addSecs(9)).ok());
    const FileOutRow row = store().FileOut(id)->value();
    EXPECT_EQ(row.Status, QStringLiteral("SSS"));
    EXPECT_EQ(row.ReceiverFileID, 230);
    EXPECT_EQ(row.RemotePath, QStringLiteral("D:\\In"));
    EXPECT_EQ(row.SentTime, kT0.addSecs(9));
}

TEST_P(StoreTest, SendsCutOffWaitAgainButSettledAnswersStay)
{
    const qint64 underWay = queue(QStringLiteral("A"), 100, kT0);
    const qint64 failedAnswer = queue(QStringLiteral("A"), 100, kT0);
    const qint64 settled = queue(QStringLiteral("A"), 100, kT0);
    const qint64 sent = queue(QStringLiteral("A"), 100, kT0);
    ASSERT_TRUE(store().UpdateFileOutInfo(underWay, 5, QStringLiteral("x"), QStringLiteral("RGS"), QDateTime()).ok());
    ASSERT_TRUE(store().UpdateFileOutInfo(failedAnswer, 6, QStringLiteral("x"), QStringLiteral("SSE"), QDateTime()).ok());
    ASSERT_TRUE(store().UpdateFileOutInfo(settled, 7, QStringLiteral("x"), QStringLiteral("SSE"), kT0).ok());
    ASSERT_TRUE(store().UpdateFileOutInfo(sent, 8, QStringLiteral("x"), QStringLiteral("SSS"), kT0).ok());
    // The two rows with no SentTime, one RGS and one SSE, go back to RTS. The SSE row with a
    // SentTime and the SSS row are left unchanged.
    EXPECT_EQ(*store().requeueInterruptedSends(), 2);
    EXPECT_EQ(store().FileOut(underWay)->value().Status, QStringLiteral("RTS"));
    EXPECT_EQ(store().FileOut(failedAnswer)->value().Status, QStringLiteral("RTS"));
    EXPECT_EQ(store().FileOut(settled)->value().Status, QStringLiteral("SSE"));
    EXPECT_EQ(store().FileOut(sent)->value().Status, QStringLiteral("SSS"));
}
