#include "outgoing/itemsender.h"

#include "db/codes.h"
#include "db/store.h"
#include "outgoing/itempreparation.h"
#include "platform/childpath.h"
#include "platform/ziparchive.h"
#include "platform/activitylog.h"
#include "transfer/sendingsession.h"
#include "transfer/wirecodec.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace dc {

QString TransferOutcome::describe() const
{
    switch (kind) {
    case NothingWaiting: return QStringLiteral("nothing is waiting to be sent");
    case NotConnected: return QStringLiteral("item %1: cannot connect to %2").arg(fileId).arg(receiverId);
    case Sent: return QStringLiteral("item %1: sent to %2").arg(fileId).arg(receiverId);
    case SendFailed:
        if (!detail.isEmpty())
            return QStringLiteral("item %1: sending to %2 failed, %3").arg(fileId).arg(receiverId, detail);
        return QStringLiteral("item %1: sending to %2 failed; it waits again").arg(fileId).arg(receiverId);
    case FileNotFound: return QStringLiteral("item %1: %2 (status FNF)").arg(fileId).arg(detail);
    case LocalFailure: return QStringLiteral("item %1: cannot be prepared on this host: %2").arg(fileId).arg(detail);
    case Error: return QStringLiteral("item %1: %2").arg(fileId).arg(detail);
    case DatabaseLocked:
        return QStringLiteral("item %1: not sent now; another program holds a lock on this host's database, and the "
                              "item waits for the next tick")
            .arg(fileId);
    }
    return {};
}

