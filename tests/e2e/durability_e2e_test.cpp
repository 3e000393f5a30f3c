// What a power cut or a crash at the worst moment leaves of a received
// item: real hosts, the receiver with a preloaded library that records its
// syncs, renames and socket writes in the order they happen.
#include "e2efixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include <gtest/gtest.h>

using namespace dc;
using namespace dc::test;

namespace {


// The receiver's recorded events, one per line.
class SyncTrace {
public:
    // The path is the prefix plus the branch's pid, as built by tracePath(); reload() reads the
    // whole file again each time.
    explicit SyncTrace(QString path) : m_path(std::move(path)) {}

    void reload()
    {
        QFile f(m_path);
        m_lines.clear();
        // A missing trace file leaves the list empty, so every search returns -1 or false.
        if (f.open(QIODevice::ReadOnly))
            m_lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    qsizetype size() const { return m_lines.size(); }

    // The last rename into `path` at or after `from`; -1 when none.
    qsizetype lastRenameInto(const QString &path, qsizetype from) const
    {
        // Searches backward from the end down to `from`, inclusive, so the latest rename wins; a
        // line matches when it starts with "rename " and ends with a space and the target path.
        for (qsizetype i = m_lines.size() - 1; i >= from; --i)
            if (m_lines.at(i).startsWith(QLatin1String("rename ")) && m_lines.at(i).endsWith(QLatin1Char(' ') + path))
                return i;
        return -1;
    }
    // The first event after `from` that matches.
    qsizetype first(qsizetype from, const std::function<bool(const QString &)> &matches) const
    {
        // Starts after `from`, not at it, so the event at `from` itself never matches.
        for (qsizetype i = from + 1; i < m_lines.size(); ++i)
            if (matches(m_lines.at(i)))
                return i;
        return -1;
    }
    bool syncedBetween(const QString &path, qsizetype after, qsizetype before) const
    {
        const QString line = QStringLiteral("sync ") + path;
        for (qsizetype i = after + 1; i < before && i < m_lines.size(); ++i)
            if (m_lines.at(i) == line)
                return true;
        return false;
    }

private:
    QString m_path;
    QStringList m_lines;
};

class DurabilityE2E : public TwoHostsE2E {
protected:
    void SetUp() override
    {
        TwoHostsE2E::SetUp();
        // The trace files lie beside the branch's home, not inside it.
        m_tracePrefix = branch->home().path(QStringLiteral("../sync-trace"));
    }

    void traceBranch()
    {
        // Loads the recording library into the branch; it has to be set before start() to take
        // effect.
        branch->setEnv(QStringLiteral("LD_PRELOAD"), QStringLiteral(DATACOURIER_SYNC_TRACE_LIB));
        branch->setEnv(QStringLiteral("DATACOURIER_SYNC_TRACE"), m_tracePrefix);
        // The sanitizers' runtime wants to come first; the recorder only
        // passes calls on.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        branch->setEnv(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
    }

    // The pid changes with each start, so this is valid only while the current branch process
    // runs.
    QString tracePath() const { return m_tracePrefix + QLatin1Char('.') + QString::number(branch->pid()); }

    // The receiver's rows for item `senderFileId` of HQ.
    QList<FileInRow> receivedRows(qint64 senderFileId) const
    {
        QList<FileInRow> rows;
        auto all = branch->store()->allFileIn();
        // Keeps HQ's rows for this item; more than one would mean the item is held twice.
        for (const FileInRow &r : *all)
            if (r.SenderID == QLatin1String("HQ") && r.SenderFileID == senderFileId)
                rows << r;
        return rows;
    }
    bool usable(qint64 receiverFileId) const
    {
        auto ready = branch->store()->FilesReadyToUse();
        // True when the receiver's ready-to-use list, which the accounting program is offered,
        // holds this FileID.
        return std::any_of(ready->cbegin(), ready->cend(), [&](const ReadyToUseRow &r) { return r.FileID == receiverFileId; });
    }

