#include "transfer/receivingsession.h"

#include "db/store.h"
#include "platform/activitylog.h"
#include "transfer/incominghandlers.h"
#include "transfer/itemremoval.h"
#include "transfer/wirecodec.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>

namespace dc {

ReceivingSession::ReceivingSession(TransferContext &ctx, IncomingHandlers &handlers, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_handlers(handlers)
{
    m_watchdog.setInterval(m_ctx.timing.watchdogIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &ReceivingSession::watchdogTick);
    connect(this, &ReceivingSession::statusChanged, this, [this](const QString &text) { m_statusText = text; });
}

ReceivingSession::~ReceivingSession()
{
    if (m_file)
        m_file->close();
}

void ReceivingSession::clearUnfinishedItems()
{
    auto ids = m_ctx.store.unsettledFileIn();
    if (!ids) {
        WriteLog(QStringLiteral("InitiateServer: ") + ids.error(), true);
        return;
    }
    for (qint64 id : *ids) {
        if (id == m_incomingFileId)
            continue;
        WriteLog(QStringLiteral("InitiateServer: the unfinished item %1 of an earlier run is removed").arg(id), true);
        DeleteFileIn(m_ctx, id);
        QFile::remove(temporaryFilePath(m_ctx, id));
    }
}

bool ReceivingSession::InitiateServer(quint16 port)
{
    m_port = port;
    if (!m_server || !m_server->isListening()) {
        m_server = std::make_unique<QTcpServer>();
        connect(m_server.get(), &QTcpServer::newConnection, this, &ReceivingSession::onNewConnection);
        if (!m_server->listen(QHostAddress::Any, port)) {
            WriteLog(QStringLiteral("Error Initiating Server: ") + m_server->errorString());
            return false;
        }
    }
    setState(Listening);
    showListening();
    m_watchdog.start();
    return true;
}

quint16 ReceivingSession::listeningPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

void ReceivingSession::showListening()
{
    Q_EMIT statusChanged(QStringLiteral("Listening.... (Not Connected)"));
    Q_EMIT progressChanged(QStringLiteral("در حال انتظار..."), 0);
}

void ReceivingSession::setState(int state)
{
    m_state = state;
}

void ReceivingSession::send(const QByteArray &tag, const QString &body)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        WriteLog(QStringLiteral("SendDataToClient:\r\nthe sender is no longer connected"));
        return;
    }
    m_socket->write(wire::buildMessage(tag, wire::encodeText(body, m_ctx.codePage)));
    m_socket->flush(); // lock-step: the peer waits for exactly this
}

void ReceivingSession::onNewConnection()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket *incoming = m_server->nextPendingConnection();
        m_lastActivity = m_ctx.clock.now();
        m_watchdog.start();
        // A new request always replaces the current connection.
        if (m_socket) {
            m_socket->disconnect(this);
            m_socket->abort();
            m_socket->deleteLater();
        }
        m_socket = incoming;
        m_admitted = false;
        connect(m_socket, &QTcpSocket::readyRead, this, &ReceivingSession::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, &ReceivingSession::onDisconnected);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket && m_socket->error() != QAbstractSocket::RemoteHostClosedError)
                WriteLog(QStringLiteral("tcpServer_Error : Description = ") + m_socket->errorString());
        });
        send(wire::Greeting, m_ctx.settings.HostID);
        setState(Introducing);
        Q_EMIT statusChanged(QStringLiteral("Listening... Inroducing."));
    }
}

void ReceivingSession::onDisconnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (socket != m_socket)
        return;
    m_socket->deleteLater();
    m_socket = nullptr;
    m_admitted = false;
    // An item in progress stays open until the watchdog clears it.
    setState(Listening);
    showListening();
}

void ReceivingSession::onReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (socket != m_socket)
        return;
    handleArrival(m_socket->readAll());
}

