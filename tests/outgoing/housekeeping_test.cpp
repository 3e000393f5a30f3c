/*
 * Runs CleanupOldItems against both SQLite and PostgreSQL stores and checks which incoming and
 * outgoing rows, placed files and stored contents it removes. Rows are aged by setting their
 * receipt or send time a number of days before the database's own current time. The age limit
 * comes from the OldFileAgeInDay config value that each test sets. A SQLite-only test checks that
 * the file is compacted after a large free and left as it is after a small one.
 */
#include "db/bindvalues.h"
#include "db/store.h"
#include "outgoing/housekeeping.h"
#include "support/fakeclock.h"
#include "support/temphome.h"
#include "support/testdatabase.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

class HousekeepingTest : public ::testing::TestWithParam<DatabaseBackend> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        DC_REQUIRE_BACKEND(*db);
        store = db->open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->insertConfigRow(QStringLiteral("HQ")).ok());
        // Day offsets below are counted from the clock the database reports, not from the test
        // process's clock.
        now = *store->databaseNow();
        settings.ActiveHostUpdatePath = home.path(QStringLiteral("in"));
        QDir().mkpath(settings.ActiveHostUpdatePath);
        // The context bundles the store, settings, the home's root and temp folders, a fake clock
        // and allowed roots limited to the home; the cleanup receives only this context.
        ctx.reset(new TransferContext{*store, settings, home.root(), home.tempPath(), "windows-1256", TransferTiming{},
                                      AllowedRoots({home.root()}), clock, nullptr});
    }

    qint64 received(const QString &status, int daysAgo, bool withFile = false)
    {
        NewFileIn in;
        in.DataType = QStringLiteral("DATA");
        // The counter yields r1.txt, r2.txt and so on in call order, which the first test relies
        // on to find the file placed for its first row.
        in.FileName = QStringLiteral("r%1.txt").arg(++n);
        in.LocalPath = settings.ActiveHostUpdatePath;
        const qint64 id = *store->RegisterFileToReceive(in);
        FileInRow row = store->FileIn(id)->value();
        row.Status = status;
        row.ReceiptTime = now.addDays(-daysAgo);
        store->updateFileIn(row);
        if (withFile)
            home.writeFile(QStringLiteral("in/") + in.FileName, "x");
        return id;
    }

    qint64 sent(const QString &status, int daysAgo)
    {
        NewFileOut out;
        out.DataType = QStringLiteral("COMMAND");
        out.Status = status;
        out.FileName = QStringLiteral("X");
        out.ReceiverID = QStringLiteral("A");
        const qint64 id = *store->RegisterFileToSend(out);
        // A negative age leaves the row as registered with no send recorded, which is how an item
        // that was never sent is modelled.
        if (daysAgo >= 0)
            store->UpdateFileOutInfo(id, 1, QString(), status, now.addDays(-daysAgo));
        return id;
    }

    // A row exists when the lookup returns a value.
    bool inExists(qint64 id) { return store->FileIn(id)->has_value(); }
    bool outExists(qint64 id) { return store->FileOut(id)->has_value(); }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<Store> store;
    TempHome home{TempHome::Contents::Empty};
    FakeClock clock;
    Settings settings;
    std::unique_ptr<TransferContext> ctx;
    QDateTime now;
    int n = 0;
};

} // namespace

TEST_P(HousekeepingTest, AgesOfSevenDays)
{
    ASSERT_TRUE(store->setConfigValue(QStringLiteral("OldFileAgeInDay"), 7).ok());
    const qint64 appliedOld = received(QStringLiteral("APS"), 8, true);
    // Seven days equals the configured age, and the test expects this row to stay, so only an
    // older row is removed.
    const qint64 appliedSeven = received(QStringLiteral("RTR"), 7);
    // RDS rows outlast the configured age: at 70 days one stays and at 71 it goes.
    const qint64 readyOld = received(QStringLiteral("RDS"), 71);
    const qint64 readyYoung = received(QStringLiteral("RDS"), 70);
    const qint64 anyOld = received(QStringLiteral("RDE"), 211);
    const qint64 sentOld = sent(QStringLiteral("SSS"), 8);
    const qint64 sentSeven = sent(QStringLiteral("SSS"), 7);
    const qint64 otherOld = sent(QStringLiteral("RTS"), 211);
    const qint64 neverSent = sent(QStringLiteral("RTS"), -1);
    ASSERT_TRUE(CleanupOldItems(*ctx).ok());

    EXPECT_FALSE(inExists(appliedOld));
    EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("in/r1.txt")))) << "its placed file goes with it";
    EXPECT_TRUE(inExists(appliedSeven)) << "equal to the age is not enough";
    EXPECT_FALSE(inExists(readyOld));
    EXPECT_TRUE(inExists(readyYoung));
    EXPECT_FALSE(inExists(anyOld));
    EXPECT_FALSE(outExists(sentOld));
    EXPECT_TRUE(outExists(sentSeven));
    EXPECT_FALSE(outExists(otherOld));
    EXPECT_TRUE(outExists(neverSent)) << "items never sent are never removed by age";
}

