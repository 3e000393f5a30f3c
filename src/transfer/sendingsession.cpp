#include "transfer/sendingsession.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/clocksetter.h"
#include "platform/socketwrite.h"
#include "transfer/folderreader.h"
#include "transfer/wirecodec.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>

#include <cmath>

namespace dc {

namespace {
const QDateTime kZeroDate(QDate(1899, 12, 30), QTime(0, 0));

// FileName goes into file names in temp/; nothing in it may lead elsewhere.
QString safeName(QString name)
{
    name.replace(QLatin1Char('|'), QLatin1Char('-'));
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.replace(QLatin1Char('\\'), QLatin1Char('-'));
    if (name == QLatin1String("..") || name == QLatin1String("."))
        name = QStringLiteral("item");
    return name;
}
} // namespace

SendingSession::SendingSession(TransferContext &ctx, QObject *parent) : QObject(parent), m_ctx(ctx)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SendingSession::onTimeout);
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, [this] { drain(true); });
    m_offerTimer.setSingleShot(true);
    connect(&m_offerTimer, &QTimer::timeout, this, [this] {
        if (!m_offerPending)
            return;
        // No answer: an old receiver, which took the offer for stray data.
        m_offerPending = false;
        introduceInClear();
    });
    m_fastTimer.setSingleShot(true);
    connect(&m_fastTimer, &QTimer::timeout, this, [this] {
        // No answer: the conversation goes on in the old form, inside TLS.
        m_state = Admitted;
        Q_EMIT statusChanged(QStringLiteral("Connected."));
        checkWait();
    });
    connect(&m_logFlush, &QTimer::timeout, this, [this] {
        if (m_itemLogFile)
            m_itemLogFile->flush();
    });
}

SendingSession::~SendingSession() = default;

QString SendingSession::itemLogPath(const QString &fileName) const
{
    return QDir(m_ctx.tempPath).filePath(safeName(fileName) + QStringLiteral(".log"));
}

void SendingSession::log(const QString &text)
{
    if (!m_itemLogFile)
        return;
    m_itemLogFile->write(logStamp() + (text + QLatin1Char('\n')).toUtf8());
}

const QByteArray &SendingSession::logStamp()
{
    if (!m_logStampAge.isValid() || m_logStampAge.elapsed() >= 100) {
        m_logStamp = (formatGeneralDate(m_ctx.clock.now()) + QLatin1Char('\t')).toUtf8();
        m_logStampAge.start();
    }
    return m_logStamp;
}

void SendingSession::logChunk(qint64 part)
{
    // The line of every chunk, put together as bytes: it is written a
    // million times for a gigabyte.
    if (!m_itemLogFile)
        return;
    QByteArray line = logStamp();
    line += " Sent Data Chunk to server, part ";
    line += QByteArray::number(part);
    line += ", Waiting for server to confirm recept.\n";
    m_itemLogFile->write(line);
}

void SendingSession::openItemLog(const QString &path)
{
    // Created anew for every attempt and kept open while the item is sent:
    // it gets a line per chunk.
    m_itemLogFile = std::make_unique<QFile>(path);
    m_logStampAge.invalidate();
    if (!m_itemLogFile->open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner)) {
        m_itemLogFile.reset();
        return;
    }
    m_logFlush.start(1000);
}

void SendingSession::closeItemLog()
{
    m_logFlush.stop();
    if (m_itemLogFile)
        m_itemLogFile->close();
    m_itemLogFile.reset();
}

void SendingSession::sendRaw(const QByteArray &bytes)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        WriteLog(QStringLiteral("SendDataToServer: Error #0 : the receiver is not connected"));
        Q_EMIT statusChanged(QStringLiteral("Disconnected."));
        return;
    }
    // The conversation is lock-step: hand the bytes to the kernel now
    // rather than on the next turn of the event loop.
    writeNow(*m_socket, bytes);
}

void SendingSession::send(const QByteArray &tag, const QString &body)
{
    const QByteArray message = wire::buildMessage(tag, wire::encodeText(body, m_ctx.codePage));
    sendRaw(m_fast ? wire::buildFrame(wire::Frame::Message, message) : message);
}