void ReceivingSession::handleArrival(const QByteArray &bytes)
{
    m_lastActivity = m_ctx.clock.now();
    QByteArray rest = bytes;
    // While an item's file is open and fewer bytes than announced have
    // arrived, whatever arrives is file data, however TCP cut or joined it.
    if (m_admitted && m_file && m_incomingFileId && m_bytesReceived < m_item.fileSize) {
        const qint64 take = std::min<qint64>(rest.size(), m_item.fileSize - m_bytesReceived);
        appendData(rest.left(take));
        rest = rest.mid(take);
        if (rest.isEmpty())
            return;
    }
    const wire::Message message = wire::splitMessage(rest);
    if (wire::isKnownTag(message.tag)) {
        if (rest.size() > wire::kMaxMessageBytes) {
            WriteLog(QStringLiteral("tcpServer_DataArrival: \r\na message of %1 bytes is longer than any the "
                                    "protocol has; it is ignored")
                         .arg(rest.size()));
            return;
        }
        handleMessage(message.tag, wire::decodeText(message.body, m_ctx.codePage), rest);
        return;
    }
    // Anything else is file data, taken only while an item is open.
    if (!m_incomingFileId || !m_admitted)
        return;
    appendData(rest);
}

void ReceivingSession::handleMessage(const QByteArray &tag, const QString &body, const QByteArray &whole)
{
    if (tag == wire::Introduction) {
        Q_EMIT progressChanged(QStringLiteral("درخواست ارتباط ..."), -1);
        // IPv4 peers reach the dual-stack listener as "::ffff:a.b.c.d".
        QString peer;
        if (m_socket) {
            bool v4 = false;
            const quint32 address = m_socket->peerAddress().toIPv4Address(&v4);
            peer = v4 ? QHostAddress(address).toString() : m_socket->peerAddress().toString();
        }
        Q_EMIT senderInfoChanged(QStringLiteral("LII: %1-CIP=%2 T:%3")
                                     .arg(body, peer, formatGeneralDate(m_ctx.clock.now())));
        if (RegisterHost(m_ctx, body, peer, m_currentSenderId)) {
            m_admitted = true;
            send(wire::Admitted);
            setState(Admitted);
            Q_EMIT statusChanged(QStringLiteral("Listening... Connected."));
        } else {
            m_admitted = false;
            send(wire::Refused);
            setState(Refused);
            Q_EMIT statusChanged(QStringLiteral("Listening... Disconnected."));
        }
        return;
    }
    if (!m_admitted) {
        // Only an admitted sender may announce, open or send anything.
        WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n%1 from a sender that has not been admitted on this "
                                "connection; it is ignored")
                     .arg(QString::fromLatin1(tag)));
        return;
    }
    if (tag == wire::Command) {
        const auto outcome = m_handlers.RunCommand(body, m_currentSenderId);
        send(outcome.success ? wire::CommandRan : wire::CommandFailed, outcome.answer);
        m_incomingFileId = 0;
        setState(Listening);
        Q_EMIT statusChanged(QStringLiteral("Listening... (Connected)"));
    } else if (tag == wire::WantToSend) {
        IncomingItem item;
        const QString answer = GetReadyToReceiveFileFromClient(m_ctx, body, m_currentSenderId, item);
        if (!answer.isEmpty()) {
            m_item = item;
            m_incomingFileId = item.fileId;
        }
        Q_EMIT progressChanged(QStringLiteral("آماده سازي براي دريافت ") + m_item.desc, -1);
        if (!answer.isEmpty()) {
            send(wire::ReadyToReceive, answer);
            setState(ReadyToReceive);
        } else {
            send(wire::NotReady);
            setState(Admitted);
        }
    } else if (tag == wire::OpenFile) {
        openFile(body);
    } else if (tag == wire::CloseFile) {
        closeFile(body);
    } else if (m_incomingFileId) {
        // A tag that has no business on this side: like any other text,
        // it is data of the open item.
        appendData(whole);
    }
}

void ReceivingSession::openFile(const QString &body)
{
    Q_EMIT progressChanged(QStringLiteral("شروع دريافت اطلاعات ") + m_item.desc, -1);
    m_bytesReceived = 0;
    m_ackedUpTo = 0;
    const auto requested = wire::parseWholeNumber(body);
    if (!requested || *requested != m_incomingFileId || m_incomingFileId == 0) {
        send(wire::FileOpenError, QString::number(m_incomingFileId));
        m_incomingFileId = 0;
        return;
    }
    if (m_file)
        m_file->close();
    // The name is built from the registered number, never from the text.
    const QString path = temporaryFilePath(m_ctx, m_incomingFileId);
    m_file = std::make_unique<QFile>(path);
    if (m_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        send(wire::FileOpened, QString::number(m_incomingFileId));
        Q_EMIT statusChanged(QStringLiteral("File opened.... ") + body);
    } else {
        m_file.reset();
        send(wire::FileOpenError, QString::number(m_incomingFileId));
        Q_EMIT statusChanged(QStringLiteral("File open error : ") + path);
        m_incomingFileId = 0;
    }
}

