#include "transfer/receivingconnection.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/socketwrite.h"
#include "platform/testhooks.h"
#include "transfer/incominghandlers.h"
#include "transfer/itemremoval.h"
#include "transfer/peerlog.h"
#include "transfer/wirecodec.h"

#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>

#include <cmath>

namespace dc {

namespace {
// Text that is neither a message nor item data: a sender of this protocol
// sends none, so more than this is someone else talking.
constexpr qint64 kMaxStrayBytes = 64 * 1024;
} // namespace

ReceivingConnection::ReceivingConnection(TransferContext &ctx, IncomingHandlers &handlers, QTcpSocket *socket,
                                         QString peerAddress,
                                         PromisedBytes promisedElsewhere, QObject *parent)
    : QObject(parent),
      m_ctx(ctx),
      m_handlers(handlers),
      m_socket(socket),
      m_peer(std::move(peerAddress)),
      m_promisedElsewhere(std::move(promisedElsewhere))
{
    socket->setParent(this);
    m_lastActivity = m_ctx.clock.now();
    connect(socket, &QTcpSocket::readyRead, this, &ReceivingConnection::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &ReceivingConnection::onDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError && m_socket)
            logPeer(QStringLiteral("tcpServer_Error"),
                    QStringLiteral("tcpServer_Error : Description = %1\r\n     ---->%2").arg(m_socket->errorString(), m_peer));
    });
    m_framer.setQuietTime(m_ctx.timing.quietMs);
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, [this] { drain(true); });
    m_dataIdle.setSingleShot(true);
    connect(&m_dataIdle, &QTimer::timeout, this, &ReceivingConnection::checkDataIdle);
    m_admissionTimer.setSingleShot(true);
    connect(&m_admissionTimer, &QTimer::timeout, this, [this] {
        if (!m_admitted)
            close(QStringLiteral("it was not admitted in time"));
    });
}

ReceivingConnection::~ReceivingConnection()
{
    if (m_file)
        m_file->close();
}

void ReceivingConnection::start(int admissionTimeoutMs)
{
    send(wire::Greeting, m_ctx.settings.HostID);
    m_state = Introducing;
    Q_EMIT statusChanged(QStringLiteral("Listening... Inroducing."));
    m_admissionTimer.start(admissionTimeoutMs);
}

qint64 ReceivingConnection::bytesOutstanding() const
{
    if (!m_incomingFileId)
        return 0;
    return std::max<qint64>(0, m_item.fileSize - m_written);
}

void ReceivingConnection::logPeer(const QString &kind, const QString &line)
{
    m_ctx.peerLog.write(m_ctx.clock.now(), m_peer, kind, line);
}

void ReceivingConnection::send(const QByteArray &tag, const QString &body)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        logPeer(QStringLiteral("SendDataToClient"), QStringLiteral("SendDataToClient:\r\nthe sender %1 is no longer connected").arg(m_peer));
        return;
    }
    const QByteArray message = wire::buildMessage(tag, wire::encodeText(body, m_ctx.codePage));
    // Lock-step: the peer waits for exactly this.
    writeNow(*m_socket, m_fast ? wire::buildFrame(wire::Frame::Message, message) : message);
}

void ReceivingConnection::close(const QString &reason, TransferProgress::Phase shown)
{
    if (m_closed)
        return;
    m_closed = true;
    m_admissionTimer.stop();
    m_quiet.stop();
    if (m_incomingFileId && m_streaming)
        keepPartial(reason.isEmpty() ? QStringLiteral("the connection ended") : reason);
    else if (m_incomingFileId)
        dropItem(reason.isEmpty() ? QStringLiteral("the connection ended") : reason, shown);
    else if (!reason.isEmpty())
        logPeer(QStringLiteral("close ") + reason,
                QStringLiteral("tcpServer_DataArrival: \r\nthe connection from %1 is closed: %2").arg(m_peer, reason));
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    Q_EMIT finished();
}

void ReceivingConnection::closeForViolation(const QString &reason)
{
    if (m_closed)
        return;
    if (m_incomingFileId)
        dropItem(QStringLiteral("the sender broke the protocol: %1").arg(reason), std::nullopt);
    close(reason);
}