void SendingSession::ConnectToServer(const QString &serverIp, int serverPort, const QString &serverId,
                                     const QString &serverName)
{
    m_state = Connecting;
    m_serverIp = serverIp;
    m_serverPort = serverPort;
    m_serverId = serverId;
    m_serverName = serverName;
    Q_EMIT progressChanged({TransferProgress::Connecting, {}, -1});
    m_receiverInfo = QStringLiteral("Last Outgoing Info: %1;%2;%3;%4").arg(serverId, serverName, serverIp).arg(serverPort);
    Q_EMIT receiverInfoChanged(m_receiverInfo);

    dropSocket();
    m_socket = std::make_unique<QSslSocket>();
    m_secure = false;
    m_fast = false;
    m_fastAsked = false;
    m_fastTimer.stop();
    m_frames = {};
    m_streaming = false;
    m_offerPending = false;
    m_offerMade = false;
    m_offerTimer.stop();
    m_acceptProbe.clear();
    m_framer = {};
    m_framer.setQuietTime(m_ctx.timing.quietMs);
    m_quiet.stop();
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &SendingSession::onReadyRead);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &SendingSession::onDisconnected);
    // A streamed item is written as fast as the socket takes it.
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, [this] {
        if (m_streaming)
            pumpStream();
    });
    connect(static_cast<QSslSocket *>(m_socket.get()), &QSslSocket::encryptedBytesWritten, this, [this] {
        if (m_streaming)
            pumpStream();
    });
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            WriteLog(QStringLiteral("tcpClient_Error : Description = ") + m_socket->errorString()
                     + QStringLiteral("\r\n     ---->") + m_receiverInfo);
        // Refused or reset before the greeting: no greeting can come, so the
        // wait for it ends now rather than at its time-out.
        if (m_wait == Wait::Greeting) {
            m_timer.stop();
            m_deadline = QDeadlineTimer(0);
            onTimeout();
        }
    });
    m_socket->connectToHost(serverIp, static_cast<quint16>(serverPort));
    waitFor(Wait::Greeting, Introduced | Admitted, m_ctx.timing.connectTimeoutMs);
    // A host whose router drops the connection's first packets never
    // answers it at all: the connection itself gets a shorter bound (one
    // lost packet is sent again after a second) than the greeting, so a
    // closed store holds its sending slot for a moment only.
    const int tcpBound = std::min(m_ctx.timing.tcpConnectMs, m_ctx.timing.connectTimeoutMs);
    QTimer::singleShot(tcpBound, m_socket.get(), [this, socket = m_socket.get(), tcpBound] {
        if (socket != m_socket.get() || m_wait != Wait::Greeting
            || socket->state() == QAbstractSocket::ConnectedState)
            return;
        WriteLog(QStringLiteral("tcpClient_Error : Description = the connection was not accepted within %1 ms")
                     .arg(tcpBound)
                 + QStringLiteral("\r\n     ---->") + m_receiverInfo);
        m_timer.stop();
        m_deadline = QDeadlineTimer(0);
        onTimeout();
    });
}

void SendingSession::DisconnectFromServer()
{
    Q_EMIT statusChanged(QStringLiteral("Disconnected."));
    dropSocket();
    m_state = NotConnected;
}

void SendingSession::dropSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    // This may run inside one of the socket's own signals: it is deleted
    // once that has returned.
    m_socket.release()->deleteLater();
}

void SendingSession::onDisconnected()
{
    // The peer closed: nothing more can arrive; a running wait times out,
    // at once where it waits for the item's data or answer.
    m_state = NotConnected;
    if (m_wait == Wait::Streaming || m_wait == Wait::Final || m_wait == Wait::Opened || m_wait == Wait::Registration
        || (m_wait == Wait::Greeting && m_secure))
        endWaitNow();
}

void SendingSession::endWaitNow()
{
    // The receiver has said no, or is gone: nothing it could still send
    // changes the outcome, and every other item waits behind this one.
    if (m_wait == Wait::None)
        return;
    m_deadline = QDeadlineTimer(0);
    QTimer::singleShot(0, this, &SendingSession::onTimeout);
}

