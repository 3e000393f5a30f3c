// The sending side of the conversation between two new hosts: frames, and
// item data streamed as fast as the link takes it, with the SHA-256 of the
// data after its last byte.
#include "transfer/sendingsession.h"

#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/sha256.h"
#include "platform/socketwrite.h"
#include "platform/zstdblock.h"
#include "transfer/folderreader.h"
#include "transfer/wirecodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSslSocket>

#include <algorithm>
#include <cmath>

namespace dc {

namespace {
// How much may wait in the socket's buffers before the next block is
// read: enough to keep a long link busy between two wake-ups, little
// enough that a message (a pause) is not queued behind seconds of data.
constexpr qint64 kSendWindow = 1024 * 1024;
// How often a streaming item looks for a more urgent one.
constexpr int kUrgentCheckMs = 500;
// Fast enough to keep up with a fast link, still well below the size of
// deflate's output for text and ledgers.
constexpr int kZstdLevel = 3;
} // namespace

void SendingSession::offerFastProtocol()
{
    m_fastAsked = true;
    send(wire::FastOffer, QString::fromLatin1(wire::kFastVersion));
    m_fastTimer.start(m_ctx.timing.offerWaitMs);
}

bool SendingSession::canSendAnother() const
{
    return m_fast && m_socket && m_socket->state() == QAbstractSocket::ConnectedState && m_wait == Wait::None
        && (m_state == Confirmed || m_state == Failed || m_state == Admitted);
}

void SendingSession::onFrames()
{
    while (m_socket) {
        auto frame = m_frames.next();
        if (!frame)
            break;
        // A receiver sends only messages.
        if (frame->type != wire::Frame::Message)
            continue;
        const wire::Message message = wire::splitMessage(frame->payload.toByteArray());
        handleArrival(message.tag, wire::decodeText(message.body, m_ctx.codePage));
    }
    if (m_frames.failed() && m_socket) {
        WriteLog(QStringLiteral("tcpClient_Error : Description = ") + m_frames.error() + QStringLiteral("\r\n     ---->")
                 + m_receiverInfo);
        m_socket->disconnect(this);
        m_socket->abort();
        onDisconnected();
    }
    checkWait();
}

QString SendingSession::dataToken()
{
    // Names these exact bytes for the receiver, which continues a kept
    // item only for the same token. A rebuilt archive of an unchanged
    // source is the same; a changed one almost always differs here, and
    // where it does not, the hash of the whole data still refuses it.
    Sha256 hash;
    if (m_item.manifest) {
        // A folder: its entries with their sizes and times.
        hash.add(m_item.manifest->fingerprint());
    } else if (m_item.content) {
        hash.add(m_item.content->left(1024 * 1024));
    } else {
        QFile file(m_item.dataFile);
        if (file.open(QIODevice::ReadOnly))
            hash.add(file.read(1024 * 1024));
    }
    // A file read in place names its modification time too: one changed
    // between two attempts starts over.
    if (m_item.plainFile)
        hash.add(QByteArray::number(m_item.modified.toMSecsSinceEpoch()));
    return hash.hex().left(32) + QLatin1Char('-') + QString::number(m_item.fileSize);
}

void SendingSession::startStream(qint64 offset)
{
    m_hash.reset();
    // The receiver holds the first `offset` bytes: they count for the hash
    // but are not sent again.
    qint64 left = offset;
    while (left > 0) {
        const QByteArray block = m_dataFile->read(std::min<qint64>(left, 1024 * 1024));
        if (block.isEmpty())
            break;
        if (!m_item.manifest) // a folder's reader hashes each file itself
            m_hash.add(block);
        left -= block.size();
    }
    if (left > 0) {
        log(QStringLiteral(" Error accured: the data is shorter than the %1 bytes the receiver holds").arg(offset));
        m_dataFile.reset();
        requeue();
        finishItem(false);
        return;
    }
    if (offset > 0)
        log(QStringLiteral(" The receiver holds %1 bytes of the item; the rest follows").arg(offset));
    m_sent = offset;
    m_confirmedBytes = offset;
    m_streamStart = offset;
    m_streamClock.start();
    m_urgentCheck.start();
    m_shownPercent = -1;
    m_streaming = true;
    pumpStream();
}

void SendingSession::pumpStream()
{
    if (m_pumping || !m_streaming || !m_socket || !m_dataFile)
        return;
    m_pumping = true;
    const auto *ssl = qobject_cast<QSslSocket *>(m_socket.get());
    const ReadyToSendRow &row = m_item.row;
    while (m_streaming && m_socket && m_dataFile
           && m_socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0) < kSendWindow) {
        if (urgentWaiting && m_urgentCheck.elapsed() >= kUrgentCheckMs) {
            m_urgentCheck.restart();
            if (urgentWaiting(row)) {
                pauseForUrgent();
                break;
            }
        }
        // Read straight into the frame: a gigabyte is not copied once more.
        // Never past the announced size, even if the file grew meanwhile.
        QByteArray frame(5 + wire::kDataFrameBytes, Qt::Uninitialized);
        const qint64 want = std::min<qint64>(wire::kDataFrameBytes, m_item.fileSize - m_sent);
        const qint64 got = want > 0 ? m_dataFile->read(frame.data() + 5, want) : 0;
        if (got <= 0) {
            m_streaming = false;
            // A file or folder read in place that changed meanwhile may be
            // torn: the receiver is told the data is not what it should
            // be, and the item goes again.
            bool changed = false;
            QString hash;
            if (auto *folder = dynamic_cast<FolderReader *>(m_dataFile.get())) {
                folder->finishEntries();
                changed = folder->failed() || m_sent != m_item.fileSize
                    || !m_item.manifest->unchangedUnder(m_item.dataFile);
                const QStringList digests = folder->entryDigests();
                if (!changed)
                    sendRaw(wire::buildFrame(wire::Frame::Message,
                                             wire::buildMessage(wire::EntryHashes, digests.join(QLatin1Char('\n')).toLatin1())));
                hash = folderDigest(m_item.manifest->encode(), digests);
            } else {
                const QFileInfo source(m_item.dataFile);
                changed = m_item.plainFile && !m_item.content
                    && (source.size() != m_item.fileSize || source.lastModified() != m_item.modified);
                hash = m_hash.hex();
            }
            m_dataFile->close();
            m_dataFile.reset();
            if (changed)
                log(QStringLiteral(" The source changed while it was sent; it will be sent again"));
            send(wire::DataHash, changed || hash.isEmpty() ? QStringLiteral("changed") : hash);
            Q_EMIT progressChanged({TransferProgress::AwaitingAnswer, row.Desc, -1});
            log(QStringLiteral(" Sent All Data to server, waiting for final cofirmation..."));
            waitFor(Wait::Final, Confirmed | Failed, m_ctx.timing.finalWaitMs);
            break;
        }
        frame.truncate(5 + got);
        if (!m_item.manifest)
            m_hash.add(frame.constData() + 5, got);
        const QByteArray packed = m_item.compress ? compressBlock(QByteArrayView(frame.constData() + 5, got), kZstdLevel)
                                                  : QByteArray();
        if (!packed.isEmpty()) {
            frame.truncate(5);
            frame.append(packed);
        }
        wire::writeFrameHeader(frame.data(), packed.isEmpty() ? wire::Frame::Data : wire::Frame::Compressed,
                               frame.size() - 5);
        sendRaw(frame);
        m_sent += got;
        const int percent = m_item.fileSize > 0 ? int(std::lround(double(m_sent) * 100.0 / double(m_item.fileSize))) : 100;
        // The displays change once per percent.
        if (percent != m_shownPercent) {
            m_shownPercent = percent;
            const qint64 ms = std::max<qint64>(1, m_streamClock.elapsed());
            const qint64 rate = (m_sent - m_streamStart) * 1000 / ms;
            TransferProgress p{TransferProgress::Sending, row.Desc, std::min(percent, 100)};
            p.bytesPerSecond = rate;
            p.secondsLeft = rate > 0 ? (m_item.fileSize - m_sent) / rate : -1;
            p.bytesDone = m_sent;
            p.bytesTotal = m_item.fileSize;
            Q_EMIT statusChanged(QStringLiteral("Transfering... %1 bytes").arg(m_sent));
            Q_EMIT progressChanged(p);
        }
        // Every block moves the deadline: the wait is for the receiver to
        // keep taking data (or to give up with an answer).
        waitFor(Wait::Streaming, Confirmed | Failed, m_ctx.timing.transferTimeoutMs);
    }
    m_pumping = false;
}

bool SendingSession::pauseForUrgentNow()
{
    if (!m_streaming || m_pumping || !m_socket)
        return false;
    pauseForUrgent();
    return true;
}

void SendingSession::pauseForUrgent()
{
    // The item is set aside where it stands; the receiver keeps what it
    // has and the item continues from there once the urgent one is sent.
    m_streaming = false;
    const auto receiverFileId = m_ctx.store.FindReceiverFileID(m_item.row.FileID);
    send(wire::PauseStream, QString::number(receiverFileId.ok() ? *receiverFileId : 0));
    log(QStringLiteral(" Paused after %1 of %2 bytes: a more urgent item goes first").arg(m_sent).arg(m_item.fileSize));
    m_paused = true;
    m_wait = Wait::None;
    // The connection is free for the next item.
    m_state = Admitted;
    requeue();
    // Ended after the pump has returned: the urgent item starts from the
    // item sender's handler and must find the pump idle.
    QTimer::singleShot(0, this, [this] { finishItem(false); });
}

} // namespace dc