void ReceivingSession::appendData(const QByteArray &bytes)
{
    if (!m_file) {
        WriteLog(QStringLiteral("tcpServer_DataArrival: \r\ndata arrived before the file was opened; it is ignored"));
        return;
    }
    // Bytes past the announced size make the check fail anyway; a peer
    // must not be able to fill the disk with them.
    QByteArray data = bytes;
    const qint64 limit = m_item.fileSize + wire::kChunkSize;
    if (m_bytesReceived + data.size() > limit)
        data.truncate(std::max<qint64>(0, limit - m_bytesReceived));
    if (m_file->write(data) != data.size())
        WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n") + m_file->errorString());
    m_bytesReceived += bytes.size();

    // One acknowledgement per chunk the sender sent, and one for the rest.
    const qint64 complete = m_bytesReceived >= m_item.fileSize
        ? m_bytesReceived
        : (m_bytesReceived / wire::kChunkSize) * wire::kChunkSize;
    if (complete > m_ackedUpTo) {
        m_ackedUpTo = complete;
        send(wire::DataReceived);
    }
    Q_EMIT statusChanged(QStringLiteral("Recieving Data... %1 bytes").arg(m_bytesReceived));
    const int percent = m_item.fileSize > 0
        ? static_cast<int>(std::lround(static_cast<double>(m_bytesReceived) / static_cast<double>(m_item.fileSize) * 100.0))
        : 100;
    Q_EMIT progressChanged(QStringLiteral("در حال دريافت ") + m_item.desc, std::min(percent, 100));
}

void ReceivingSession::closeFile(const QString &)
{
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    Q_EMIT progressChanged(QStringLiteral("پايان دريافت اطلاعات، چک کردن اطلاعات.."), -1);
    QString answer;
    const qint64 fileId = m_incomingFileId;
    const bool intact = fileId != 0 && CheckReceivedFile(m_ctx, m_handlers, fileId, answer);
    if (intact) {
        Q_EMIT progressChanged(QStringLiteral("اطلاعات صحيح دريافت گرديد!"), -1);
        send(wire::FileReceived, answer);
        if (Status s = m_ctx.store.MakeFileInUsable(fileId); !s)
            WriteLog(QStringLiteral("tcpServer_DataArrival: \r\n") + s.error());
        m_handlers.receivedItemReady();
    } else {
        send(wire::FileReceiveError, answer);
        if (fileId != 0) {
            DeleteFileIn(m_ctx, fileId);
            QFile::remove(temporaryFilePath(m_ctx, fileId));
        }
        Q_EMIT progressChanged(QStringLiteral("اطلاعات ناقص دريافت شد!"), -1);
    }
    m_incomingFileId = 0;
    Q_EMIT statusChanged(QStringLiteral("File Transfer complete..."));
    QTimer::singleShot(m_ctx.timing.closePauseMs, this, [this] {
        Q_EMIT statusChanged(QStringLiteral("Listening... (Connected)"));
    });
}

void ReceivingSession::dropIncomingItem(const QString &progressText)
{
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    Q_EMIT progressChanged(progressText, -1);
    DeleteFileIn(m_ctx, m_incomingFileId);
    QFile::remove(temporaryFilePath(m_ctx, m_incomingFileId));
    m_incomingFileId = 0;
    Q_EMIT statusChanged(QStringLiteral("File Transfer finished..."));
}

void ReceivingSession::watchdogTick()
{
    const bool socketFailed = m_socket && m_socket->error() != QAbstractSocket::UnknownSocketError
        && m_socket->error() != QAbstractSocket::RemoteHostClosedError;
    const bool quiet = m_lastActivity.isValid()
        && m_lastActivity.secsTo(m_ctx.clock.now()) * 1000 > m_ctx.timing.transferTimeoutMs;
    // Before the first connection there is nothing to clear.
    if (!(socketFailed || quiet))
        return;
    if (!m_socket && m_incomingFileId == 0 && m_server && m_server->isListening())
        return; // idle and listening: nothing stalled
    m_watchdog.stop();
    if (m_incomingFileId > 0)
        dropIncomingItem(QStringLiteral("پايان اجباري دريافت اطلاعات   ......   اطلاعات ناقص دريافت شد!"));
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_admitted = false;
    InitiateServer(m_port);
    m_watchdog.start();
}

} // namespace dc
