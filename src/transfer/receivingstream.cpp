// The receiving side of the conversation between two new hosts: frames,
// streamed item data with checkpoints, the check of the data's SHA-256 and
// items kept to be continued.
#include "transfer/receivingconnection.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/durablefile.h"
#include "platform/socketwrite.h"
#include "platform/zstdblock.h"
#include "platform/ziparchive.h"
#include "transfer/itemremoval.h"
#include "transfer/wirecodec.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTcpSocket>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace dc {

namespace {
constexpr qint64 kReadBuffer = 2 * 1024 * 1024;
} // namespace

void ReceivingConnection::acceptFastProtocol()
{
    // The answer still goes in the old form; the sender waits for it
    // before it sends anything else, so both switch at the same byte.
    send(wire::FastOffer, QString::fromLatin1(wire::kFastVersion));
    m_fast = true;
    // A sender faster than this host's disk is held back by TCP, not
    // buffered here without bound.
    m_socket->setReadBufferSize(kReadBuffer);
}

void ReceivingConnection::onFrames()
{
    while (!m_closed && !m_checkingManifest) {
        auto frame = m_frames.next();
        if (!frame)
            break;
        if (frame->type == wire::Frame::Data) {
            appendStream(frame->payload);
            continue;
        }
        if (frame->type == wire::Frame::Compressed) {
            auto block = decompressBlock(frame->payload, wire::kDataFrameBytes);
            if (!block)
                closeForViolation(block.error());
            else
                appendStream(*block);
            continue;
        }
        const wire::Message message = wire::splitMessage(frame->payload.toByteArray());
        if (m_admitted && message.tag == wire::Manifest) {
            acceptManifest(message.body); // UTF-8, not the wire's code page
            continue;
        }
        if (m_admitted && message.tag == wire::EntryHashes) {
            m_senderEntryDigests = QString::fromLatin1(message.body).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            continue;
        }
        const QString body = wire::decodeText(message.body, m_ctx.codePage);
        if (!m_admitted)
            close(QStringLiteral("frames from a sender that is not admitted"));
        else if (message.tag == wire::OpenStream)
            openStream(body);
        else if (message.tag == wire::DataHash)
            finishStream(body);
        else if (message.tag == wire::PauseStream)
            pauseStream(body);
        else
            handleMessage(message.tag, body);
    }
    if (!m_closed && !m_checkingManifest && m_frames.failed())
        closeForViolation(m_frames.error());
}

bool ReceivingConnection::continuesPartial(const wire::ItemInfo &info, IncomingItem &item, QString &answer,
                                           bool *locked)
{
    auto partial = PartialItem::find(m_ctx, m_sender.hostId, info.SenderFileID, info.FileName, info.FileSize,
                                     wire::formatDateTime(info.SendTime));
    if (!partial)
        return false;
    auto row = m_ctx.store.FileIn(partial->fileId);
    if (!row && isLockFailure(row.code())) {
        *locked = true; // what is here of it waits for the sender's next try
        return false;
    }
    if (!row || !row->has_value()) {
        PartialItem::remove(m_ctx, partial->fileId);
        removeTemporaryData(m_ctx, partial->fileId);
        return false;
    }
    m_partial = *partial;
    item.fileId = partial->fileId;
    item.fileSize = info.FileSize;
    item.desc = info.Desc;
    item.dataType = info.DataType;
    answer = QStringLiteral("%1;%2;%3").arg(info.SenderFileID).arg(partial->fileId).arg(wire::toWirePath((*row)->LocalPath));
    WriteLog(QStringLiteral("Receiving item %1 from %2 again: %3 of its %4 bytes are here")
                 .arg(partial->fileId)
                 .arg(m_sender.hostId)
                 .arg(partial->offset)
                 .arg(info.FileSize),
             true);
    return true;
}

void ReceivingConnection::acceptManifest(const QByteArray &bytes)
{
    m_manifest.reset();
    m_manifestEntries.clear();
    m_manifestBytes.clear();
    // Held to the rules of an archive's directory before a byte of it is
    // written: names inside the folder, no links, the limits. The check
    // touches nothing but its own copies.
    struct Checked {
        Result<EntryManifest> manifest = Result<EntryManifest>::failure(QString());
        Result<QList<ArchiveEntry>> entries = Result<QList<ArchiveEntry>>::failure(QString());
    };
    m_checkingManifest = true;
    auto *watcher = new QFutureWatcher<Checked>(this);
    connect(watcher, &QFutureWatcher<Checked>::finished, this, [this, watcher, bytes] {
        watcher->deleteLater();
        Checked checked = watcher->result();
        manifestChecked(bytes, std::move(checked.manifest), std::move(checked.entries));
    });
    watcher->setFuture(QtConcurrent::run([bytes, limits = archiveLimitsOf(m_ctx.settings.limits)] {
        Checked checked;
        checked.manifest = EntryManifest::decode(bytes);
        checked.entries = checked.manifest
            ? checkEntries(checked.manifest->candidates(), checked.manifest->totalBytes(), limits)
            : Result<QList<ArchiveEntry>>::failure(checked.manifest.error());
        return checked;
    }));
}