void SendingSession::waitFor(Wait wait, int mask, int timeoutMs)
{
    m_wait = wait;
    m_mask = mask;
    // The timer is restarted only when it would fire too late: a wait per
    // chunk would otherwise take it down and set it up again every time.
    m_deadline.setRemainingTime(timeoutMs);
    if (!m_timer.isActive() || m_timer.remainingTime() > timeoutMs)
        m_timer.start(timeoutMs);
    // A state that is already reached ends the wait at once (after the
    // caller has returned, so nothing re-enters it).
    if (m_state & mask)
        QTimer::singleShot(0, this, &SendingSession::checkWait);
}

void SendingSession::checkWait()
{
    if (m_wait == Wait::None || !(m_state & m_mask))
        return;
    // The timer stays set: the next wait (the next chunk's) usually starts
    // at once, and a time-out with nothing to wait for does nothing.
    const Wait done = m_wait;
    m_wait = Wait::None;
    afterWait(done, true);
}

void SendingSession::onTimeout()
{
    if (m_wait == Wait::None)
        return;
    if (!m_deadline.hasExpired()) {
        m_timer.start(int(std::max<qint64>(1, m_deadline.remainingTime())));
        return;
    }
    const Wait done = m_wait;
    m_wait = Wait::None;
    afterWait(done, false);
}

void SendingSession::onReadyRead()
{
    if (!m_socket)
        return;
    if (m_offerPending) {
        // The answer to the offer: the acceptance, or (from an old
        // receiver) nothing of the kind.
        m_acceptProbe += m_socket->readAll();
        if (m_acceptProbe.size() < secure::kAccept.size() && secure::kAccept.startsWith(m_acceptProbe))
            return;
        m_offerPending = false;
        m_offerTimer.stop();
        const QByteArray answer = std::exchange(m_acceptProbe, {});
        if (answer == secure::kAccept) {
            switchToTls();
            return;
        }
        m_framer.append(answer);
        drain(false);
        return;
    }
    if (m_fast) {
        m_frames.append(m_socket->readAll());
        onFrames();
        return;
    }
    // The receiver sends only messages.
    m_framer.append(m_socket->readAll());
    m_quiet.stop();
    drain(false);
}

void SendingSession::drain(bool flushPending)
{
    using Event = wire::ReceiveFramer::Event;
    for (auto event = flushPending ? m_framer.flush() : m_framer.next(); event.kind != Event::None;
         event = m_framer.next()) {
        if (event.kind == Event::Message) {
            handleArrival(event.tag, wire::decodeText(event.bytes, m_ctx.codePage));
        } else {
            const wire::Message message = wire::splitMessage(event.bytes);
            handleArrival(message.tag, wire::decodeText(message.body, m_ctx.codePage));
        }
    }
    // An answer that may still be arriving is taken once the receiver has
    // been quiet for a moment.
    if (const int quiet = m_framer.quietTimeNeeded(); quiet > 0)
        m_quiet.start(quiet);
    checkWait();
}

void SendingSession::refuseHost(const QString &what)
{
    Q_EMIT statusChanged(QStringLiteral("Disconnected."));
    m_state = NotConnected;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    const QString text = QStringLiteral("tcpClient_Error : Description = Connection to %1!! ").arg(what);
    WriteLog(text + QStringLiteral("\r\n     ---->") + m_receiverInfo);
    if (ActivityLog *l = activityLog()) {
        QString daily;
        l->WriteLogFile(text + QStringLiteral("     ---->") + m_receiverInfo, daily, false);
    }
}

void SendingSession::afterGreeting()
{
    // A host with a key on record is spoken to only over TLS; one found to
    // speak only the old protocol is not kept waiting for an answer to the
    // offer again.
    const auto record = m_ctx.store.hostKey(m_serverId);
    const bool keyed = record && record->has_value() && !(*record)->KeyFingerprint.isEmpty();
    const bool knownLegacy = record && record->has_value()
        && secure::legacyMarkHolds((*record)->Protocol, (*record)->LegacySince, m_ctx.clock.now());
    const bool canOffer = m_ctx.identity.valid() && qobject_cast<QSslSocket *>(m_socket.get());
    if (canOffer && (keyed || !knownLegacy)) {
        m_offerPending = true;
        m_offerMade = true;
        sendRaw(secure::kOffer);
        m_offerTimer.start(m_ctx.timing.offerWaitMs);
        return;
    }
    introduceInClear();
}