ItemSender::ItemSender(TransferContext &ctx, SendingSession &session, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_session(session)
{
    connect(&m_session, &SendingSession::connectFinished, this, &ItemSender::onConnected);
    connect(&m_session, &SendingSession::sendFinished, this, &ItemSender::onSent);
    m_session.urgentWaiting = [this](const ReadyToSendRow &current) { return urgentWaitingBehind(current); };
}

namespace {
// A connection that streams keeps sending while items wait for its
// receiver, but not for ever: between connections the scheduler's rules
// for choosing the receiver apply again.
constexpr int kMaxItemsPerConnection = 5000;
constexpr qint64 kMaxConnectionMs = 2 * 60 * 1000;

// How long an item waits after trouble that is not its own (a full disk
// here or at the receiver): a few ticks, so the rest of the queue goes
// meanwhile, never longer than the longest wait after a refusal.
qint64 troubleDelaySeconds(const Settings &s)
{
    return std::min<qint64>(std::max(1, s.RetryDelayMaxSecond), qint64(std::max(1, s.TransferInvervalInSecond)) * 6);
}
} // namespace

bool ItemSender::yieldForUrgent()
{
    if (!m_busy || !m_session.isStreaming())
        return false;
    // The connection ends after this item; an item whose data is being
    // streamed stops now and goes on later where it stopped.
    m_yield = true;
    m_session.pauseForUrgentNow();
    return true;
}

bool ItemSender::urgentWaitingBehind(const ReadyToSendRow &current)
{
    if (m_yield)
        return true;
    if (m_follow != Follow::WhileItemsWait || current.Priority <= kUrgentPriorityLimit)
        return false;
    auto rows = m_ctx.store.FilesReadyToSend(current.ReceiverID, 1, m_ctx.clock.now());
    return rows && !rows->isEmpty() && rows->first().FileID != current.FileID
        && rows->first().Priority <= kUrgentPriorityLimit;
}

bool ItemSender::followOn(const TransferOutcome &outcome)
{
    if (m_follow != Follow::WhileItemsWait || m_yield || !m_session.canSendAnother() || m_session.receiverLocked()
        || m_followed >= kMaxItemsPerConnection
        || m_connectionAge.elapsed() > kMaxConnectionMs
        || (outcome.kind != TransferOutcome::Sent && outcome.kind != TransferOutcome::SendFailed
            && outcome.kind != TransferOutcome::FileNotFound))
        return false;
    const QDateTime now = m_ctx.clock.now();
    // An urgent item for another receiver ends the connection: the
    // scheduler jumps to its receiver, as it would between two items.
    auto first = m_leavesForUrgent ? m_ctx.store.FilesReadyToSend(QStringLiteral("%"), 1, now)
                                   : Result<QList<ReadyToSendRow>>(QList<ReadyToSendRow>{});
    if (first && !first->isEmpty() && first->first().ReceiverID != m_row.ReceiverID
        && first->first().Priority <= kUrgentPriorityLimit)
        return false;
    auto rows = m_ctx.store.FilesReadyToSend(m_row.ReceiverID, 1, now);
    if (!rows) {
        logUnlessLocked(QStringLiteral("StartTransferFiles: "), rows.error(), rows.code());
        return false;
    }
    if (rows->isEmpty())
        return false;
    Q_EMIT itemFinished(outcome);
    ++m_followed;
    m_row = rows->first();
    m_outcome = {};
    m_outcome.fileId = m_row.FileID;
    m_outcome.receiverId = m_row.ReceiverID;
    onConnected(true);
    return true;
}

void ItemSender::StartTransferFiles(const std::optional<ReadyToSendRow> &current, Follow follow)
{
    if (m_busy)
        return;
    m_follow = follow;
    m_busy = true;
    m_yield = false;
    m_outcome = {};
    if (!current) {
        finish({TransferOutcome::NothingWaiting, 0, {}, {}});
        return;
    }
    m_row = *current;
    m_outcome.fileId = m_row.FileID;
    m_outcome.receiverId = m_row.ReceiverID;
    m_followed = 0;
    // What the send changes must be recordable: an item whose answer could
    // not be written down would be sent again, or left half recorded.
    if (Status writable = m_ctx.store.checkWritable(QStringLiteral("StartTransferFiles")); !writable) {
        if (isLockFailure(writable.code())) {
            m_outcome.kind = TransferOutcome::DatabaseLocked;
            finish(m_outcome);
            return;
        }
        WriteLog(writable.error()); // no lock: the send itself tells what fails
    }
    m_connectionAge.start();
    m_session.ConnectToServer(m_row.ServerIP, m_row.ServerPort, m_row.ReceiverID, m_row.HostName);
}

void ItemSender::lowerPriorityIfUrgent()
{
    if (m_row.Priority <= kUrgentPriorityLimit)
        if (auto r = m_ctx.store.LowerItemPriority(m_row.FileID); !r)
            logUnlessLocked(QStringLiteral("StartTransferFiles: "), r.error(), r.code());
}

void ItemSender::onConnected(bool connected)
{
    if (!m_busy)
        return;
    if (!connected) {
        lowerPriorityIfUrgent();
        noteUnreachable();
        m_outcome.kind = TransferOutcome::NotConnected;
        finish(m_outcome);
        return;
    }
    OutgoingItem item;
    item.row = m_row;
    item.fileSize = m_row.FileSize;
    const QString source = childPath(QDir::fromNativeSeparators(m_row.LocalPath), m_row.FileName);
    const QFileInfo sourceInfo(source);
    if (m_session.isStreaming() && m_row.DataType != DataType::Command && m_row.DataType != DataType::Folder
        && m_row.LocalPath != kStoredContentMarker && sourceInfo.isFile()) {
        // Streamed as it is, block by block compressed where it shrinks: no
        // archive to write first, nothing to unpack.
        item.dataFile = source;
        item.fileSize = sourceInfo.size();
        item.plainFile = true;
        item.compress = m_ctx.settings.CompressionLevel > 0 && worthDeflating(source);
        item.modified = sourceInfo.lastModified();
    } else if (m_session.isStreaming() && m_row.DataType == DataType::Folder && sourceInfo.isDir()
               && streamFolder(source, item)) {
        // Its entries one after another, read in place.
    } else if (m_session.isStreaming() && m_row.LocalPath == kStoredContentMarker && streamStoredContent(item)) {
        // From the database as it is.
    } else if (m_row.DataType != DataType::Command) {
        auto archive = prepareArchive(m_ctx, m_row);
        if (!archive && isLockFailure(archive.code())) {
            // Stored content that could not be read now is not missing.
            m_outcome.kind = TransferOutcome::DatabaseLocked;
            finish(m_outcome);
            return;
        }
        if (!archive && archive.code() != kSourceGone) {
            waitForLocalTrouble(archive.error());
            return;
        }
        if (!archive) {
            appendLogLine(itemLogPathFor(m_ctx, m_row.FileName),
                          QStringLiteral("Error in StartTransferFiles Function:") + archive.error(), true,
                          m_ctx.clock.now());
            WriteLog(QStringLiteral("StartTransferFiles: item %1 (%2) for %3: %4 (status FNF)")
                         .arg(m_row.FileID)
                         .arg(m_row.FileName, m_row.ReceiverID, archive.error().trimmed()));
            Q_EMIT m_session.progressChanged({TransferProgress::SourceMissing, {}, 0});
            if (auto r = m_ctx.store.ChangeFileOutStatus(OutStatus::FileNotFound, m_row.FileID, m_row.CollID); !r)
                WriteLog(QStringLiteral("StartTransferFiles: ") + r.error());
            m_outcome.kind = TransferOutcome::FileNotFound;
            m_outcome.detail = archive.error().trimmed();
            finish(m_outcome);
            return;
        }
        item.dataFile = *archive;
        item.fileSize = QFileInfo(*archive).size();
    }
    m_session.SendFileToServer(item);
}

void ItemSender::noteUnreachable()
{
    // A receiver that refuses connections, lets them hang or never greets
    // is left alone for a while instead of costing every walk of the list
    // a time-out: the wait doubles from the tick interval (the time since
    // it became unreachable) up to UnreachableRetryMaxSecond, spread by a
    // fifth either way so that many branches do not come due together.
    // Any contact with it ends the wait.
    const Settings &s = m_ctx.settings;
    const QDateTime now = m_ctx.clock.now();
    auto since = m_ctx.store.unreachableSince(m_row.ReceiverID);
    if (!since) {
        logUnlessLocked(QStringLiteral("StartTransferFiles: "), since.error(), since.code());
        return;
    }
    const qint64 interval = std::max(1, s.TransferInvervalInSecond);
    const qint64 elapsed = since->isValid() ? std::max<qint64>(0, since->secsTo(now)) : 0;
    const qint64 wait = std::min<qint64>(std::max(interval, elapsed), std::max(1, s.UnreachableRetryMaxSecond));
    const qint64 jittered = std::max<qint64>(1, qint64(double(wait) * (0.8 + 0.4 * QRandomGenerator::global()->generateDouble())));
    if (Status noted = m_ctx.store.noteUnreachable(m_row.ReceiverID, now, now.addSecs(jittered)); !noted) {
        logUnlessLocked(QStringLiteral("StartTransferFiles: "), noted.error(), noted.code());
        return;
    }
    const QDateTime first = since->isValid() ? *since : now;
    WriteLog(QStringLiteral("StartTransferFiles: host %1 cannot be reached (unreachable since %2); next attempt in %3 s")
                 .arg(m_row.ReceiverID, first.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")))
                 .arg(jittered),
             true);
}

void ItemSender::waitForLocalTrouble(const QString &reason)
{
    // A full disk or an error reading or writing here says nothing about
    // the item or its receiver: it keeps waiting, is no refusal, and is
    // tried again after a pause so the rest of the queue goes meanwhile.
    const qint64 delay = troubleDelaySeconds(m_ctx.settings);
    appendLogLine(itemLogPathFor(m_ctx, m_row.FileName), QStringLiteral("Error in StartTransferFiles Function:") + reason,
                  true, m_ctx.clock.now());
    WriteLog(QStringLiteral("StartTransferFiles: item %1 (%2) for %3 cannot be prepared on this host: %4; it waits and "
                            "is tried again in %5 s")
                 .arg(m_row.FileID)
                 .arg(m_row.FileName, m_row.ReceiverID, reason.trimmed())
                 .arg(delay));
    if (Status d = m_ctx.store.noteLocalFailure(m_row.FileID, reason.trimmed(), m_ctx.clock.now().addSecs(delay)); !d)
        WriteLog(QStringLiteral("StartTransferFiles: ") + d.error());
    m_outcome.kind = TransferOutcome::LocalFailure;
    m_outcome.detail = QStringLiteral("%1; it waits and is tried again in %2 s").arg(reason.trimmed()).arg(delay);
    finish(m_outcome);
}

bool ItemSender::streamFolder(const QString &source, OutgoingItem &item)
{
    auto manifest = EntryManifest::ofFolder(source, m_ctx.codePage);
    // A folder whose lists would not fit a message goes as an archive.
    if (!manifest || manifest->entries.isEmpty() || manifest->encode().size() > wire::kMaxListBytes
        || manifest->fileCount() * 65 > wire::kMaxListBytes)
        return false;
    // The list is one line per entry: a name with a line break in it goes
    // in an archive.
    for (const ManifestEntry &e : manifest->entries)
        if (e.path.contains(QLatin1Char('\n')) || e.wireName.contains(QLatin1Char('\n')))
            return false;
    item.dataFile = source;
    item.fileSize = manifest->totalBytes();
    item.compress = m_ctx.settings.CompressionLevel > 0;
    item.manifest = std::move(*manifest);
    return true;
}

bool ItemSender::streamStoredContent(OutgoingItem &item)
{
    bool compressed = false;
    auto content = m_ctx.store.fileContent(m_row.FileID, Direction::Out, &compressed);
    if (!content || !content->has_value())
        return false; // the archive path reports what is missing
    // Bytes the accounting program packed itself are that archive; any
    // other content is the item's file as it is.
    item.plainFile = !compressed;
    item.fileSize = (*content)->size();
    item.compress = !compressed && m_ctx.settings.CompressionLevel > 0;
    item.content = std::move(**content);
    return true;
}

void ItemSender::onSent(bool sent)
{
    if (!m_busy)
        return;
    if (!sent && m_session.wasPaused()) {
        m_outcome.paused = true;
        m_outcome.detail = QStringLiteral("paused for a more urgent item; it continues where it stopped");
    } else if (!sent && m_session.receiverLocked()) {
        // Nothing is wrong with the item or its receiver's will to take it:
        // it stays as it was and goes again at the next tick.
        m_outcome.detail = QStringLiteral("another program holds a lock on the receiver's database; it is sent "
                                          "again at the next tick");
    } else if (!sent && m_session.receiverNoRoom()) {
        // A full disk at the receiver is no fault of the item: it is not
        // counted toward being set aside, and waits a while.
        const qint64 delay = troubleDelaySeconds(m_ctx.settings);
        const QString reason = QStringLiteral("the receiver has no room for it now");
        if (Status d = m_ctx.store.noteLocalFailure(m_row.FileID, reason, m_ctx.clock.now().addSecs(delay)); !d)
            WriteLog(QStringLiteral("StartTransferFiles: ") + d.error());
        m_outcome.detail = QStringLiteral("%1; it is sent again in %2 s").arg(reason).arg(delay);
    } else if (!sent) {
        lowerPriorityIfUrgent();
        if (!m_session.lastRefusal().isEmpty())
            recordRefusal(m_session.lastRefusal());
    }
    m_outcome.kind = sent ? TransferOutcome::Sent : TransferOutcome::SendFailed;
    finish(m_outcome);
}

void ItemSender::recordRefusal(const QString &reason)
{
    // A refused item waits longer after each refusal and is set aside after
    // MaxRefusals, so it no longer takes the queue's turns. An unreachable
    // receiver is no refusal: its items simply wait.
    const Settings &s = m_ctx.settings;
    auto attempts = m_ctx.store.recordRefusal(m_row.FileID, reason);
    if (!attempts) {
        logUnlessLocked(QStringLiteral("StartTransferFiles: "), attempts.error(), attempts.code());
        return;
    }
    const qint64 base = std::max(1, s.TransferInvervalInSecond);
    const qint64 delay = std::min<qint64>(std::max(1, s.RetryDelayMaxSecond), base << std::min(*attempts, 20));
    if (*attempts >= std::max(1, s.MaxRefusals)) {
        if (auto r = m_ctx.store.setFileOutStatus(m_row.FileID, OutStatus::SetAside); !r)
            WriteLog(QStringLiteral("StartTransferFiles: ") + r.error());
        WriteLog(QStringLiteral("StartTransferFiles: item %1 (%2) for %3 is set aside after %4 refusals: %5; "
                                "'datacourier queue retry %1' sends it again")
                     .arg(m_row.FileID)
                     .arg(m_row.FileName, m_row.ReceiverID)
                     .arg(*attempts)
                     .arg(reason));
        m_outcome.detail = QStringLiteral("set aside after %1 refusals: %2").arg(*attempts).arg(reason);
        return;
    }
    if (Status d = m_ctx.store.deferFileOut(m_row.FileID, m_ctx.clock.now().addSecs(delay)); !d)
        WriteLog(QStringLiteral("StartTransferFiles: ") + d.error());
    m_outcome.detail = QStringLiteral("refused (%1 of %2): %3; next attempt in %4 s")
                           .arg(*attempts)
                           .arg(s.MaxRefusals)
                           .arg(reason)
                           .arg(delay);
}

void ItemSender::finish(TransferOutcome outcome)
{
    // A lock on this host's own database says nothing about the receiver.
    if (outcome.kind != TransferOutcome::Sent && outcome.kind != TransferOutcome::NothingWaiting
        && outcome.kind != TransferOutcome::DatabaseLocked && outcome.kind != TransferOutcome::LocalFailure && !outcome.receiverId.isEmpty() && !m_session.wasPaused())
        if (Status s = m_ctx.store.noteFailure(outcome.receiverId, outcome.describe(), m_ctx.clock.now()); !s)
            logUnlessLocked(QStringLiteral("StartTransferFiles: "), s.error(), s.code());
    if (followOn(outcome))
        return;
    // The pause lets an old receiver finish with a connection; a streaming
    // one has answered everything by now, and where no connection was made
    // there is nothing to wait for.
    const bool answered = outcome.kind != TransferOutcome::NothingWaiting && m_session.isStreaming();
    m_session.DisconnectFromServer();
    const int pause = answered || outcome.kind == TransferOutcome::NotConnected
            || outcome.kind == TransferOutcome::DatabaseLocked
        ? 0
        : m_ctx.timing.finishPauseMs;
    QTimer::singleShot(pause, this, [this, outcome] {
        Q_EMIT m_session.progressChanged({TransferProgress::Waiting, {}, 0});
        m_busy = false;
        Q_EMIT finished(outcome);
    });
}

} // namespace dc
