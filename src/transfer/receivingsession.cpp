/*
 * Listens on one TCP port and gives each accepted socket to a ReceivingConnection owned in
 * m_connections, after turning away sockets that arrive while not accepting or over the total or
 * per-address caps. Each connection's status, progress and sender text is re-emitted only for the
 * connection the displays follow (m_shown), and a connection that finishes is removed and deleted
 * later. A periodic watchdog checks every connection, drops kept items that expired or exceed the
 * per-sender and total bounds, and restarts the listener on the saved port if it stopped. At
 * startup, clearUnfinishedItems removes items left unfinished by an earlier run, then repairs
 * items that were placed but not made usable.
 */
#include "transfer/receivingsession.h"
#include "transfer/partialitem.h"
#include "platform/childpath.h"

#include "db/store.h"
#include "platform/activitylog.h"
#include "transfer/admission.h"
#include "transfer/itemremoval.h"
#include "transfer/placementrecord.h"
#include "transfer/receivingconnection.h"
#include "transfer/securetcpserver.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace dc {

namespace {

// IPv4 peers reach the dual-stack listener as "::ffff:a.b.c.d".
QString addressText(const QHostAddress &address)
{
    bool v4 = false;
    const quint32 ip = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : address.toString();
}

} // namespace

ReceivingSession::ReceivingSession(TransferContext &ctx, IncomingHandlers &handlers, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_handlers(handlers)
{
    // The timer is only set up here; InitiateServer starts it.
    m_watchdog.setInterval(m_ctx.timing.watchdogIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &ReceivingSession::watchdogTick);
    connect(this, &ReceivingSession::statusChanged, this, [this](const QString &text) { m_statusText = text; });
}

ReceivingSession::~ReceivingSession()
{
    // Connections drop their unfinished items as they go.
    const auto connections = m_connections;
    // The loop runs over a copy, and each connection is disconnected before deletion, so nothing
    // it emits while being destroyed reaches forget or the display forwarders.
    for (ReceivingConnection *c : connections) {
        c->disconnect(this);
        delete c;
    }
}

void ReceivingSession::clearUnfinishedItems()
{
    auto ids = m_ctx.store.unsettledFileIn();
    // On a store error nothing is removed, and repairUnusableItems is skipped as well.
    if (!ids) {
        WriteLog(QStringLiteral("InitiateServer: ") + ids.error(), true);
        return;
    }
    for (qint64 id : *ids) {
        // An item still owned by a live connection is left alone.
        bool open = false;
        for (const ReceivingConnection *c : m_connections)
            open = open || c->incomingFileId() == id;
        if (open)
            continue;
        // A streamed item its sender will continue stays, for a while.
        if (!PartialItem::expired(m_ctx, id))
            continue;
        WriteLog(QStringLiteral("InitiateServer: the unfinished item %1 of an earlier run is removed").arg(id), true);
        // A run that ended while placing it leaves its staging folder.
        if (auto row = m_ctx.store.FileIn(id); row && row->has_value() && !(*row)->LocalPath.isEmpty()) {
            const QString local = (*row)->LocalPath;
            for (const QString &folder : {local, childPath(local, (*row)->FileName)})
                if (m_ctx.roots.contains(folder))
                    QDir(PlacementRecord::stagingFolder(folder, id)).removeRecursively();
        }
        // Only after the staging folder is gone is the item itself dropped.
        dropKeptItem(m_ctx, id);
    }
    repairUnusableItems();
}

void ReceivingSession::repairUnusableItems()
{
    // Placed and recorded, answered as received, but a stop came before it
    // was made usable: the accounting program would never see it.
    auto ids = m_ctx.store.receivedNotUsable();
    if (!ids) {
        WriteLog(QStringLiteral("InitiateServer: ") + ids.error(), true);
        return;
    }
    for (qint64 id : *ids) {
        auto record = PlacementRecord::load(PlacementRecord::pathFor(m_ctx.home, id));
        // Without a placement record the item is not made usable, so it stays listed as received
        // but not usable.
        if (!record || !record->has_value())
            continue; // placed by a version that kept no record: left as it is
        // A failure is logged and the next id is still tried.
        if (Status s = m_ctx.store.MakeFileInUsable(id); !s) {
            WriteLog(QStringLiteral("InitiateServer: ") + s.error(), true);
            continue;
        }
        WriteLog(QStringLiteral("InitiateServer: the received item %1 was placed but not made usable before the host "
                                "stopped; it is usable now")
                     .arg(id),
                 true);
    }
}

bool ReceivingSession::InitiateServer(quint16 port)
{
    // Kept so watchdogTick can call InitiateServer again with the same port.
    m_port = port;
    // A new server is built only when there is none or it stopped listening; a call while
    // listening just shows the listening state again and restarts the watchdog.
    if (!m_server || !m_server->isListening()) {
        m_server = std::make_unique<SecureTcpServer>();
        // Connections are accepted at once, so old senders get their
        // greeting in time; the caps are applied to each as it comes.
        m_server->setMaxPendingConnections(1000);
        // Hundreds of branches may call within the same second: a full
        // queue of new connections in the kernel drops their first packet,
        // and each such caller waits a second or more before it tries again.
        m_server->setListenBacklogSize(1024);
        connect(m_server.get(), &QTcpServer::newConnection, this, &ReceivingSession::onNewConnection);
        // On failure the watchdog is not started here and false is returned.
        if (!m_server->listen(QHostAddress::Any, port)) {
            WriteLog(QStringLiteral("Error Initiating Server: ") + m_server->errorString());
            return false;
        }
    }
    showListening();
    m_watchdog.start();
    return true;
}

quint16 ReceivingSession::listeningPort() const
{
    // 0 when no server has been made yet.
    return m_server ? m_server->serverPort() : 0;
}

void ReceivingSession::showListening()
{
    Q_EMIT statusChanged(QStringLiteral("Listening.... (Not Connected)"));
    Q_EMIT progressChanged({TransferProgress::Waiting, {}, 0});
}

// Any connection with an open item wins outright; otherwise the last admitted connection in list
// order gives the state, and with none the answer is Listening.
int ReceivingSession::ServerState() const
{
    const ReceivingConnection *latest = nullptr;
    for (const ReceivingConnection *c : m_connections) {
        if (c->incomingFileId())
            return ReadyToReceive;
        if (c->admitted())
            latest = c;
    }
    return latest ? latest->state() : Listening;
}

qint64 ReceivingSession::IncomingFileID() const
{
    // With several open items, only the first connection's id in list order is reported.
    for (const ReceivingConnection *c : m_connections)
        if (c->incomingFileId())
            return c->incomingFileId();
    return 0;
}

QString ReceivingSession::CurrentSenderID() const
{
    // Searching from the back yields the most recently added admitted sender.
    for (auto it = m_connections.crbegin(); it != m_connections.crend(); ++it)
        if ((*it)->admitted())
            return (*it)->senderId();
    return {};
}

QList<ReceivingSession::ConnectionReport> ReceivingSession::connections() const
{
    QList<ConnectionReport> reports;
    for (const ReceivingConnection *c : m_connections)
        reports.append({c->peerAddress(), c->senderId(), c->state(), c->incomingFileId(), c->bytesReceived(),
                        c->itemSize()});
    return reports;
}

qint64 ReceivingSession::bytesPromisedBesides(const ReceivingConnection *connection, bool sameAddress) const
{
    qint64 total = 0;
    for (const ReceivingConnection *c : m_connections)
        if (c != connection && (!sameAddress || c->peerAddress() == connection->peerAddress()))
            total += c->bytesOutstanding();
    return total;
}

void ReceivingSession::onNewConnection()
{
    const ReceiveLimits &limits = m_ctx.settings.limits;
    // All queued sockets are handled in one call, since one signal may stand for several.
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        const QString peer = addressText(socket->peerAddress());
        // Counts only connections already adopted; with MaxConnectionsPerAddress 4 and four open
        // from the peer, the fifth is refused.
        qsizetype fromPeer = 0;
        for (const ReceivingConnection *c : m_connections)
            fromPeer += c->peerAddress() == peer ? 1 : 0;
        QString refusal;
        // Checked in order: not accepting, total cap, per-address cap; the first that applies is
        // logged.
        if (!m_accepting)
            refusal = QStringLiteral("the database is out of reach; nothing could be received");
        else if (m_connections.size() >= limits.MaxConnections)
            refusal = QStringLiteral("%1 connections are open, as many as MaxConnections allows").arg(m_connections.size());
        else if (fromPeer >= limits.MaxConnectionsPerAddress)
            refusal = QStringLiteral("%1 connections from %2 are open, as many as MaxConnectionsPerAddress allows")
                          .arg(fromPeer)
                          .arg(peer);
        if (!refusal.isEmpty()) {
            // Turned away before the greeting; the sender tries again later.
            m_ctx.peerLog.write(m_ctx.clock.now(), peer, QStringLiteral("tcpServer_ConnectionRequest"),
                                QStringLiteral("tcpServer_ConnectionRequest:\r\nthe connection from %1 is refused: %2")
                                    .arg(peer, refusal));
            // abort resets the socket at once without a greeting; deleteLater frees it, as nothing
            // adopts it.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The connection is parented to the session and asks it for the bytes other connections
        // are still owed.
        adopt(new ReceivingConnection(
            m_ctx, m_handlers, socket, peer,
            [this](const ReceivingConnection *c, bool sameAddress) { return bytesPromisedBesides(c, sameAddress); },
            this));
    }
}

void ReceivingSession::adopt(ReceivingConnection *connection)
{
    m_connections.append(connection);
    connect(connection, &ReceivingConnection::statusChanged, this, [this, connection](const QString &text) {
        if (shows(connection))
            Q_EMIT statusChanged(text);
    });
    connect(connection, &ReceivingConnection::progressChanged, this, [this, connection](const TransferProgress &progress) {
        if (shows(connection))
            Q_EMIT progressChanged(progress);
    });
    connect(connection, &ReceivingConnection::senderInfoChanged, this, [this, connection](const QString &text) {
        if (shows(connection))
            Q_EMIT senderInfoChanged(text);
    });
    connect(connection, &ReceivingConnection::finished, this, [this, connection] { forget(connection); });
    // Bounds on kept items are enforced as soon as a connection keeps one, not only at the next
    // watchdog tick.
    connect(connection, &ReceivingConnection::itemKept, this, &ReceivingSession::boundKeptItems);
    connect(connection, &ReceivingConnection::senderAdmitted, this, &ReceivingSession::senderAdmitted);
    // The setting is clamped to 1..3600 seconds before conversion to ms, so 0 gives 1000 ms and
    // 7200 gives 3,600,000 ms, within int range.
    connection->start(static_cast<int>(std::clamp<qint64>(m_ctx.settings.limits.AdmissionTimeoutSecond, 1, 3600) * 1000));
}

// Has a side effect: any admitted connection that emits becomes m_shown, so the most recently
// active sender takes the displays.
bool ReceivingSession::shows(const ReceivingConnection *connection)
{
    // The displays follow the sender that is active most recently; a
    // stranger that has not been admitted shows only while no sender is.
    if (connection->admitted()) {
        m_shown = connection;
        return true;
    }
    // An unadmitted connection shows only when no connection is shown and none is admitted.
    if (m_shown)
        return false;
    for (const ReceivingConnection *c : m_connections)
        if (c->admitted())
            return false;
    return true;
}

void ReceivingSession::forget(ReceivingConnection *connection)
{
    m_connections.removeOne(connection);
    // deleteLater, because forget runs inside the connection's own finished signal and deleting it
    // at once would destroy the emitter during emission.
    connection->deleteLater();
    const bool wasShown = m_shown == connection;
    if (wasShown)
        m_shown = nullptr;
    // The newest remaining admitted connection takes over the displays; with none, the listening
    // state is shown again.
    if (wasShown || m_connections.isEmpty()) {
        for (auto it = m_connections.crbegin(); it != m_connections.crend() && !m_shown; ++it)
            if ((*it)->admitted())
                m_shown = *it;
        if (!m_shown)
            showListening();
    }
}

void ReceivingSession::dropExpiredKeptItems()
{
    for (qint64 id : PartialItem::keptIds(m_ctx)) {
        bool open = false;
        for (const ReceivingConnection *c : m_connections)
            open = open || c->incomingFileId() == id;
        // Items owned by a live connection, or not yet past their keep time, stay.
        if (open || !PartialItem::expired(m_ctx, id))
            continue;
        WriteLog(QStringLiteral("watchdog: item %1 was kept for its sender to continue, which it has not done for %2 "
                                "days; it is removed")
                     .arg(id)
                     .arg(PartialItem::kKeepSeconds / 86400),
                 true);
        dropKeptItem(m_ctx, id);
    }
    // After expiry, the count bounds are applied to what remains.
    boundKeptItems();
}

bool ReceivingSession::isOpen(qint64 fileId) const
{
    return std::any_of(m_connections.cbegin(), m_connections.cend(),
                       [fileId](const ReceivingConnection *c) { return c->incomingFileId() == fileId; });
}

void ReceivingSession::boundKeptItems()
{
    const ReceiveLimits &limits = m_ctx.settings.limits;
    QList<PartialItem> kept;
    for (qint64 id : PartialItem::keptIds(m_ctx))
        if (auto item = PartialItem::load(m_ctx, id); item && !isOpen(id))
            kept.append(*item);
    // Newest first: what is over a bound is the oldest.
    std::sort(kept.begin(), kept.end(), [](const PartialItem &a, const PartialItem &b) {
        // keptAt descending, ties by higher fileId first, so the oldest come last and are the ones
        // over a bound.
        return a.keptAt != b.keptAt ? a.keptAt > b.keptAt : a.fileId > b.fileId;
    });
    QHash<QString, qint64> perSender;
    qint64 total = 0;
    for (const PartialItem &item : kept) {
        // Example with MaxKeptPerSender 2 and MaxKeptItems 3: X1, X2 kept; X3 is a third of X and
        // dropped; Y1 then makes total 3 and is kept.
        const qint64 ofSender = ++perSender[item.senderId];
        ++total;
        if (ofSender <= limits.MaxKeptPerSender && total <= limits.MaxKeptItems)
            continue;
        // A dropped item no longer counts toward the total; its sender's count stays raised, which
        // only affects that sender's older items.
        --total;
        WriteLog(QStringLiteral("watchdog: the kept item %1 of %2 is removed: more than %3 items of one sender or %4 "
                                "in all are kept (MaxKeptPerSender, MaxKeptItems), and it is the oldest")
                     .arg(item.fileId)
                     .arg(item.senderId)
                     .arg(limits.MaxKeptPerSender)
                     .arg(limits.MaxKeptItems),
                 true);
        dropKeptItem(m_ctx, item.fileId);
    }
}

void ReceivingSession::watchdogTick()
{
    // A copy, since a closing connection may reach forget and change m_connections during the
    // loop; deleteLater keeps the pointers valid for this tick.
    const auto connections = m_connections;
    for (ReceivingConnection *c : connections)
        c->watchdogCheck();
    dropExpiredKeptItems();
    // A listener that stopped or never started is retried with the saved port on every tick.
    if (!m_server || !m_server->isListening())
        InitiateServer(m_port);
}

} // namespace dc