void SendingSession::introduceInClear()
{
    const secure::KeyCheck check = secure::checkPeerKey(m_ctx.store, m_ctx.settings, m_serverId, QString());
    if (!check.accepted()) {
        // No downgrade: a keyed host that did not take the offer (or an
        // offer that could not be made) is not spoken to in clear.
        const QString why = secure::describeRefusal(m_serverId, check, QString());
        WriteLog(why, true);
        refuseHost(check.verdict == secure::KeyVerdict::KeyedInClear ? QStringLiteral("a host that must speak securely")
                                                                      : QStringLiteral("a legacy host"));
        return;
    }
    introduce();
}

void SendingSession::introduce()
{
    m_state = Introduced;
    Q_EMIT statusChanged(QStringLiteral("Introducing To Server"));
    const Settings &s = m_ctx.settings;
    send(wire::Introduction, QStringList{s.HostID, s.HostName, s.HostIP, s.HostPort, s.CompanyID}.join(QLatin1Char(';')));
    // A wait that had ended meanwhile (reached) goes on now.
    checkWait();
}

void SendingSession::switchToTls()
{
    auto *ssl = qobject_cast<QSslSocket *>(m_socket.get());
    // The receiver is there and answers: the handshake and the introduction
    // get a whole wait for the peer, not what is left of the connect time
    // (a slow link needs longer for the certificates than for a greeting).
    // The connection counts as made once admitted and agreed on streaming,
    // so that the item is prepared for the way it will travel.
    waitFor(Wait::Greeting, Admitted, m_ctx.timing.transferTimeoutMs);
    ssl->setSslConfiguration(secure::configuration(m_ctx.identity));
    // Lock-step messages inside TLS leave as records of their own; Nagle
    // would hold each behind the last one's acknowledgement.
    ssl->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto verify = [this, ssl]() -> std::optional<secure::KeyCheck> {
        const QString presented = secure::peerFingerprint(*ssl);
        const secure::KeyCheck check = presented.isEmpty()
            ? secure::KeyCheck{secure::KeyVerdict::Mismatch, QString(), QString()}
            : secure::checkPeerKey(m_ctx.store, m_ctx.settings, m_serverId, presented);
        if (check.accepted())
            return check;
        WriteLog(secure::describeRefusal(m_serverId, check, presented), true);
        if (check.verdict == secure::KeyVerdict::Mismatch || check.verdict == secure::KeyVerdict::KeyOfAnother)
            secure::recordMismatch(m_ctx.store, m_serverId, presented, ssl->peerAddress().toString(),
                                   m_ctx.clock.now());
        return std::nullopt;
    };
    connect(ssl, &QSslSocket::sslErrors, this, [ssl, verify](const QList<QSslError> &errors) {
        // The receiver's certificate is self-signed; what counts is its key.
        if (secure::onlySelfSignedComplaints(errors) && verify())
            ssl->ignoreSslErrors();
    });
    connect(ssl, &QSslSocket::encrypted, this, [this, ssl, verify] {
        const auto check = verify();
        if (!check) {
            refuseHost(QStringLiteral("a host whose key does not match"));
            return;
        }
        m_secure = true;
        secure::recordPeer(m_ctx.store, m_serverId, *check, secure::peerFingerprint(*ssl),
                           ssl->peerAddress().toString());
        introduce();
    });
    ssl->startClientEncryption();
}