TEST_P(HousekeepingTest, AgeZeroRemovesEverythingBeforeTodayAndOrphanContentGoes)
{
    ASSERT_TRUE(store->setConfigValue(QStringLiteral("OldFileAgeInDay"), 0).ok());
    // With age zero, a row received one day ago is past the limit while one received today is not.
    const qint64 yesterday = received(QStringLiteral("RDS"), 1);
    const qint64 today = received(QStringLiteral("RDS"), 0);
    const qint64 sentYesterday = sent(QStringLiteral("SSE"), 1);
    // Content for file id 424242, which has no row, counts as an orphan and goes, while content
    // belonging to today's existing row stays.
    ASSERT_TRUE(store->storeFileContent(424242, QStringLiteral("OUT"), false, "orphan").ok());
    ASSERT_TRUE(store->storeFileContent(today, QStringLiteral("IN"), false, "kept").ok());
    ASSERT_TRUE(CleanupOldItems(*ctx).ok());
    EXPECT_FALSE(inExists(yesterday));
    EXPECT_TRUE(inExists(today));
    EXPECT_FALSE(outExists(sentYesterday));
    EXPECT_FALSE(store->fileContent(424242, QStringLiteral("OUT"))->has_value());
    EXPECT_TRUE(store->fileContent(today, QStringLiteral("IN"))->has_value());
}

TEST_P(HousekeepingTest, TheDatabaseIsCompactedOnlyWhenItHasRoomToGiveBack)
{
    if (GetParam() != DatabaseBackend::SQLite)
        GTEST_SKIP() << "the free pages of a file are SQLite's";
    auto pragma = [&](const char *name) {
        auto q = store->query(QStringLiteral("test"), QStringLiteral("PRAGMA ") + QLatin1String(name));
        return q && q->next() ? q->value(0).toLongLong() : -1;
    };
    // A little orphan content freed: a few pages, not worth rewriting the
    // file (and holding the host's writes) for.
    ASSERT_TRUE(store->storeFileContent(1001, QStringLiteral("OUT"), false, QByteArray(64 << 10, 'x')).ok());
    // 64 << 10 is 65,536 bytes and 3 << 20 is 3,145,728 bytes. Deleting 1001's content by hand
    // leaves 64 KiB of free pages, and the cleanup then frees the three megabytes of orphan 2002.
    ASSERT_TRUE(store->storeFileContent(2002, QStringLiteral("OUT"), false, QByteArray(3 << 20, 'y')).ok());
    ASSERT_TRUE(store->execute(QStringLiteral("test"), QStringLiteral("DELETE FROM FileContent WHERE FileID = 1001")).ok());
    ASSERT_TRUE(CleanupOldItems(*ctx).ok()); // also frees 2002's content: an orphan
    EXPECT_EQ(pragma("freelist_count"), 0) << "three megabytes freed: compacted";

    // A large content that stays and a small orphan that goes.
    ASSERT_TRUE(store->storeFileContent(sent(QStringLiteral("RTS"), -1), QStringLiteral("OUT"), false,
                                        QByteArray(3 << 20, 'z'))
                    .ok());
    // 8 << 10 is 8,192 bytes, stored for id 4004, which has no row, so the cleanup removes it,
    // while the three megabytes above belong to a queued row and stay.
    ASSERT_TRUE(store->storeFileContent(4004, QStringLiteral("IN"), false, QByteArray(8 << 10, 'w')).ok());
    // The write-ahead log is folded into the file before page_count is read, so the count compared
    // after the cleanup starts from a settled file.
    ASSERT_TRUE(store->execute(QStringLiteral("test"), QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).ok());
    const qint64 pagesBefore = pragma("page_count");
    ASSERT_TRUE(CleanupOldItems(*ctx).ok());
    EXPECT_GT(pragma("freelist_count"), 0) << "a few free pages stay for later inserts";
    EXPECT_EQ(pragma("page_count"), pagesBefore);
}

// Each instance is named after its backend so a failure shows which database ran.
INSTANTIATE_TEST_SUITE_P(Backends, HousekeepingTest,
                         ::testing::Values(DatabaseBackend::SQLite, DatabaseBackend::PostgreSQL),
                         [](const auto &param) { return backendName(param.param).toStdString(); });