void ReceivingConnection::manifestChecked(const QByteArray &bytes, Result<EntryManifest> manifest,
                                          Result<QList<ArchiveEntry>> entries)
{
    m_checkingManifest = false;
    if (m_closed)
        return;
    if (!entries) {
        logPeer(QStringLiteral("entries"),
                QStringLiteral("tcpServer_DataArrival: \r\nthe folder %1 from %2 is refused: %3")
                    .arg(m_incomingFileId)
                    .arg(m_sender.hostId, entries.error()));
        // The OpenStream that follows finds no list and is refused.
    } else {
        // Staged under the names as checked (the same entries, in order),
        // and hashed as the sender sent the list.
        for (qsizetype i = 0; i < manifest->entries.size(); ++i)
            manifest->entries[i].path = entries->at(i).name;
        m_manifest = std::move(*manifest);
        m_manifestEntries = std::move(*entries);
        m_manifestBytes = bytes;
    }
    // What came meanwhile: first the frames already split off, then what
    // waited in the socket.
    onFrames();
    if (!m_closed && m_socket && m_socket->bytesAvailable() > 0)
        onReadyRead();
}

void ReceivingConnection::openStream(const QString &body)
{
    Q_EMIT progressChanged({TransferProgress::ReceivingStarts, m_item.desc, -1});
    const auto requested = wire::parseWholeNumber(body.section(QLatin1Char(';'), 0, 0));
    const QString token = body.section(QLatin1Char(';'), 1, 1);
    // "raw": the data is the item's file itself, placed by moving it;
    // "entries": the files of a folder, one after another.
    const QString mode = body.section(QLatin1Char(';'), 2, 2);
    m_plainFile = mode == QLatin1String("raw");
    std::optional<EntryManifest> manifest = std::exchange(m_manifest, std::nullopt);
    m_staged.reset();
    m_senderEntryDigests.clear();
    const bool entries = mode == QLatin1String("entries");
    if (entries && (!manifest || manifest->totalBytes() != m_item.fileSize || m_item.dataType != DataType::Folder)) {
        send(wire::FileOpenError, QString::number(m_incomingFileId));
        if (m_incomingFileId)
            dropItem(QStringLiteral("the folder's list of entries is missing, refused or does not match it"), std::nullopt);
        return;
    }
    if (!requested || *requested != m_incomingFileId || m_incomingFileId == 0 || token.isEmpty()) {
        send(wire::FileOpenError, QString::number(m_incomingFileId));
        if (m_incomingFileId)
            dropItem(QStringLiteral("the sender asked to stream item %1 instead of %2").arg(peerText(body, 40)).arg(m_incomingFileId),
                     std::nullopt);
        return;
    }
    m_written = 0;
    m_shownPercent = -1;
    if (m_item.alreadyHeld) {
        // In place already: nothing needs to come but the hash.
        m_written = m_item.fileSize;
        m_streaming = true;
        send(wire::StreamFrom, QStringLiteral("%1;%2").arg(m_incomingFileId).arg(m_item.fileSize));
        return;
    }
    const QString path = temporaryFilePath(m_ctx, m_incomingFileId);
    if (m_file)
        m_file->close();
    m_file.reset();
    // The same bytes as before (the sender's token says so) continue from
    // the last confirmed point; anything else starts over.
    qint64 offset = 0;
    QString openError;
    if (entries) {
        m_staged = std::make_unique<StagedEntries>(stagedEntriesPath(m_ctx, m_incomingFileId), *manifest);
        Status opened = Status::failure(QString());
        if (m_partial.token == token && m_partial.offset > 0 && (opened = m_staged->continueAt(m_partial.offset)))
            offset = m_partial.offset;
        else
            opened = m_staged->start();
        if (!opened)
            openError = opened.error();
    } else {
        m_file = std::make_unique<QFile>(path);
        if (m_partial.token == token && m_partial.offset > 0 && QFileInfo(path).size() >= m_partial.offset)
            offset = m_partial.offset;
        const bool opened = offset > 0 ? m_file->open(QIODevice::ReadWrite) && m_file->resize(offset) && m_file->seek(offset)
                                       : m_file->open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!opened)
            openError = m_file->errorString();
    }
    if (!openError.isNull()) {
        WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n") + openError);
        m_file.reset();
        m_staged.reset();
        send(wire::FileOpenError, QString::number(m_incomingFileId));
        dropItem(QString(), std::nullopt);
        return;
    }
    m_item.stagedEntries = entries ? m_manifestEntries : QList<ArchiveEntry>();
    m_item.manifest = entries ? std::exchange(m_manifestBytes, {}) : QByteArray();
    m_partial.fileId = m_incomingFileId;
    m_partial.token = token;
    m_partial.offset = offset;
    if (Status s = m_partial.save(m_ctx); !s)
        WriteLog(s.error(), true);
    m_written = offset;
    m_checkpointed = offset;
    m_streamStart = offset;
    m_streamClock.start();
    if (!m_verify)
        m_verify = std::make_unique<BackgroundSha256>();
    m_verify->reset();
    m_verifiedTo = 0;
    verifyWritten();
    m_streaming = true;
    Q_EMIT statusChanged(QStringLiteral("File opened.... ") + QString::number(m_incomingFileId));
    send(wire::StreamFrom, QStringLiteral("%1;%2").arg(m_incomingFileId).arg(offset));
}

