#pragma once

#include "db/rows.h"
#include "platform/sha256.h"
#include "transfer/entrymanifest.h"
#include "transfer/receiveframer.h"
#include "transfer/streamframer.h"
#include "transfer/transfercontext.h"
#include "transfer/transferprogress.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QIODevice;
class QTcpSocket;

namespace dc {

// What the sending session carries: one waiting row and, for anything but a
// command, the data file (the item's archive) whose length is announced.
struct OutgoingItem {
    ReadyToSendRow row;
    QString dataFile;
    qint64 fileSize = 0;
    // dataFile is the item's own file, streamed as it is (a new host that
    // streams; a file that would not shrink in an archive anyway): it is
    // read in place and never deleted.
    bool plainFile = false;
    bool compress = false; // its blocks are compressed (it shrinks)
    QDateTime modified; // of the plain file when the send began
    // A folder streamed entry by entry: dataFile is the folder, read in
    // place, never deleted.
    std::optional<EntryManifest> manifest;
    // Stored content streamed from memory (dataFile is empty): a plain
    // file, or an archive the accounting program made itself.
    std::optional<QByteArray> content;
};

// The sending side of the conversation, as a state machine with one timeout
// timer: every wait ends when the awaited state is reached or the timer
// fires. ConnectToServer, then SendFileToServer for one item, then
// DisconnectFromServer; each of the first two reports through a signal.
class SendingSession : public QObject {
    Q_OBJECT
public:
    // ClientState values; waits test them against a mask.
    enum State { NotConnected = 0, Admitted = 1, Introduced = 2, Registered = 4, Acknowledged = 8,
                 Confirmed = 16, Failed = 32, Connecting = 64 };

    explicit SendingSession(TransferContext &ctx, QObject *parent = nullptr);
    ~SendingSession() override;

    void ConnectToServer(const QString &serverIp, int serverPort, const QString &serverId, const QString &serverName);
    void SendFileToServer(const OutgoingItem &item);
    void DisconnectFromServer();

    int ClientState() const { return m_state; }
    // Why the receiver refused the last item (empty when it did not
    // refuse it: sent, unreachable, silent).
    const QString &lastRefusal() const { return m_refusal; }
    // The receiver turned the item away only because another program held
    // a lock on its database: no refusal of the item.
    bool receiverLocked() const { return m_receiverLocked; }
    // The receiver (a new host) had no room for the item now.
    bool receiverNoRoom() const { return m_receiverNoRoom; }
    bool isBusy() const { return m_wait != Wait::None; }
    // Whether the current connection runs inside TLS.
    bool isSecure() const { return m_secure; }
    // Whether the connection streams items (a new host inside TLS).
    bool isStreaming() const { return m_fast; }
    // Whether another item can follow on this connection now.
    bool canSendAnother() const;
    // The last item was set aside for a more urgent one (not a failure).
    bool wasPaused() const { return m_paused; }
    // Sets the streaming item aside now, as for an urgent item of its own
    // receiver; false when no item's data is being streamed.
    bool pauseForUrgentNow();
    // Asked while an item streams: is something more urgent waiting for
    // the same receiver? (The item sender's scheduler answers.)
    std::function<bool(const ReadyToSendRow &current)> urgentWaiting;
    QString itemLogPath(const QString &fileName) const;

Q_SIGNALS:
    void connectFinished(bool connected);
    void sendFinished(bool sent);
    void statusChanged(const QString &text);
    // Where the item stands; the windows put it into words.
    void progressChanged(const dc::TransferProgress &progress);
    void receiverInfoChanged(const QString &text);

private:
    void afterGreeting();
    void introduceInClear();
    void introduce();
    void switchToTls();
    enum class Wait { None, Greeting, Admission, Registration, Opened, ChunkAck, Final, Streaming };

    void waitFor(Wait wait, int mask, int timeoutMs);
    void checkWait();
    void onTimeout();
    void onReadyRead();
    void drain(bool flushPending);
    void onDisconnected();
    void endWaitNow();
    void handleArrival(const QByteArray &tag, const QString &body);
    void send(const QByteArray &tag, const QString &body = {});
    void sendRaw(const QByteArray &bytes);
    void afterWait(Wait wait, bool reached);
    void sendNextChunk();
    void finishItem(bool result);
    void requeue();
    void log(const QString &text);
    void logChunk(qint64 part);
    const QByteArray &logStamp();
    qint64 UpdateFileToSendInfo(const QString &answer);
    qint64 UpdateSentFileInfo(const QString &data, bool sentSuccessfully);
    void refuseHost(const QString &what);
    void dropSocket();
    void openItemLog(const QString &path);
    void closeItemLog();
    // Between new hosts (sendingstream.cpp).
    void offerFastProtocol();
    void onFrames();
    void startStream(qint64 offset);
    void pumpStream();
    void pauseForUrgent();
    QString dataToken();

    TransferContext &m_ctx;
    std::unique_ptr<QTcpSocket> m_socket;
    wire::ReceiveFramer m_framer;
    QTimer m_timer;
    QDeadlineTimer m_deadline; // when the current wait ends
    QTimer m_quiet; // the rest of an answer may still be on its way
    // The secure protocol: after the greeting the offer waits this long for
    // the acceptance, then the old conversation goes on in clear.
    QTimer m_offerTimer;
    QByteArray m_acceptProbe;
    bool m_offerPending = false;
    bool m_offerMade = false;   // this connection offered the secure protocol
    bool m_secure = false;
    bool m_fast = false;        // frames, and items streamed
    bool m_fastAsked = false;
    QTimer m_fastTimer;         // the answer to the streaming protocol's offer
    wire::StreamFramer m_frames;
    bool m_streaming = false;   // the item's data is being written out
    bool m_pumping = false;
    bool m_paused = false;
    qint64 m_streamFrom = 0;    // where the receiver wants the data to continue
    qint64 m_confirmedBytes = 0; // the receiver's last checkpoint
    Sha256 m_hash; // of the data sent
    QElapsedTimer m_streamClock; // rate and time left
    qint64 m_streamStart = 0;
    QElapsedTimer m_urgentCheck;
    int m_state = NotConnected;
    Wait m_wait = Wait::None;
    int m_mask = 0;

    QString m_serverId, m_serverName, m_serverIp;
    int m_serverPort = 0;
    QString m_receiverInfo;
    QString m_refusal;
    bool m_receiverLocked = false;
    bool m_receiverNoRoom = false;

    OutgoingItem m_item;
    qint64 m_outgoingFileId = 0;
    std::unique_ptr<QIODevice> m_dataFile;
    int m_part = 0;
    qint64 m_sent = 0;
    int m_shownPercent = -1; // what the displays last showed
    std::unique_ptr<QFile> m_itemLogFile;
    // The item log gets a line per chunk: the time on it is read at most
    // every 100 ms, and what is buffered reaches the disk every second.
    QByteArray m_logStamp; // the time and a tab, as the log's bytes
    QElapsedTimer m_logStampAge;
    QTimer m_logFlush;
};

} // namespace dc