void SendingSession::handleArrival(const QByteArray &tag, const QString &body)
{
    if (tag == wire::Greeting) {
        if (body == m_ctx.settings.HostID) {
            refuseHost(QStringLiteral("self host"));
        } else if (body != m_serverId) {
            refuseHost(QStringLiteral("Wrong host"));
        } else {
            afterGreeting();
        }
    } else if (tag == wire::Admitted) {
        if (Status c = m_ctx.store.noteContactOut(m_serverId, m_ctx.clock.now(), {}); !c)
            WriteLog(QStringLiteral("ConnectToServer: ") + c.error());
        // Inside TLS a new receiver is asked for the streaming protocol
        // first; the item waits for its answer.
        if (m_secure && !m_fastAsked && m_ctx.streaming) {
            offerFastProtocol();
            return;
        }
        m_state = Admitted;
        // Admitted in clear after this host's own offer went unanswered: an
        // old host. Recorded only now, so a new host whose acceptance came
        // late is offered the secure protocol again; a connection that made
        // no offer (the mark still holds) does not renew the mark.
        if (!m_secure && m_offerMade) {
            const secure::KeyCheck check = secure::checkPeerKey(m_ctx.store, m_ctx.settings, m_serverId, QString());
            if (check.verdict == secure::KeyVerdict::Legacy)
                secure::markLegacy(m_ctx.store, m_serverId, m_ctx.clock.now());
        }
        Q_EMIT statusChanged(QStringLiteral("Connected."));
    } else if (tag == wire::FastOffer) {
        if (m_fastTimer.isActive() && body == QLatin1String(wire::kFastVersion)) {
            m_fastTimer.stop();
            m_fast = true;
            m_state = Admitted;
            Q_EMIT statusChanged(QStringLiteral("Connected."));
        }
    } else if (tag == wire::StreamFrom) {
        const auto named = wire::parseWholeNumber(body.section(QLatin1Char(';'), 0, 0));
        const auto offset = wire::parseWholeNumber(body.section(QLatin1Char(';'), 1));
        if (m_fast && m_wait == Wait::Opened && named && offset && *offset >= 0 && *offset <= m_item.fileSize) {
            m_streamFrom = *offset;
            m_state = Acknowledged;
        }
    } else if (tag == wire::Checkpoint) {
        if (const auto at = wire::parseWholeNumber(body); at && *at > m_confirmedBytes)
            m_confirmedBytes = *at;
    } else if (tag == wire::Refused) {
        Q_EMIT statusChanged(QStringLiteral("Disconnected."));
        m_state = NotConnected;
        if (m_socket)
            m_socket->close();
        endWaitNow();
    } else if (tag == wire::ReadyToReceive) {
        // Only an answer for the item being sent is recorded: the receiver
        // must not be able to change any other row.
        const auto named = wire::parseWholeNumber(body.section(QLatin1Char(';'), 0, 0));
        if (m_outgoingFileId != 0 && named == m_outgoingFileId && UpdateFileToSendInfo(body) == m_outgoingFileId)
            m_state = Registered;
        else
            WriteLog(QStringLiteral("UpdateFileToSendInfo: the answer '%1' is not for item %2; it is ignored")
                         .arg(body)
                         .arg(m_outgoingFileId),
                     true);
    } else if (tag == wire::NotReady || tag == wire::FileOpenError) {
        m_refusal = tag == wire::NotReady ? QStringLiteral("the receiver did not take the item (DCNRRF0000)")
                                          : QStringLiteral("the receiver could not open the item (DCFLOE0000)");
        m_receiverLocked = m_fast && tag == wire::NotReady && body == wire::kNotReadyLocked;
        m_receiverNoRoom = m_fast && tag == wire::NotReady && body == wire::kNotReadyNoRoom;
        DisconnectFromServer();
        endWaitNow();
    } else if (tag == wire::FileOpened || tag == wire::DataReceived) {
        m_state = Acknowledged;
    } else if (tag == wire::FileReceived || tag == wire::CommandRan) {
        UpdateSentFileInfo(body, true);
        m_state = Confirmed;
    } else if (tag == wire::FileReceiveError || tag == wire::CommandFailed) {
        if (tag == wire::FileReceiveError)
            m_refusal = QStringLiteral("the receiver could not check or place the item (DCFLRE0000)");
        UpdateSentFileInfo(body, false);
        m_state = Failed;
    }
    // Anything else (a file pushed to us, noise) is ignored.
}

qint64 SendingSession::UpdateFileToSendInfo(const QString &answer)
{
    const QStringList f = answer.split(QLatin1Char(';'));
    const auto fileId = wire::parseWholeNumber(f.value(0));
    const auto receiverFileId = wire::parseWholeNumber(f.value(1));
    if (f.size() < 3 || !fileId || !receiverFileId) {
        WriteLog(QStringLiteral("UpdateFileToSendInfo: the answer '%1' cannot be recorded").arg(answer));
        return 0;
    }
    if (Status s = m_ctx.store.UpdateFileOutInfo(*fileId, *receiverFileId, f.at(2), OutStatus::RegisteredAtReceiver,
                                                 kZeroDate);
        !s) {
        WriteLog(QStringLiteral("UpdateFileToSendInfo: ") + s.error());
        return 0;
    }
    return *fileId;
}

