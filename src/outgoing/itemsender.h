#pragma once

#include "db/rows.h"
#include "transfer/transfercontext.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

namespace dc {

struct OutgoingItem;

class SendingSession;

// What one sending attempt came to.
struct TransferOutcome {
    // DatabaseLocked: another program held a lock on this host's database,
    // so the item was not tried; it waits as it was for the next tick.
    // LocalFailure: this host could not prepare the item (a full disk, an
    // error reading or writing); it waits, deferred, and is no refusal.
    enum Kind { NothingWaiting, NotConnected, Sent, SendFailed, FileNotFound, Error, DatabaseLocked, LocalFailure };
    Kind kind = NothingWaiting;
    qint64 fileId = 0;
    QString receiverId;
    QString detail;
    // Not sent because it stepped aside for a more urgent item; it goes on
    // where it stopped, before its receiver's later items.
    bool paused = false;
    QString describe() const;
};

// Sends one waiting item: connects to its receiver, prepares its archive
// (nothing for a command), hands it to the sending session and settles the
// row when something fails. The scheduler decides which row comes next.
class ItemSender : public QObject {
    Q_OBJECT
public:
    ItemSender(TransferContext &ctx, SendingSession &session, QObject *parent = nullptr);

    bool isBusy() const { return m_busy; }

    // How much one start sends. While the connection streams (a new
    // host), the items waiting for the same receiver may follow on it one
    // after another, in the waiting list's order, and an urgent one then
    // overtakes a long item; with old hosts it is always one item.
    enum class Follow { OneItem, WhileItemsWait };
    // Starts on `current` (none: nothing waits); reports through finished().
    void StartTransferFiles(const std::optional<ReadyToSendRow> &current, Follow follow = Follow::OneItem);

    // The item under way (valid while busy).
    const ReadyToSendRow &currentRow() const { return m_row; }
    // Whether a connection that streams ends after its item when an urgent
    // item waits for another receiver (the only sender of a host), or keeps
    // its receiver and leaves the urgent item to another sender.
    void setLeavesForUrgentItems(bool on) { m_leavesForUrgent = on; }
    // Sets the streaming item aside (it continues later where it stopped)
    // and ends the connection, for a more urgent item elsewhere; false when
    // nothing streams.
    bool yieldForUrgent();

Q_SIGNALS:
    // The last item of a connection; the items before it on the same
    // connection are reported by itemFinished.
    void finished(const dc::TransferOutcome &outcome);
    void itemFinished(const dc::TransferOutcome &outcome);

private:
    void onConnected(bool connected);
    void onSent(bool sent);
    // Sets `item` up to stream a folder entry by entry, or stored content
    // from memory; false: it goes as an archive.
    bool streamFolder(const QString &source, OutgoingItem &item);
    void waitForLocalTrouble(const QString &reason);
    void noteUnreachable();
    bool streamStoredContent(OutgoingItem &item);
    void finish(TransferOutcome outcome);
    void lowerPriorityIfUrgent();
    void recordRefusal(const QString &reason);
    bool followOn(const TransferOutcome &outcome);
    bool urgentWaitingBehind(const ReadyToSendRow &current);

    TransferContext &m_ctx;
    SendingSession &m_session;
    ReadyToSendRow m_row;
    bool m_busy = false;
    bool m_leavesForUrgent = true;
    bool m_yield = false;
    Follow m_follow = Follow::OneItem;
    int m_followed = 0;
    QElapsedTimer m_connectionAge;
    TransferOutcome m_outcome;
};

} // namespace dc