qint64 ReceivingConnection::idleLimitMs() const
{
    return std::clamp<qint64>(m_ctx.settings.limits.AnnouncedIdleSecond, 1, 24 * 3600) * 1000;
}

void ReceivingConnection::dataArrived()
{
    m_sinceData.start();
    if (!m_dataIdle.isActive())
        m_dataIdle.start(static_cast<int>(idleLimitMs()));
}

void ReceivingConnection::checkDataIdle()
{
    if (m_closed || !m_incomingFileId || bytesOutstanding() == 0)
        return;
    const qint64 quietFor = m_sinceData.isValid() ? m_sinceData.elapsed() : idleLimitMs();
    if (quietFor < idleLimitMs()) {
        m_dataIdle.start(static_cast<int>(idleLimitMs() - quietFor));
        return;
    }
    // The space it announced is held for others again.
    close(QStringLiteral("item %1 was announced but no data of it came for %2 s (AnnouncedIdleSecond)")
              .arg(m_incomingFileId)
              .arg(idleLimitMs() / 1000),
          TransferProgress::ReceivingCutOff);
}

void ReceivingConnection::onDisconnected()
{
    if (m_closed)
        return;
    // Whatever was still due will not come on this connection.
    close(m_incomingFileId ? QStringLiteral("the sender left in the middle of item %1").arg(m_incomingFileId) : QString());
}