qint64 SendingSession::UpdateSentFileInfo(const QString &data, bool sentSuccessfully)
{
    const QStringList f = data.split(QLatin1Char(';'));
    // The answer is recorded on the item being sent: one that names no item
    // (an unknown command, a failed check) would otherwise leave it waiting
    // and sent again and again, and one that names another item must not
    // change that item's row.
    const qint64 named = wire::parseWholeNumber(f.value(0)).value_or(0);
    const qint64 fileId = m_outgoingFileId != 0 ? m_outgoingFileId : named;
    const qint64 receiverFileId = f.size() > 2 ? wire::parseWholeNumber(f.at(2)).value_or(0) : 0;
    const QString reply = f.size() > 3 ? f.at(3) : QString();
    QDateTime sentTime = kZeroDate;
    QString status = OutStatus::SentWithError;
    if (sentSuccessfully) {
        status = OutStatus::SentSuccessfully;
        sentTime = wire::parseDateTime(f.value(1)).value_or(m_ctx.clock.now());
        // The answer carries the receiver's clock: the fleet view keeps
        // how far apart the two clocks were.
        if (Status c = m_ctx.store.noteContactOut(m_serverId, m_ctx.clock.now(),
                                                  wire::parseDateTime(f.value(1)).value_or(QDateTime()));
            !c)
            WriteLog(QStringLiteral("UpdateSentFileInfo: ") + c.error());
        if (reply == QLatin1String("SET_DATETIME")) {
            // Only the answer to this host's own clock request to its
            // reference host may set the clock.
            const bool ownRequest = fileId == m_outgoingFileId && m_item.row.DataType == DataType::Command
                && m_item.row.FileName == QLatin1String("GET_DATETIME")
                && m_item.row.ReceiverID == m_ctx.settings.SyncTimeHostID && !m_ctx.settings.SyncTimeHostID.isEmpty();
            const auto when = wire::parseDateTime(f.value(1));
            // In clear only a legacy peer answers, and it is believed only
            // while legacy peers are served at all.
            const bool believed = m_secure || m_ctx.settings.AllowLegacyPeers;
            if (!ownRequest || !believed) {
                WriteLog(QStringLiteral("UpdateSentFileInfo: a SET_DATETIME answer that does not answer this host's "
                                        "clock request to %1 is ignored")
                             .arg(m_ctx.settings.SyncTimeHostID));
            } else if (!when || !m_ctx.clockSetter) {
                WriteLog(QStringLiteral("UpdateSentFileInfo: the clock cannot be set to '%1'").arg(f.value(1)));
            } else if (Status s = m_ctx.clockSetter->setLocalTime(*when); !s) {
                WriteLog(QStringLiteral("UpdateSentFileInfo: ") + s.error());
            }
        }
    }
    if (fileId == 0)
        return 0;
    if (Status s = m_ctx.store.UpdateFileOutInfo(fileId, receiverFileId, QString(), status, sentTime); !s)
        WriteLog(QStringLiteral("UpdateSentFileInfo: ") + s.error());
    return fileId;
}

void SendingSession::SendFileToServer(const OutgoingItem &item)
{
    m_item = item;
    m_refusal.clear();
    m_receiverLocked = false;
    m_receiverNoRoom = false;
    m_paused = false;
    // Another item on a connection that streams: it is admitted already.
    if (m_fast && (m_state == Confirmed || m_state == Failed))
        m_state = Admitted;
    openItemLog(itemLogPath(item.row.FileName));
    log(QStringLiteral(" Trying to connect to server..."));
    Q_EMIT progressChanged({TransferProgress::Introducing, {}, -1});
    waitFor(Wait::Admission, Admitted, m_ctx.timing.transferTimeoutMs);
}

