// Rows queued once for many receivers share one source, which goes only
// with the last of them, whichever way the rows are removed.
#include "db/codes.h"
#include "db/store.h"
#include "outgoing/housekeeping.h"
#include "support/fakeclock.h"
#include "support/temphome.h"
#include "support/testdatabase.h"
#include "transfer/itemremoval.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {

class SharedSourceTest : public ::testing::TestWithParam<DatabaseBackend> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        DC_REQUIRE_BACKEND(*db);
        store = db->open();
        ASSERT_TRUE(store);
        // Three hosts are registered, and the group send below to "*" is expected to yield exactly
        // two queued rows from them.
        for (const char *host : {"HQ", "A", "B"})
            ASSERT_TRUE(store->upsertHost({QLatin1String(host), QLatin1String(host), QStringLiteral("127.0.0.1"), 1}).ok());
        ASSERT_TRUE(store->insertConfigRow(QStringLiteral("HQ")).ok());
        // The last row is later backdated 8 days, one more than this 7-day age, so CleanupOldItems
        // treats it as old and removes it.
        ASSERT_TRUE(store->setConfigValue(QStringLiteral("OldFileAgeInDay"), 7).ok());
        ctx.reset(new TransferContext{*store, settings, home.root(), home.tempPath(), "windows-1256", TransferTiming{},
                                      AllowedRoots({home.root()}), clock, nullptr});
    }

    qint64 contentRows()
    {
        auto q = store->query(QStringLiteral("test"), QStringLiteral("SELECT count(*) FROM FileContent"));
        // Returns -1 when the query fails or yields no row, so a broken query can never pass for
        // the count of 0 expected at the end of each case.
        return q && q->next() ? q->value(0).toLongLong() : -1;
    }

    // Members are destroyed in reverse order: ctx goes first, before the store, clock, settings
    // and home it was built over, and store goes before the TestDatabase it was opened from.
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<Store> store;
    TempHome home{TempHome::Contents::Empty};
    FakeClock clock;
    Settings settings;
    std::unique_ptr<TransferContext> ctx;
};

} // namespace