void ReceivingConnection::watchdogCheck()
{
    if (m_closed || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    const bool broken = error != QAbstractSocket::UnknownSocketError && error != QAbstractSocket::RemoteHostClosedError;
    const bool quiet = m_lastActivity.secsTo(m_ctx.clock.now()) * 1000 > m_ctx.timing.transferTimeoutMs;
    if (!broken && !quiet)
        return;
    close(broken ? QStringLiteral("the connection failed") : QStringLiteral("nothing arrived for too long"),
          TransferProgress::ReceivingCutOff);
}

void ReceivingConnection::onReadyRead()
{
    if (m_closed || !m_socket)
        return;
    m_lastActivity = m_ctx.clock.now();
    if (!m_offerSettled) {
        // The sender's first bytes: the offer of the secure protocol, or
        // the old introduction.
        m_offerProbe += m_socket->readAll();
        if (m_offerProbe.size() < secure::kOffer.size() && secure::kOffer.startsWith(m_offerProbe))
            return; // the rest of the offer may still come
        m_offerSettled = true;
        const QByteArray first = std::exchange(m_offerProbe, {});
        if (first == secure::kOffer && m_ctx.identity.valid() && qobject_cast<QSslSocket *>(m_socket.data())) {
            switchToTls();
            return;
        }
        // Without an identity this host answers the offer as old hosts do:
        // not at all (the bytes count as stray ones).
        m_framer.append(first);
        m_quiet.stop();
        drain(false);
        return;
    }
    if (m_fast) {
        if (m_checkingManifest)
            return; // read once the list is checked
        m_frames.append(m_socket->readAll());
        onFrames();
        return;
    }
    m_framer.append(m_socket->readAll());
    m_quiet.stop();
    drain(false);
}

void ReceivingConnection::switchToTls()
{
    auto *ssl = qobject_cast<QSslSocket *>(m_socket.data());
    // The acceptance goes in clear; everything after it inside TLS.
    writeNow(*ssl, secure::kAccept);
    ssl->setSslConfiguration(secure::configuration(m_ctx.identity));
    // Lock-step messages inside TLS leave as records of their own; Nagle
    // would hold each behind the last one's acknowledgement.
    ssl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(ssl, &QSslSocket::sslErrors, this, [this, ssl](const QList<QSslError> &errors) {
        // The sender's key is checked against its pin at the introduction.
        if (secure::onlySelfSignedComplaints(errors))
            ssl->ignoreSslErrors();
    });
    connect(ssl, &QSslSocket::encrypted, this, [this, ssl] {
        m_tls = true;
        m_presentedKey = secure::peerFingerprint(*ssl);
    });
    ssl->startServerEncryption();
}

void ReceivingConnection::drain(bool flushPending)
{
    using Event = wire::ReceiveFramer::Event;
    Event event = flushPending ? m_framer.flush() : m_framer.next();
    for (; !m_closed && event.kind != Event::None; event = m_framer.next()) {
        switch (event.kind) {
        case Event::Data:
            appendData(event.bytes, event.acks);
            break;
        case Event::Message:
            handleMessage(event.tag, wire::decodeText(event.bytes, m_ctx.codePage));
            break;
        case Event::Stray:
            handleStray(event.bytes);
            break;
        case Event::Oversized:
            closeForViolation(QStringLiteral("a %1 message of %2 bytes is longer than any the protocol has")
                      .arg(QString::fromLatin1(event.tag))
                      .arg(event.bytes.size()));
            break;
        case Event::None:
            break;
        }
    }
    // A message that may still be arriving is handled once the peer has
    // been quiet for a moment.
    if (!m_closed) {
        if (const int quiet = m_framer.quietTimeNeeded(); quiet > 0)
            m_quiet.start(quiet);
    }
}

void ReceivingConnection::handleStray(const QByteArray &bytes)
{
    // Old senders send nothing but messages and item data; an item whose
    // bytes are all there takes more only so that its length check fails.
    // (A streaming sender's data comes in data frames: an unknown message
    // from it is only stray text.)
    if (m_admitted && m_incomingFileId && m_file && !m_fast) {
        appendData(bytes, 1);
        return;
    }
    m_strayBytes += bytes.size();
    if (m_strayBytes > kMaxStrayBytes)
        closeForViolation(QStringLiteral("%1 bytes arrived that were neither a message nor item data").arg(m_strayBytes));
}

void ReceivingConnection::handleMessage(const QByteArray &tag, const QString &body)
{
    if (tag == wire::Introduction) {
        introduce(body);
        return;
    }
    if (!m_admitted) {
        // Only an admitted sender may announce, open or send anything.
        logPeer(QStringLiteral("not admitted"),
                QStringLiteral("tcpServer_DataArrival: \r\n%1 from %2, a sender that has not been admitted on this "
                               "connection; it is ignored")
                    .arg(QString::fromLatin1(tag), m_peer));
        m_strayBytes += tag.size() + 1 + body.size();
        if (m_strayBytes > kMaxStrayBytes)
            close(QStringLiteral("too much from a sender that has not been admitted"));
        return;
    }
    if (tag == wire::FastOffer && m_tls && !m_fast)
        acceptFastProtocol();
    else if (tag == wire::Command)
        runCommand(body);
    else if (tag == wire::WantToSend)
        announce(body);
    else if (m_fast && (tag == wire::OpenFile || tag == wire::CloseFile))
        // A streamed item ends only with its hash: the old conversation's
        // close would place what arrived unchecked.
        closeForViolation(QStringLiteral("%1 on a streaming connection; an item ends only with its hash")
                              .arg(QString::fromLatin1(tag)));
    else if (tag == wire::OpenFile)
        openFile(body);
    else if (tag == wire::CloseFile)
        closeFile();
    else
        handleStray(wire::buildMessage(tag, wire::encodeText(body, m_ctx.codePage)));
}

void ReceivingConnection::introduce(const QString &body)
{
    Q_EMIT progressChanged({TransferProgress::ConnectionRequested, {}, -1});
    Q_EMIT senderInfoChanged(QStringLiteral("LII: %1-CIP=%2 T:%3")
                                 .arg(peerText(body), m_peer, formatGeneralDate(m_ctx.clock.now())));
    // The key first: a host with a key on record is admitted only over TLS
    // with that key, before anything of it (its address) is learned.
    const QString claimed = body.section(QLatin1Char(';'), 0, 0).trimmed();
    const QString presented = m_tls ? m_presentedKey : QString();
    const secure::KeyCheck check = m_tls && presented.isEmpty()
        ? secure::KeyCheck{secure::KeyVerdict::Mismatch, QString(), QString()}
        : secure::checkPeerKey(m_ctx.store, m_ctx.settings, claimed, presented);
    if (!check.accepted()) {
        const QString why = secure::describeRefusal(claimed, check, presented);
        // Through the peer log: a stranger repeating it cannot flood the log.
        logPeer(QStringLiteral("key"), QStringLiteral("tcpServer_DataArrival: \r\n%1 (from %2)").arg(why, m_peer));
        // A clear claim never writes over a presented key on record: a
        // stranger could otherwise wipe an impostor's key from the listing.
        bool record = check.verdict == secure::KeyVerdict::Mismatch || check.verdict == secure::KeyVerdict::KeyOfAnother;
        if (check.verdict == secure::KeyVerdict::KeyedInClear) {
            auto known = m_ctx.store.hostKey(claimed);
            record = known && known->has_value() && (*known)->KeyMismatch.isEmpty();
        }
        if (record)
            secure::recordMismatch(m_ctx.store, claimed, presented, m_peer, m_ctx.clock.now());
        m_admitted = false;
        send(wire::Refused);
        m_state = Refused;
        Q_EMIT statusChanged(QStringLiteral("Listening... Disconnected."));
        return;
    }
    QString senderId;
    if (RegisterHost(m_ctx, body, m_peer, senderId, m_tls && !presented.isEmpty())) {
        secure::recordPeer(m_ctx.store, senderId, check, presented, m_peer);
        if (Status c = m_ctx.store.noteContactIn(senderId, m_peer, m_ctx.clock.now()); !c)
            logUnlessLocked(QStringLiteral("tcpServer_DataArrival: "), c.error(), c.code());
        m_admitted = true;
        m_admissionTimer.stop();
        m_sender.hostId = senderId;
        m_sender.address = m_peer;
        auto trusted = m_ctx.store.programUpdateTrusted(senderId);
        m_sender.programUpdatesTrusted = trusted && *trusted;
        send(wire::Admitted);
        m_state = Admitted;
        Q_EMIT statusChanged(QStringLiteral("Listening... Connected."));
        Q_EMIT senderAdmitted(senderId);
    } else {
        m_admitted = false;
        send(wire::Refused);
        m_state = Refused;
        Q_EMIT statusChanged(QStringLiteral("Listening... Disconnected."));
    }
}

void ReceivingConnection::runCommand(const QString &body)
{
    if (m_incomingFileId)
        dropItem(QStringLiteral("a command arrived in the middle of item %1").arg(m_incomingFileId), std::nullopt);
    const auto outcome = m_handlers.RunCommand(body, m_sender.hostId);
    send(outcome.success ? wire::CommandRan : wire::CommandFailed, outcome.answer);
    m_state = Listening;
    Q_EMIT statusChanged(QStringLiteral("Listening... (Connected)"));
}

void ReceivingConnection::announce(const QString &body)
{
    // A sender announces one item at a time; an earlier one that was never
    // finished on this connection is given up.
    if (m_incomingFileId)
        dropItem(QStringLiteral("item %1 was announced again before it was finished").arg(m_incomingFileId), std::nullopt);
    IncomingItem item;
    QString answer;
    bool locked = false;
    bool noRoom = false; // for now: the disk, or what others announced
    m_partial = {};
    const auto info = m_fast ? wire::ItemInfo::parse(body) : Result<wire::ItemInfo>::failure(QString());
    const auto announced = wire::ItemInfo::parse(body);
    const qint64 fromAddress = m_promisedElsewhere ? m_promisedElsewhere(this, true) : 0;
    const qint64 cap = m_ctx.settings.limits.reservedPerAddressBytes();
    const qint64 largest = m_ctx.settings.limits.MaxItemSizeMB * kMegabyte; // refused by size below
    if (announced && announced->FileSize <= largest && fromAddress + announced->FileSize > cap) {
        // One address may not hold the disk for everybody else.
        noRoom = true;
        logPeer(QStringLiteral("reserved"),
                QStringLiteral("tcpServer_DataArrival: \r\nitem %1 from %2 (%3 bytes) is refused for now: %4 bytes "
                               "announced by other connections from %5 are still due, and MaxReservedPerAddressMB "
                               "allows %6 in all")
                    .arg(announced->SenderFileID)
                    .arg(m_sender.hostId)
                    .arg(announced->FileSize)
                    .arg(fromAddress)
                    .arg(m_peer)
                    .arg(cap));
    } else if (!info || !continuesPartial(*info, item, answer, &locked)) {
        if (!locked)
            answer = GetReadyToReceiveFileFromClient(m_ctx, body, m_sender, item,
                                                     m_promisedElsewhere ? m_promisedElsewhere(this, false) : 0,
                                                     &locked, &noRoom);
    }
    if (info && !answer.isEmpty() && m_partial.fileId == 0)
        m_partial = {item.fileId, m_sender.hostId, info->SenderFileID, info->FileName, info->FileSize,
                     wire::formatDateTime(info->SendTime), QString(), 0, QDateTime()};
    if (!answer.isEmpty()) {
        m_item = item;
        m_incomingFileId = item.fileId;
        dataArrived(); // the wait for its data starts now
        // Several senders may deliver at once; the log tells them apart.
        WriteLog(QStringLiteral("Receiving item %1 (%2 bytes, %3) from %4 at %5")
                     .arg(item.fileId)
                     .arg(item.fileSize)
                     .arg(peerText(item.desc, 80), m_sender.hostId, m_peer),
                 true);
    }
    Q_EMIT progressChanged({TransferProgress::ReceivingPrepared, m_item.desc, -1});
    if (!answer.isEmpty()) {
        send(wire::ReadyToReceive, answer);
        m_state = ReadyToReceive;
    } else {
        // The old refusal, which every sender understands; a streaming
        // sender also learns when only the database or the room for it
        // was in the way, so it tries again without counting a refusal of
        // the item.
        send(wire::NotReady, !m_fast ? QString()
                 : locked           ? wire::kNotReadyLocked
                 : noRoom           ? wire::kNotReadyNoRoom
                                    : QString());
        m_state = Admitted;
    }
}

void ReceivingConnection::openFile(const QString &body)
{
    m_plainFile = false;
    Q_EMIT progressChanged({TransferProgress::ReceivingStarts, m_item.desc, -1});
    m_framer.stopData();
    m_written = 0;
    m_shownPercent = -1;
    const auto requested = wire::parseWholeNumber(body);
    if (!requested || *requested != m_incomingFileId || m_incomingFileId == 0) {
        send(wire::FileOpenError, QString::number(m_incomingFileId));
        if (m_incomingFileId)
            dropItem(QStringLiteral("the sender asked to open item %1 instead of %2").arg(peerText(body, 24)).arg(m_incomingFileId),
                     std::nullopt);
        return;
    }
    if (m_file)
        m_file->close();
    if (m_item.alreadyHeld) {
        // Counted, not written: the item is in place already.
        send(wire::FileOpened, QString::number(m_incomingFileId));
        m_framer.expectData(m_item.fileSize, wire::kChunkSize);
        return;
    }
    // The name is built from the registered number, never from the text.
    const QString path = temporaryFilePath(m_ctx, m_incomingFileId);
    m_file = std::make_unique<QFile>(path);
    if (m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        send(wire::FileOpened, QString::number(m_incomingFileId));
        Q_EMIT statusChanged(QStringLiteral("File opened.... ") + QString::number(m_incomingFileId));
        m_framer.expectData(m_item.fileSize, wire::kChunkSize);
    } else {
        WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n") + m_file->errorString());
        m_file.reset();
        send(wire::FileOpenError, QString::number(m_incomingFileId));
        Q_EMIT statusChanged(QStringLiteral("File open error : ") + path);
        dropItem(QString(), std::nullopt);
    }
}

void ReceivingConnection::appendData(const QByteArray &bytes, int acks)
{
    if (!m_file && !m_item.alreadyHeld) {
        logPeer(QStringLiteral("data before open"),
                QStringLiteral("tcpServer_DataArrival: \r\ndata from %1 arrived before the file was opened; it is ignored").arg(m_peer));
        return;
    }
    // Bytes past the announced size make the check fail anyway; a peer
    // must not be able to fill the disk with them.
    const qint64 room = std::max<qint64>(0, m_item.fileSize + wire::kChunkSize - m_written);
    const qsizetype take = static_cast<qsizetype>(std::min<qint64>(bytes.size(), room));
    dataArrived();
    if (m_file && take > 0 && m_file->write(bytes.constData(), take) != take)
        WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n") + m_file->errorString());
    m_written += bytes.size();

    for (int i = 0; i < acks; ++i)
        send(wire::DataReceived);
    showReceived();
}

void ReceivingConnection::closeFile()
{
    m_framer.stopData();
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    Q_EMIT progressChanged({TransferProgress::Checking, {}, -1});
    QString answer;
    const qint64 fileId = m_incomingFileId;
    if (fileId != 0 && m_item.alreadyHeld) {
        confirmAgain();
        return;
    }
    const QList<ArchiveEntry> staged = std::exchange(m_item.stagedEntries, {});
    const bool intact = fileId != 0
        && CheckReceivedFile(m_ctx, m_handlers, fileId, m_sender.programUpdatesTrusted, answer,
                             std::exchange(m_plainFile, false), staged.isEmpty() ? nullptr : &staged);
    m_staged.reset();
    m_incomingFileId = 0;
    if (intact) {
        Q_EMIT progressChanged({TransferProgress::ReceivedIntact, {}, -1});
        testing::crashPoint("received-committed");
        send(wire::FileReceived, answer);
        testing::crashPoint("received-answered", [this] {
            if (m_socket)
                m_socket->flush();
        });
        m_handlers.receivedItemReady();
    } else {
        send(wire::FileReceiveError, answer);
        if (fileId != 0) {
            DeleteFileIn(m_ctx, fileId);
            removeTemporaryData(m_ctx, fileId);
        }
        Q_EMIT progressChanged({TransferProgress::ReceivedIncomplete, {}, -1});
    }
    Q_EMIT statusChanged(QStringLiteral("File Transfer complete..."));
    QTimer::singleShot(m_ctx.timing.closePauseMs, this, [this] {
        if (!m_closed)
            Q_EMIT statusChanged(QStringLiteral("Listening... (Connected)"));
    });
}

void ReceivingConnection::confirmAgain()
{
    const qint64 fileId = std::exchange(m_incomingFileId, 0);
    if (m_written == m_item.fileSize) {
        // Held from before: if an older run stopped before it was made
        // usable, it is now, or the accounting program would never see it.
        if (auto row = m_ctx.store.FileIn(fileId); row && row->has_value() && (*row)->Status == InStatus::ReceivedSuccessfully)
            if (Status s = m_ctx.store.MakeFileInUsable(fileId); !s)
                WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n") + s.error());
        send(wire::FileReceived,
             QStringLiteral("%1;%2").arg(m_item.senderFileId).arg(wire::formatDateTime(m_item.receiptTime)));
        Q_EMIT progressChanged({TransferProgress::ReceivedIntact, {}, -1});
    } else {
        send(wire::FileReceiveError, QString::number(m_item.senderFileId));
        Q_EMIT progressChanged({TransferProgress::ReceivedIncomplete, {}, -1});
    }
    m_item = {};
    Q_EMIT statusChanged(QStringLiteral("File Transfer complete..."));
}

void ReceivingConnection::dropItem(const QString &why, std::optional<TransferProgress::Phase> shown)
{
    const qint64 fileId = m_incomingFileId;
    m_incomingFileId = 0;
    if (m_item.alreadyHeld) {
        // Held from before: nothing of it is this connection's to remove.
        m_item = {};
        m_framer.stopData();
        return;
    }
    m_framer.stopData();
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    m_staged.reset();
    m_item.stagedEntries.clear();
    if (!why.isEmpty())
        logPeer(QStringLiteral("drop"), QStringLiteral("tcpServer_DataArrival: \r\nthe unfinished item %1 from %2 (%3) is "
                                                       "dropped: %4")
                                            .arg(fileId)
                                            .arg(m_sender.hostId, m_peer, why));
    if (shown)
        Q_EMIT progressChanged({*shown, {}, -1});
    m_streaming = false;
    PartialItem::remove(m_ctx, fileId);
    DeleteFileIn(m_ctx, fileId);
    removeTemporaryData(m_ctx, fileId);
    Q_EMIT statusChanged(QStringLiteral("File Transfer finished..."));
}

} // namespace dc