void SendingSession::afterWait(Wait wait, bool reached)
{
    const ReadyToSendRow &row = m_item.row;
    const QString timeoutText = QStringLiteral("Connection time out(%1)").arg(m_ctx.timing.transferTimeoutMs);
    switch (wait) {
    case Wait::None:
        return;
    case Wait::Greeting:
        if (!reached) {
            if (m_socket) {
                m_socket->disconnect(this);
                m_socket->abort();
            }
            m_state = NotConnected;
            if (ActivityLog *l = activityLog()) {
                QString daily;
                l->WriteLogFile(QStringLiteral("ConnectToServer: Cannot Connect to destination server --> Outgoing "
                                               "Info: %1;%2;%3;%4")
                                    .arg(m_serverId, m_serverName, m_serverIp)
                                    .arg(m_serverPort),
                                daily, false);
            }
        }
        Q_EMIT connectFinished(reached);
        return;
    case Wait::Admission: {
        if (!reached) {
            closeItemLog();
            Q_EMIT sendFinished(false);
            return;
        }
        Q_EMIT progressChanged({TransferProgress::Connected, {}, -1});
        log(QStringLiteral(" Connected to Server, IP=%1 , Port=%2 , ServerID=%3 , ServerName=%4")
                .arg(m_serverIp)
                .arg(m_serverPort)
                .arg(m_serverId, m_serverName));
        m_outgoingFileId = row.FileID;
        wire::ItemInfo info;
        info.SenderFileID = row.FileID;
        info.CollID = row.CollID;
        info.CollCount = row.CollCount;
        info.DataType = row.DataType;
        info.Actions = row.Actions;
        info.FileName = row.FileName;
        info.FileSize = m_item.fileSize;
        info.SendTime = row.SendTime;
        info.LocalPath = wire::toWirePath(row.LocalPath);
        info.RemotePath = row.RemotePath;
        info.Desc = row.Desc;
        if (row.DataType != DataType::Command) {
            send(wire::WantToSend, info.toBody());
            waitFor(Wait::Registration, Registered, m_ctx.timing.transferTimeoutMs);
        } else {
            send(wire::Command, info.toBody());
            waitFor(Wait::Final, Confirmed | Failed, m_ctx.timing.finalWaitMs);
        }
        return;
    }
    case Wait::Registration: {
        if (!reached) {
            m_outgoingFileId = 0;
            log(QStringLiteral("Server was not ready to recevice! ") + timeoutText);
            finishItem(false);
            return;
        }
        Q_EMIT progressChanged({TransferProgress::SendingStarts, row.Desc, -1});
        log(QStringLiteral(" Sending File info to server, FileID:%1").arg(row.FileID));
        const auto receiverFileId = m_ctx.store.FindReceiverFileID(row.FileID);
        if (m_fast) {
            // A folder's entries go ahead of its data, in UTF-8 whatever
            // the wire's code page: names of any language arrive as they are.
            if (m_item.manifest)
                sendRaw(wire::buildFrame(wire::Frame::Message, wire::buildMessage(wire::Manifest, m_item.manifest->encode())));
            const QString mode = m_item.manifest ? QStringLiteral(";entries")
                : m_item.plainFile               ? QStringLiteral(";raw")
                                                 : QString();
            send(wire::OpenStream,
                 QStringLiteral("%1;%2%3").arg(receiverFileId.ok() ? *receiverFileId : 0).arg(dataToken(), mode));
        } else
            send(wire::OpenFile, QString::number(receiverFileId.ok() ? *receiverFileId : 0));
        waitFor(Wait::Opened, Acknowledged, m_ctx.timing.transferTimeoutMs);
        return;
    }
    case Wait::Opened:
        if (!reached) {
            m_outgoingFileId = 0;
            log(QStringLiteral("No response from server! ") + timeoutText);
            requeue();
            finishItem(false);
            return;
        }
        if (m_item.manifest) {
            m_dataFile = std::make_unique<FolderReader>(m_item.dataFile, *m_item.manifest);
        } else if (m_item.content) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(*m_item.content);
            m_dataFile = std::move(buffer);
        } else {
            m_dataFile = std::make_unique<QFile>(m_item.dataFile);
        }
        if (!m_dataFile->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            log(QStringLiteral(" Error accured: 53, ") + m_dataFile->errorString());
            m_dataFile.reset();
            requeue();
            finishItem(false);
            return;
        }
        log(QStringLiteral(" File opened for Binary: ")
            + (m_item.content ? QStringLiteral("(stored content)") : m_item.dataFile));
        if (m_fast) {
            startStream(m_streamFrom);
            return;
        }
        m_part = 0;
        m_sent = 0;
        m_shownPercent = -1;
        sendNextChunk();
        return;
    case Wait::Streaming:
        // The receiver stopped taking data, or gave up with an answer. What
        // it confirmed stays there for the next attempt.
        m_streaming = false;
        m_outgoingFileId = 0;
        log((reached ? QStringLiteral("The receiver gave the item up (%1 of %2 bytes confirmed)!")
                     : QStringLiteral("The receiver took no data for too long (%1 of %2 bytes confirmed)! ") + timeoutText)
                .arg(m_confirmedBytes)
                .arg(m_item.fileSize));
        requeue();
        finishItem(false);
        return;
    case Wait::ChunkAck:
        if (!reached) {
            m_dataFile->close();
            m_dataFile.reset();
            QFile::remove(m_item.dataFile);
            m_outgoingFileId = 0;
            log(QStringLiteral("No confirm from server for part %1! ").arg(m_part) + timeoutText);
            requeue();
            finishItem(false);
            return;
        }
        sendNextChunk();
        return;
    case Wait::Final: {
        const bool command = row.DataType == DataType::Command;
        const bool ok = reached && m_state == Confirmed;
        if (ok) {
            Q_EMIT progressChanged({TransferProgress::Sent, row.Desc, -1});
            log(command ? QStringLiteral(" Server confirmed Running the Command!")
                        : QStringLiteral(" Server confirmed recept of file! file Sent Successfully."));
        } else {
            Q_EMIT progressChanged({TransferProgress::SendFailed, row.Desc, -1});
            log(command ? QStringLiteral(" Server did not confirm that Command has been successfuly ran!")
                        : QStringLiteral(" Server did not confirm recept of file! file Sent with error."));
            requeue();
        }
        finishItem(ok);
        return;
    }
    }
}