// Six cases cover each source kind with the holder row removed first or last, and the last row
// removed by DeleteFileOut or by housekeeping; the source must survive the first removal and
// vanish with the second.
TEST_P(SharedSourceTest, TheSourceStaysUntilTheLastRowGoesByHandOrByAge)
{
    enum class Kind { File, Folder, Content };
    struct Case {
        const char *name;
        Kind kind;
        bool holderFirst; // the row that holds the source goes first
        bool lastByAge;   // the last row goes by housekeeping, not by hand
    };
    const Case cases[] = {
        {"file, holder first, last by age", Kind::File, true, true},
        {"file, holder last, by hand", Kind::File, false, false},
        {"folder, holder first, by hand", Kind::Folder, true, false},
        {"folder, holder last, last by age", Kind::Folder, false, true},
        {"stored content, holder first, last by age", Kind::Content, true, true},
        {"stored content, holder last, by hand", Kind::Content, false, false},
    };
    // Taken from the database, so SendTime and the 8-day backdating below are measured from the
    // time the database itself reports.
    const QDateTime now = *store->databaseNow();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case shares one database and home, so each gets its own name (item1, item2, ...)
        // to keep rows and files apart.
        const QString name = QStringLiteral("item%1").arg(++n);
        NewFileOut item;
        item.DataType = c.kind == Kind::Folder ? DataType::Folder : DataType::Data;
        item.Status = OutStatus::ReadyToSend;
        item.FileName = c.kind == Kind::Folder ? name : name + QStringLiteral(".txt");
        item.SendTime = now;
        item.RemotePath = QStringLiteral(".");
        std::optional<StoredContent> content;
        QString source;
        if (c.kind == Kind::Content) {
            // Stored-content items carry the marker as LocalPath and hand their bytes to the
            // registration, so sourceThere looks in the FileContent table rather than on disk.
            item.LocalPath = kStoredContentMarker;
            content = StoredContent{QByteArray("bytes of ") + name.toLatin1(), false};
        } else {
            item.LocalPath = home.path(QStringLiteral("out"));
            source = home.path(QStringLiteral("out/") + item.FileName);
            // A folder gets an inner file so it exists on disk as a directory; a plain file is
            // written as the source itself.
            home.writeFile(c.kind == Kind::Folder ? QStringLiteral("out/%1/inner.txt").arg(name)
                                                  : QStringLiteral("out/") + item.FileName,
                           "x");
        }
        // An ordinary item whose content is gone (an orphan) and an
        // ordinary item that keeps its own.
        ASSERT_TRUE(store->storeFileContent(900000 + n, Direction::Out, false, "orphan").ok());
        // Each earlier case ends with no content rows, so this count is 1, the orphan; a
        // stored-content registration makes it 2, and the purge after the first removal must bring
        // it back to 1.
        const qint64 contentBefore = contentRows();
        auto ids = store->RegisterFileToSendToGroup(item, QStringLiteral("*"), content);
        ASSERT_TRUE(ids.ok()) << ids.error().toStdString();
        ASSERT_EQ(ids->size(), 2);
        // Both rows report the first id as their source, so that row is the holder and the second
        // only refers to it.
        const qint64 holder = ids->at(0), other = ids->at(1);
        EXPECT_EQ(*store->sourceFileIdOf(holder), holder);
        EXPECT_EQ(*store->sourceFileIdOf(other), holder);
        const auto sourceThere = [&] {
            if (c.kind == Kind::Content)
                return store->fileContent(holder, Direction::Out)->has_value();
            return c.kind == Kind::Folder ? QFileInfo(source).isDir() : QFileInfo(source).isFile();
        };
        ASSERT_TRUE(sourceThere());

        // Which row goes first flips with holderFirst, so survival of the source is tested both
        // when its holder leaves and when a mere sharer leaves.
        const qint64 first = c.holderFirst ? holder : other, last = c.holderFirst ? other : holder;
        ASSERT_TRUE(DeleteFileOut(*ctx, first));
        EXPECT_FALSE(store->FileOut(first)->has_value());
        EXPECT_TRUE(sourceThere()) << "another row still shares it";
        // The purge must remove the content of id 900000+n, which no row refers to, while keeping
        // content a remaining row still reaches through its source id.
        ASSERT_TRUE(store->deleteOrphanContent().ok());
        EXPECT_FALSE(store->fileContent(900000 + n, Direction::Out)->has_value()) << "a true orphan goes";
        if (c.kind == Kind::Content) {
            // For the non-holder row this read only succeeds if fileContent follows the shared
            // source id to the holder's content.
            auto left = store->fileContent(last, Direction::Out);
            ASSERT_TRUE(left.ok() && left->has_value()) << "the row left reads the shared content";
            EXPECT_EQ(**left, content->bytes);
            EXPECT_EQ(contentRows(), contentBefore) << "the purge keeps what a row still shares";
        }

        if (c.lastByAge) {
            // Marked sent 8 days ago, past the 7-day age set in SetUp, so CleanupOldItems removes
            // it instead of a direct delete.
            ASSERT_TRUE(store->UpdateFileOutInfo(last, 1, QString(), OutStatus::SentSuccessfully, now.addDays(-8)).ok());
            ASSERT_TRUE(CleanupOldItems(*ctx).ok());
        } else {
            ASSERT_TRUE(DeleteFileOut(*ctx, last));
        }
        EXPECT_FALSE(store->FileOut(last)->has_value());
        EXPECT_FALSE(sourceThere()) << "the last row takes the source along";
        // Zero for every kind: file and folder cases never added content rows, and the orphan was
        // purged earlier.
        EXPECT_EQ(contentRows(), 0)
            << "neither the shared content nor the orphan is left";
    }
}

// Every test runs once per backend, and the test name gets the backend's name as suffix.
INSTANTIATE_TEST_SUITE_P(Backends, SharedSourceTest,
                         ::testing::Values(DatabaseBackend::SQLite, DatabaseBackend::PostgreSQL),
                         [](const auto &param) { return backendName(param.param).toStdString(); });
