#pragma once

#include "transfer/admission.h"
#include "transfer/transfercontext.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <memory>

class QFile;
class QTcpServer;
class QTcpSocket;

namespace dc {

class IncomingHandlers;

// The receiving side of the conversation: one listening port, one sender at
// a time (a new connection replaces the current one), one incoming item at
// a time written to temp/FILEID<id>, and a watchdog that clears a stalled
// item. A sender must introduce itself and be admitted on its connection
// before it may announce, open or send anything.
class ReceivingSession : public QObject {
    Q_OBJECT
public:
    enum State { Refused = 0, Listening = 1, Introducing = 2, Admitted = 4, ReadyToReceive = 8 };

    ReceivingSession(TransferContext &ctx, IncomingHandlers &handlers, QObject *parent = nullptr);
    ~ReceivingSession() override;

    // Starts listening on HostPort (port 0 = any free port, for tests).
    bool InitiateServer(quint16 port);
    quint16 listeningPort() const;

    int ServerState() const { return m_state; }
    qint64 IncomingFileID() const { return m_incomingFileId; }
    QString CurrentSenderID() const { return m_currentSenderId; }
    // The last status text, for a display that starts after the session.
    const QString &statusText() const { return m_statusText; }

    // Removes received items that an earlier run registered but never
    // finished (it ended in the middle of a transfer), with their
    // temporary files. Called once when the host starts.
    void clearUnfinishedItems();

    // The watchdog's tick; the timer calls it every watchdog interval.
    void watchdogTick();

Q_SIGNALS:
    void statusChanged(const QString &text);
    void progressChanged(const QString &text, int percent); // -1 leaves the bar alone
    void senderInfoChanged(const QString &text);

private:
    void onNewConnection();
    void onReadyRead();
    void onDisconnected();
    void handleArrival(const QByteArray &bytes);
    void handleMessage(const QByteArray &tag, const QString &body, const QByteArray &whole);
    void appendData(const QByteArray &bytes);
    void openFile(const QString &body);
    void closeFile(const QString &body);
    void dropIncomingItem(const QString &progressText);
    void send(const QByteArray &tag, const QString &body = {});
    void setState(int state);
    void showListening();

    TransferContext &m_ctx;
    IncomingHandlers &m_handlers;
    std::unique_ptr<QTcpServer> m_server;
    QTcpSocket *m_socket = nullptr;
    QTimer m_watchdog;
    quint16 m_port = 0;

    int m_state = Refused;
    bool m_admitted = false; // on the current connection
    QString m_currentSenderId;
    QString m_statusText;
    qint64 m_incomingFileId = 0;
    IncomingItem m_item;
    qint64 m_bytesReceived = 0;
    qint64 m_ackedUpTo = 0;
    std::unique_ptr<QFile> m_file;
    QDateTime m_lastActivity;
};

} // namespace dc