void SendingSession::sendNextChunk()
{
    const ReadyToSendRow &row = m_item.row;
    if (m_dataFile->atEnd()) {
        m_dataFile->close();
        m_dataFile.reset();
        send(wire::CloseFile);
        Q_EMIT progressChanged({TransferProgress::AwaitingAnswer, row.Desc, -1});
        log(QStringLiteral(" Sent All Data Chunks to server, waiting for final cofirmation..."));
        waitFor(Wait::Final, Confirmed | Failed, m_ctx.timing.finalWaitMs);
        return;
    }
    ++m_part;
    const QByteArray chunk = m_dataFile->read(wire::kChunkSize);
    m_state = Introduced;
    sendRaw(chunk);
    m_sent += chunk.size();
    const int percent = m_item.fileSize > 0
        ? static_cast<int>(std::lround(double(wire::kChunkSize) * m_part / double(m_item.fileSize) * 100.0))
        : 100;
    // The displays change once per percent, not once per chunk.
    if (percent != m_shownPercent) {
        m_shownPercent = percent;
        Q_EMIT statusChanged(QStringLiteral("Transfering... %1 bytes").arg(m_sent));
        TransferProgress p{TransferProgress::Sending, row.Desc, std::min(percent, 100)};
        p.bytesDone = m_sent;
        p.bytesTotal = m_item.fileSize;
        Q_EMIT progressChanged(p);
    }
    logChunk(m_part);
    waitFor(Wait::ChunkAck, Acknowledged, m_ctx.timing.transferTimeoutMs);
}

void SendingSession::requeue()
{
    if (auto r = m_ctx.store.ChangeFileOutStatus(OutStatus::ReadyToSend, m_item.row.FileID, m_item.row.CollID); !r)
        WriteLog(QStringLiteral("SendFileToServer: ") + r.error());
}

void SendingSession::finishItem(bool result)
{
    m_outgoingFileId = 0;
    m_streaming = false;
    if (m_dataFile) {
        m_dataFile->close();
        m_dataFile.reset();
    }
    // Only an archive made for the send is ours to delete; a file or
    // folder read in place is the source itself.
    if (!m_item.dataFile.isEmpty() && !m_item.plainFile && !m_item.manifest)
        QFile::remove(m_item.dataFile);
    closeItemLog();
    Q_EMIT sendFinished(result);
}

} // namespace dc
