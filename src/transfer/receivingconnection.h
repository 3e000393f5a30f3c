#pragma once

#include "platform/backgroundsha256.h"
#include "transfer/admission.h"
#include "transfer/partialitem.h"
#include "transfer/receiveframer.h"
#include "transfer/stagedentries.h"
#include "transfer/streamframer.h"
#include "transfer/transfercontext.h"
#include "transfer/transferprogress.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QFile;
class QTcpSocket;

namespace dc {

class IncomingHandlers;

// One sender's conversation with this host: greeting, admission, the items
// it announces and the data of the one it is sending, each on this
// connection alone. An item belongs to the connection that registered it;
// when the connection ends, stalls or misbehaves, its unfinished item is
// dropped (row and temporary file) and the sender sends it again later.
class ReceivingConnection : public QObject {
    Q_OBJECT
public:
    enum State { Refused = 0, Listening = 1, Introducing = 2, Admitted = 4, ReadyToReceive = 8 };

    // `promisedElsewhere` tells how many bytes other connections (all, or
    // only those from the same peer address) are still receiving, for the
    // free-space check and the per-address cap of a new item.
    using PromisedBytes = std::function<qint64(const ReceivingConnection *, bool sameAddress)>;
    ReceivingConnection(TransferContext &ctx, IncomingHandlers &handlers, QTcpSocket *socket, QString peerAddress,
                        PromisedBytes promisedElsewhere, QObject *parent = nullptr);
    ~ReceivingConnection() override;

    // Greets the sender and gives it the admission time to introduce itself.
    void start(int admissionTimeoutMs);
    // Ends the connection; an unfinished item is dropped. `progressText`
    // is shown for a dropped item.
    // shown: the phase the displays show for an item cut off by the close
    // (incomplete, unless said otherwise).
    void close(const QString &reason, TransferProgress::Phase shown = TransferProgress::ReceivedIncomplete);
    // Ends the connection of a peer that broke the protocol: its unfinished
    // item is dropped, never kept to be continued.
    void closeForViolation(const QString &reason);
    // Closes the connection when it is broken or has been quiet for longer
    // than the transfer time-out.
    void watchdogCheck();

    int state() const { return m_state; }
    bool admitted() const { return m_admitted; }
    bool closed() const { return m_closed; }
    const QString &peerAddress() const { return m_peer; }
    const QString &senderId() const { return m_sender.hostId; }
    qint64 incomingFileId() const { return m_incomingFileId; }
    // Bytes of the current item still to come (0 when none).
    qint64 bytesOutstanding() const;
    qint64 bytesReceived() const { return m_written; }
    qint64 itemSize() const { return m_incomingFileId ? m_item.fileSize : 0; }
    const QDateTime &lastActivity() const { return m_lastActivity; }

Q_SIGNALS:
    void statusChanged(const QString &text);
    void progressChanged(const dc::TransferProgress &progress);
    void senderInfoChanged(const QString &text);
    // The connection has ended; the owner deletes it.
    void finished();
    // An unfinished item was kept for its sender to continue.
    void itemKept();
    // A known host was admitted: it is reachable again, whatever this
    // host's own attempts to reach it found.
    void senderAdmitted(const QString &hostId);

private:
    void onReadyRead();
    void switchToTls();
    void drain(bool flushPending);
    void onDisconnected();
    void dataArrived();
    qint64 idleLimitMs() const;
    void checkDataIdle();
    void handleMessage(const QByteArray &tag, const QString &body);
    void handleStray(const QByteArray &bytes);
    void introduce(const QString &body);
    void announce(const QString &body);
    void runCommand(const QString &body);
    void appendData(const QByteArray &bytes, int acks);
    void openFile(const QString &body);
    void closeFile();
    void confirmAgain();
    void dropItem(const QString &why, std::optional<TransferProgress::Phase> shown);
    void send(const QByteArray &tag, const QString &body = {});
    void logPeer(const QString &kind, const QString &line);
    // Between new hosts: frames instead of the old conversation's guessing,
    // and item data streamed with checkpoints (receivingstream.cpp).
    void acceptFastProtocol();
    void onFrames();
    void openStream(const QString &body);
    void appendStream(QByteArrayView bytes);
    void checkpoint();
    void confirmCheckpoint();
    void verifyWritten(bool sync = false);
    void finishStream(const QString &hash);
    void pauseStream(const QString &body);
    void acceptManifest(const QByteArray &bytes);
    void manifestChecked(const QByteArray &bytes, Result<EntryManifest> manifest, Result<QList<ArchiveEntry>> entries);
    // *locked: the kept item could not be looked at because another program
    // holds a lock on the database; it stays kept.
    bool continuesPartial(const wire::ItemInfo &info, IncomingItem &item, QString &answer, bool *locked);
    void keepPartial(const QString &why);
    void showReceived();

    TransferContext &m_ctx;
    IncomingHandlers &m_handlers;
    QPointer<QTcpSocket> m_socket;
    QString m_peer;
    PromisedBytes m_promisedElsewhere;
    // An announced item holds its free space only while its data flows.
    QTimer m_dataIdle;
    QElapsedTimer m_sinceData;
    wire::ReceiveFramer m_framer;
    QTimer m_admissionTimer;
    QTimer m_quiet; // the rest of a message may still be on its way

    int m_state = Introducing;
    bool m_admitted = false;
    bool m_closed = false;
    // The secure protocol: the first bytes after the greeting are either
    // the offer or the old introduction; once that is settled, the
    // connection is in TLS (m_tls) or in clear for good.
    QByteArray m_offerProbe;
    bool m_offerSettled = false;
    bool m_tls = false;
    QString m_presentedKey;
    bool m_fast = false;      // the conversation travels in frames
    wire::StreamFramer m_frames;
    bool m_streaming = false; // the current item's data is streaming in
    bool m_plainFile = false; // the data is the item's file itself, not an archive
    PartialItem m_partial;    // the current item, as a kept item would record it
    // A folder streamed entry by entry: its list as announced (checked, for
    // the next OpenStream only), the sender's digest of each file, and the
    // files as they arrive.
    std::optional<EntryManifest> m_manifest;
    QList<ArchiveEntry> m_manifestEntries;
    QByteArray m_manifestBytes;
    // A list of tens of thousands of entries takes a while to check: that
    // runs on a worker thread, and this connection's frames wait for it
    // (in the socket, so TCP holds the sender back) while the event loop
    // serves the others.
    bool m_checkingManifest = false;
    QStringList m_senderEntryDigests;
    std::unique_ptr<StagedEntries> m_staged;
    qint64 m_checkpointed = 0;
    QElapsedTimer m_streamClock; // rate and time left
    qint64 m_streamStart = 0;
    // The data as it is on the disk, read back behind the checkpoints on a
    // worker thread (made on the first streamed item).
    std::unique_ptr<BackgroundSha256> m_verify;
    qint64 m_verifiedTo = 0;
    AdmittedSender m_sender;
    qint64 m_incomingFileId = 0;
    IncomingItem m_item;
    std::unique_ptr<QFile> m_file;
    qint64 m_written = 0;   // bytes in the temporary file
    int m_shownPercent = -1; // what the displays last showed
    qint64 m_strayBytes = 0; // bytes that were neither a message nor item data
    QDateTime m_lastActivity;
};

} // namespace dc