    QString m_tracePrefix;
};

TEST_F(DurabilityE2E, EveryPlacedFileAndFolderIsOnTheDiskBeforeTheItemIsCommittedAndAnswered)
{
    TempHome &src = hq->home();
    struct Case {
        const char *what;
        bool streaming;
        QStringList queue;   // what `queue add` gets after --to
        QStringList placed;  // files, under DataTransfer
        QStringList folders; // folders a name was made in, under DataTransfer ("" is DataTransfer)
    };
    // 6 MB is more than the checkpointkb=4096 set through DATACOURIER_TIMING, so this item crosses
    // at least one checkpoint.
    const QByteArray large = randomBytes(6 * 1024 * 1024); // more than a checkpoint (4 MB here)
    QList<Case> cases;
    // Each shape of item runs both streamed and as an old conversation; the tag keeps the eight
    // names apart.
    for (bool streaming : {true, false}) {
        const QString tag = streaming ? QStringLiteral("streamed") : QStringLiteral("old");
        src.writeFile(QStringLiteral("out/small-%1.txt").arg(tag), "a small file");
        src.writeFile(QStringLiteral("out/large-%1.bin").arg(tag), large);
        src.writeFile(QStringLiteral("out/tree-%1/a.txt").arg(tag), "first");
        src.writeFile(QStringLiteral("out/tree-%1/sub/b.txt").arg(tag), "second");
        src.writeFile(QStringLiteral("content-%1.txt").arg(tag), "stored in the database");
        const QString tree = QStringLiteral("tree-%1").arg(tag);
        cases << Case{"a file smaller than a checkpoint", streaming,
                      {QStringLiteral("--file"), src.path(QStringLiteral("out/small-%1.txt").arg(tag))},
                      {QStringLiteral("small-%1.txt").arg(tag)}, {QString()}}
              << Case{"a file larger than a checkpoint", streaming,
                      {QStringLiteral("--file"), src.path(QStringLiteral("out/large-%1.bin").arg(tag))},
                      {QStringLiteral("large-%1.bin").arg(tag)}, {QString()}}
              << Case{"a folder", streaming,
                      {QStringLiteral("--folder"), src.path(QStringLiteral("out/") + tree)},
                      {tree + QStringLiteral("/a.txt"), tree + QStringLiteral("/sub/b.txt")},
                      {QString(), tree, tree + QStringLiteral("/sub")}}
              << Case{"stored content", streaming,
                      {QStringLiteral("--content"), src.path(QStringLiteral("content-%1.txt").arg(tag))},
                      {QStringLiteral("content-%1.txt").arg(tag)}, {QString()}};
    }

    traceBranch();
    ASSERT_TRUE(branch->start());
    SyncTrace trace(tracePath());
    // Canonical paths are used so they compare equal with the paths written in the trace.
    const QString received = QDir(branch->home().path(QStringLiteral("DataTransfer"))).canonicalPath();
    for (const Case &c : cases) {
        const QString what = QStringLiteral("%1, %2").arg(QLatin1String(c.what), c.streaming ? QStringLiteral("streamed") : QStringLiteral("old conversation"));
        SCOPED_TRACE(what.toStdString());
        trace.reload();
        // Events before this index belong to earlier cases and are ignored by every search.
        const qsizetype before = trace.size();
        // dc() reads the host's variables at each call, so this takes effect at the next
        // send-next.
        hq->setEnv(QStringLiteral("DATACOURIER_STREAMING"), c.streaming ? QStringLiteral("1") : QStringLiteral("0"));
        const qint64 id = queueItem(*hq, QStringLiteral("BRANCH01"), c.queue);
        const auto sent = hq->dc({QStringLiteral("send-next")});
        ASSERT_EQ(sent.exitCode, 0) << sent.out.constData() << sent.err.constData();
        // The row is read as soon as send-next returns, so the exchange has to be complete by
        // then.
        const QList<FileInRow> rows = receivedRows(id);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows.first().Status, QStringLiteral("RDS"));
        EXPECT_TRUE(usable(rows.first().FileID));

        trace.reload();
        const QString placements = QDir(branch->home().path(QStringLiteral("placements"))).canonicalPath();
        // The latest rename over all placed files; syncs and the commit are looked for after it.
        qsizetype placedLast = -1; // the last file to land in its place
        for (const QString &file : c.placed) {
            const qsizetype at = trace.lastRenameInto(received + QLatin1Char('/') + file, before);
            ASSERT_GE(at, 0) << file.toStdString() << " was never renamed into place";
            placedLast = std::max(placedLast, at);
        }
        // The commit of "RDS" is the first sync of the database's log
        // after the placement, the answer the first write to a socket.
        const qsizetype commit = trace.first(placedLast, [](const QString &l) {
            return l.startsWith(QLatin1String("sync ")) && l.endsWith(QLatin1String("tvnDC.sqlite-wal"));
        });
        const qsizetype answer = trace.first(placedLast, [](const QString &l) { return l.startsWith(QLatin1String("send ")); });
        ASSERT_GE(commit, 0) << "no commit after the placement";
        ASSERT_GE(answer, 0) << "no answer after the placement";
        EXPECT_LT(commit, answer) << "the answer left before the row was committed";
        for (const QString &file : c.placed) {
            const QString path = received + QLatin1Char('/') + file;
            const qsizetype at = trace.lastRenameInto(path, before);
            // Each file must be synced between its own last rename and the commit.
            EXPECT_TRUE(trace.syncedBetween(path, at, commit)) << file.toStdString() << " was not synced before the commit";
        }
        for (const QString &folder : c.folders) {
            const QString path = folder.isEmpty() ? received : received + QLatin1Char('/') + folder;
            // The folders must be synced after the last placement, so the new names in them are on
            // the disk.
            EXPECT_TRUE(trace.syncedBetween(path, placedLast, commit)) << "the folder " << path.toStdString()
                                                                      << " was not synced before the commit";
        }
        EXPECT_TRUE(trace.syncedBetween(placements, placedLast, commit)) << "the record's folder was not synced";
        // The record for this row is the file FILEIN<FileID> in placements, e.g. FILEIN7 for
        // FileID 7.
        EXPECT_TRUE(trace.syncedBetween(placements + QStringLiteral("/FILEIN%1").arg(rows.first().FileID), placedLast, commit))
            << "the placement record was not synced";
    }
}

TEST_F(DurabilityE2E, AStopRightAfterTheCommitOrTheAnswerLeavesTheItemUsableExactlyOnce)
{
    // Stops the receiver once right after it commits the row and once right after it answers.
    for (const char *point : {"received-committed", "received-answered"}) {
        SCOPED_TRACE(point);
        const QString name = QStringLiteral("crash-%1.txt").arg(QLatin1String(point));
        hq->home().writeFile(QStringLiteral("out/") + name, QByteArray("delivered once ") + point);
        // Queued before the branch starts, so the first send-next meets the crash point.
        const qint64 id = queueItem(*hq, QStringLiteral("BRANCH01"), {QStringLiteral("--file"), hq->home().path(QStringLiteral("out/") + name)});

        branch->setEnv(QStringLiteral("DATACOURIER_CRASH_AT"), QLatin1String(point));
        ASSERT_TRUE(branch->start());
        const auto first = hq->dc({QStringLiteral("send-next")});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !branch->running(); }, 30000)) << "the receiver did not stop at " << point;
        // The receiver has already ended; kill() collects the process so it can start again.
        branch->kill(); // collects the ended process

        // The restart runs without the crash point.
        branch->setEnv(QStringLiteral("DATACOURIER_CRASH_AT"), QString());
        ASSERT_TRUE(branch->start());
        // Without the answer the sender sends it again; the receiver knows
        // it holds the item and confirms it.
        if (first.exitCode != 0) {
            const auto again = hq->dc({QStringLiteral("send-next")});
            EXPECT_EQ(again.exitCode, 0) << again.out.constData() << again.err.constData();
        }
        auto out = hq->store()->allFileOut();
        const auto row = std::find_if(out->cbegin(), out->cend(), [&](const FileOutRow &r) { return r.FileID == id; });
        ASSERT_NE(row, out->cend());
        // The sender must record the item as sent, whichever way it reached that state.
        EXPECT_EQ(row->Status, QStringLiteral("SSS"));

        const QList<FileInRow> rows = receivedRows(id);
        ASSERT_EQ(rows.size(), 1) << "the item is held exactly once";
        EXPECT_EQ(rows.first().Status, QStringLiteral("RDS"));
        EXPECT_TRUE(usable(rows.first().FileID)) << "the accounting program would never see it";
        // The placed file has the content that was sent, and the receiver holds one copy of it.
        EXPECT_EQ(branch->home().readFile(QStringLiteral("DataTransfer/") + name), QByteArray("delivered once ") + point);
        // A clean stop gives 0; stop() prints the host's last output otherwise.
        EXPECT_EQ(branch->stop(), 0);
    }
}

} // namespace
