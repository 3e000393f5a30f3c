#pragma once

#include "transfer/transfercontext.h"
#include "transfer/transferprogress.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class QTcpServer;

namespace dc {

class IncomingHandlers;
class ReceivingConnection;

// The receiving side: one listening port and a conversation of its own for
// every sender that connects (ReceivingConnection), so several branches
// deliver at once and one that stalls or leaves holds up nobody else. The
// watchdog closes connections that went quiet; caps on connections in all
// and per address turn away the excess without touching the others.
class ReceivingSession : public QObject {
    Q_OBJECT
public:
    enum State { Refused = 0, Listening = 1, Introducing = 2, Admitted = 4, ReadyToReceive = 8 };

    ReceivingSession(TransferContext &ctx, IncomingHandlers &handlers, QObject *parent = nullptr);
    ~ReceivingSession() override;

    // Starts listening on HostPort (port 0 = any free port, for tests).
    bool InitiateServer(quint16 port);
    quint16 listeningPort() const;

    // ReadyToReceive while any sender is sending an item, else the state of
    // the most recently admitted sender, else Listening. Connections that
    // were never admitted do not count, so strangers cannot hold up the
    // applying of received items.
    int ServerState() const;
    // The item of a connection that is receiving one; 0 when none.
    qint64 IncomingFileID() const;
    QString CurrentSenderID() const;
    // The last status text, for a display that starts after the session.
    const QString &statusText() const { return m_statusText; }

    // One line per open connection, for the log and for whoever asks.
    struct ConnectionReport {
        QString peerAddress;
        QString senderId; // empty until admitted
        int state = Introducing;
        qint64 fileId = 0;
        qint64 bytesReceived = 0;
        qint64 fileSize = 0;
    };
    QList<ConnectionReport> connections() const;

    // Removes received items that an earlier run registered but never
    // finished (it ended in the middle of a transfer), with their
    // temporary files. Called once when the host starts.
    void clearUnfinishedItems();
    void repairUnusableItems();
    // Items kept for their senders to continue that no sender has come
    // back for in a week: removed (row, temporary file, record). Part of
    // every watchdog tick.
    void dropExpiredKeptItems();

    // While off (the database is out of reach), senders that connect are
    // turned away at once and try again later, instead of being admitted
    // into a conversation that cannot record anything.
    void setAccepting(bool on) { m_accepting = on; }

    // The watchdog's tick; the timer calls it every watchdog interval.
    void watchdogTick();

Q_SIGNALS:
    void statusChanged(const QString &text);
    void progressChanged(const dc::TransferProgress &progress);
    void senderInfoChanged(const QString &text);
    void senderAdmitted(const QString &hostId);

private:
    void onNewConnection();
    void adopt(ReceivingConnection *connection);
    void forget(ReceivingConnection *connection);
    bool shows(const ReceivingConnection *connection);
    qint64 bytesPromisedBesides(const ReceivingConnection *connection, bool sameAddress) const;
    // Kept items beyond MaxKeptPerSender and MaxKeptItems go, oldest first.
    void boundKeptItems();
    bool isOpen(qint64 fileId) const;
    void showListening();

    TransferContext &m_ctx;
    IncomingHandlers &m_handlers;
    std::unique_ptr<QTcpServer> m_server;
    QTimer m_watchdog;
    quint16 m_port = 0;
    bool m_accepting = true;
    QList<ReceivingConnection *> m_connections; // oldest first
    const ReceivingConnection *m_shown = nullptr; // whose status the displays follow
    QString m_statusText;
};

} // namespace dc