void ReceivingConnection::appendStream(QByteArrayView bytes)
{
    if (!m_streaming || !m_incomingFileId) {
        closeForViolation(QStringLiteral("item data arrived while no item was streaming"));
        return;
    }
    dataArrived();
    if (m_written + bytes.size() > m_item.fileSize) {
        // Not the announced item: nothing of it is kept.
        dropItem(QStringLiteral("more data arrived than item %1 has").arg(m_incomingFileId), std::nullopt);
        close(QStringLiteral("more item data than announced"));
        return;
    }
    QString writeError;
    if (m_staged) {
        if (Status s = m_staged->write(bytes); !s)
            writeError = s.error();
    } else if (m_file && m_file->write(bytes.data(), bytes.size()) != bytes.size()) {
        writeError = m_file->errorString();
    }
    if (!writeError.isNull()) {
        WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n") + writeError);
        dropItem(QStringLiteral("the item cannot be written: %1").arg(writeError), std::nullopt);
        close(QStringLiteral("the item cannot be written"));
        return;
    }
    m_written += bytes.size();
    if (m_written - m_checkpointed >= m_ctx.timing.checkpointBytes)
        checkpoint();
    confirmCheckpoint();
    showReceived();
}

void ReceivingConnection::showReceived()
{
    // The displays change once per percent, not once per chunk.
    const int percent = m_item.fileSize > 0
        ? static_cast<int>(std::lround(static_cast<double>(m_written) / static_cast<double>(m_item.fileSize) * 100.0))
        : 100;
    if (percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    TransferProgress p{TransferProgress::Receiving, m_item.desc, std::min(percent, 100)};
    if (m_streaming && m_streamClock.isValid()) {
        const qint64 ms = std::max<qint64>(1, m_streamClock.elapsed());
        p.bytesPerSecond = (m_written - m_streamStart) * 1000 / ms;
        p.secondsLeft = p.bytesPerSecond > 0 ? (m_item.fileSize - m_written) / p.bytesPerSecond : -1;
    }
    Q_EMIT statusChanged(QStringLiteral("Recieving Data... %1 bytes").arg(m_written));
    Q_EMIT progressChanged(p);
}

void ReceivingConnection::verifyWritten(bool sync)
{
    if (m_verify && m_staged) {
        // File by file; a range of nothing still marks empty files.
        m_staged->hashRange(*m_verify, m_verifiedTo, m_written, sync);
        m_verifiedTo = m_written;
        return;
    }
    if (m_verify && m_written > m_verifiedTo) {
        m_verify->addFile(temporaryFilePath(m_ctx, m_incomingFileId), m_verifiedTo, m_written, sync);
        m_verifiedTo = m_written;
    }
}

void ReceivingConnection::checkpoint()
{
    // Qt's buffer goes to the system now; the worker puts the data on the
    // disk and reads it back, and the sender hears of it once it is there.
    const bool flushed = m_staged ? m_staged->flush() : m_file && m_file->flush();
    if (!flushed) {
        WriteLog(QStringLiteral("tcpServer_DataArrival: \r\nitem %1 cannot be written: %2")
                     .arg(m_incomingFileId)
                     .arg(m_file ? m_file->errorString() : QString()));
        return;
    }
    m_checkpointed = m_written;
    verifyWritten(true);
}

void ReceivingConnection::confirmCheckpoint()
{
    const qint64 synced = m_verify ? m_verify->syncedTo() : 0;
    if (synced <= m_partial.offset)
        return;
    m_partial.offset = synced;
    if (Status s = m_partial.save(m_ctx); !s)
        WriteLog(s.error(), true);
    send(wire::Checkpoint, QString::number(synced));
}

void ReceivingConnection::finishStream(const QString &hash)
{
    if (!m_streaming || !m_incomingFileId) {
        closeForViolation(QStringLiteral("a hash arrived while no item was streaming"));
        return;
    }
    m_streaming = false;
    if (m_item.alreadyHeld) {
        closeFile();
        return;
    }
    if (m_file)
        m_file->close();
    if (m_staged)
        m_staged->close();
    const qint64 fileId = m_incomingFileId;
    // What is placed is what is on the disk: it was read back behind the
    // checkpoints and the rest is read now, so a fault between the network
    // and the disk is found as well.
    Q_EMIT progressChanged({TransferProgress::Checking, {}, -1});
    // The tail since the last checkpoint is put on the disk as it is read
    // back, so that placing it only renames what is already there.
    verifyWritten(true);
    QString here = m_verify->finish();
    QString damaged; // the first file of a folder that differs
    if (m_staged) {
        // A folder: each file's digest, and the folder's from them.
        const QStringList digests = m_verify->takeEntryDigests();
        here = here.isEmpty() ? QString() : folderDigest(m_item.manifest, digests);
        for (qsizetype i = 0; i < digests.size(); ++i)
            if (digests.at(i) != m_senderEntryDigests.value(i)) {
                qsizetype file = -1;
                for (const ArchiveEntry &e : m_item.stagedEntries)
                    if (!e.folder && ++file == i)
                        damaged = QStringLiteral(" (first at %1)").arg(e.name);
                break;
            }
    }
    PartialItem::remove(m_ctx, fileId);
    if (m_written != m_item.fileSize || here.isEmpty() || here != hash.trimmed().toLower()) {
        const qint64 senderFileId = m_partial.senderFileId;
        logPeer(QStringLiteral("damaged"),
                QStringLiteral("tcpServer_DataArrival: \r\nitem %1 from %2 (%3 of %4 bytes) does not match the SHA-256 "
                               "its sender computed%5; it is not placed and will be sent again")
                    .arg(fileId)
                    .arg(m_sender.hostId)
                    .arg(m_written)
                    .arg(m_item.fileSize)
                    .arg(damaged));
        m_staged.reset();
        dropItem(QString(), TransferProgress::ReceivedIncomplete);
        send(wire::FileReceiveError, QString::number(senderFileId));
        return;
    }
    if (m_staged)
        if (Status s = m_staged->complete(); !s)
            WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n") + s.error());
    closeFile();
}

void ReceivingConnection::pauseStream(const QString &body)
{
    const auto named = wire::parseWholeNumber(body);
    if (!m_streaming || !named || *named != m_incomingFileId)
        return;
    keepPartial(QStringLiteral("the sender sends a more urgent item first"));
}

void ReceivingConnection::keepPartial(const QString &why)
{
    const qint64 fileId = m_incomingFileId;
    m_streaming = false;
    m_incomingFileId = 0;
    if (m_item.alreadyHeld || m_partial.token.isEmpty()) {
        m_item = {};
        return;
    }
    // Written on this connection: all of it can be kept (a crash keeps
    // only what the last checkpoint put on the disk). A folder keeps what
    // its last checkpoint confirmed: its files are not put on the disk one
    // by one here.
    if (m_staged) {
        m_staged->close();
        m_staged.reset();
    }
    if (m_file) {
        if (syncData(*m_file))
            m_partial.offset = m_written;
        m_file->close();
        m_file.reset();
    }
    if (Status s = m_partial.save(m_ctx); !s)
        WriteLog(s.error(), true);
    Q_EMIT itemKept();
    WriteLog(QStringLiteral("Item %1 from %2 is kept with %3 of its %4 bytes, to be continued: %5")
                 .arg(fileId)
                 .arg(m_sender.hostId)
                 .arg(m_partial.offset)
                 .arg(m_item.fileSize)
                 .arg(why),
             true);
    m_item = {};
    Q_EMIT progressChanged({TransferProgress::ReceivingCutOff, {}, -1});
}

} // namespace dc
