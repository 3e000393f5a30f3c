#pragma once

#include "db/rows.h"
#include "outgoing/itemsender.h"

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace dc {

class Store;

using SendDone = std::function<void(const TransferOutcome &)>;
// Sends one item and reports its outcome; ItemSender in the host, a
// recorder in tests.
using SendItemFunction = std::function<void(const std::optional<ReadyToSendRow> &, SendDone)>;

// The independent senders the scheduler hands items to, one per slot. Each
// sends one item (and whatever follows it on the same connection) and
// reports its outcome; none knows of the others.
struct SendSlots {
    int count = 1;
    std::function<void(int slot, const std::optional<ReadyToSendRow> &, SendDone)> send;
    // Asks the slot to set its streaming item aside for a more urgent one
    // and end its connection; false when it cannot (an old peer, an item
    // past its data).
    std::function<bool(int slot)> yield;
    // The receiver a slot's sender serves outside the scheduler (an item
    // sent by hand), so no other slot takes it meanwhile.
    std::function<QString(int slot)> underWay;
};

// Decides which waiting items go next and hands them to free slots, at
// most one slot per receiver, each receiver's items in the waiting list's
// order. In client-by-client mode each slot serves one receiver at a time
// (at most ten ticks each, leaving it as soon as nothing waits for it,
// jumping to a receiver with an urgent item); in all-receivers mode the
// slots walk down the waiting list in Priority, then queue order, skipping
// receivers another slot serves. Urgent items (Priority 5 or less) lose one
// step of urgency per failed attempt (ItemSender does that). A receiver
// that could not be reached waits out its time (Host.NextAttemptAt).
//
// With one slot this is the scheduler of one item per tick. With more, a
// slot that comes free takes the next due receiver at once, an urgent
// receiver first, and when every slot has been busy for a tick the least
// urgent streaming item steps aside for an urgent one.
class TransferScheduler : public QObject {
    Q_OBJECT
public:
    TransferScheduler(Store &store, bool clientByClient, int intervalSeconds, SendItemFunction send,
                      QObject *parent = nullptr);
    TransferScheduler(Store &store, bool clientByClient, int intervalSeconds, SendSlots slots,
                      QObject *parent = nullptr);

    // Initial selection of the receiver (client-by-client) and the list.
    void start();
    // One tick of the timer: free slots take their items. Returns at once;
    // fullChanged(false) / busyChanged(false) mark the ends.
    void tick();
    // Client-by-client only: skip the next ten ticks (a click during a
    // pause starts the ten ticks again).
    void pause();
    // The host's tick, for the wait before an urgent item may displace a
    // streaming one (the interval unless the host ticks faster).
    void setTickMs(int ms) { m_tickMs = ms; }
    // A receiver not heard from for this long may be closed or cut off (a
    // night's closed stores, whose connections hang): with several slots,
    // while receivers heard from lately have items due, one slot at a time
    // serves the quiet ones; slots the others leave free serve them too
    // (0: no such rule).
    void setQuietAfterSeconds(int seconds) { m_quietAfter = seconds; }
    // `hostId` was heard from (its wait after being unreachable ended
    // with it): a free slot may take its items now.
    void contactFrom(const QString &hostId);
    // While held (a question to the clerk about the waiting list is open)
    // no slot takes an item; the items under way go on.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }

    bool clientByClient() const { return m_clientByClient; }
    // Some slot is sending.
    bool isBusy() const { return busySlots() > 0; }
    // No slot is free.
    bool isFull() const { return busySlots() == int(m_slots.size()); }
    int slotCount() const { return int(m_slots.size()); }
    int busySlots() const;
    // The receiver slot `slot` sends to now (empty when it is free).
    QString receiverOf(int slot) const { return m_slots.value(slot).receiver; }
    QString selectedHost() const { return m_slots.first().selector; }
    void selectHost(const QString &hostId); // the selector's change: counter 0, list re-read
    // Whether the list (and so the sending) is restricted to the selected
    // receiver. Always on in client-by-client mode; in all-receivers mode
    // the user switches it. The list is re-read when the restriction
    // takes effect or ends, not when it is switched on with no receiver.
    bool hostFilter() const { return m_hostFilter; }
    void setHostFilter(bool on);
    int transferCounter() const { return m_slots.first().counter; }
    int pauseRemaining() const { return m_pauseRemaining; } // seconds, -1 when not paused
    // The window of the waiting list the scheduler holds: the item sent
    // next and at most kWindow - 1 after it. The list itself may be of any
    // length; it is never read whole.
    const QList<ReadyToSendRow> &waiting() const { return m_rows; }
    std::optional<ReadyToSendRow> currentItem() const;
    // All-receivers mode: the item sent next is this one (if it still
    // waits), and the walk goes on down the list from it.
    void setCurrentItem(qint64 fileId);
    static constexpr int kWindow = 50;

    QString FindNextHostID(bool isFirst);
    void RebindFilesReadyToSendGrid();

Q_SIGNALS:
    // Some slot sends / none does.
    void busyChanged(bool busy);
    // Every slot sends / one is free.
    void fullChanged(bool full);
    void selectedHostChanged(const QString &hostId);
    void pauseChanged(int remainingSeconds);
    void waitingChanged();

private:
    struct Slot {
        bool busy = false;
        QString receiver;   // under way
        int priority = 0;   // of the item under way
        bool yielding = false;
        bool quiet = false; // its receiver was not heard from lately
        // Client-by-client mode: the receiver this slot serves and its
        // ticks with it (slot 0's is the host selector).
        QString selector;
        qint16 counter = 0;
    };

    void fill(bool onTick);
    std::optional<ReadyToSendRow> pick(int slot);
    std::optional<ReadyToSendRow> firstOfSelector(int slot);
    ReadyToSendRow firstOfReceiver(const ReadyToSendRow &reached, const ReceiverChoice &choice);
    std::optional<ReadyToSendRow> walk(const ReceiverChoice &choice);
    bool quietReceiver(const QString &hostId);
    void dispatch(int slot, const std::optional<ReadyToSendRow> &row, int rowsWhenOpened);
    void afterItem(int slot, const TransferOutcome &outcome, int rowsWhenOpened);
    QString findNextHostFor(int slot, bool isFirst);
    void selectFor(int slot, const QString &hostId);
    void switchToNextHost(int slot);
    bool selectorListEmpty(int slot);
    ReceiverChoice choiceFor(int slot) const;
    void finishSlot(int slot, bool refill = true);
    // A query of the list failed: told once, and no slot takes anything
    // until the next tick.
    void queryFailed(const QString &error, int code);
    void queueRefill();
    void setSlotBusy(int slot, bool busy);
    void preemptForUrgent();

    Store &m_store;
    bool m_clientByClient;
    int m_interval;
    int m_tickMs;
    int m_quietAfter = 0;
    SendSlots m_senders;
    QList<Slot> m_slots;

    QList<OtherHostRow> m_ring;
    int m_ringIndex = -1;
    QList<ReadyToSendRow> m_rows;
    // All-receivers mode: where the walk down the list stands, and the
    // slot that last took an item from it (only its outcome moves it on).
    // The window is read from here; when nothing is left below it, from
    // the top.
    std::optional<WaitingFrom> m_from;
    int m_walkSlot = -1;
    bool m_chosenByHand = false;
    // Items that failed since the walk last started at the top: a receiver
    // reached again does not begin with them.
    QSet<qint64> m_passed;
    int m_pauseRemaining = -1;
    bool m_filling = false;
    bool m_held = false;
    bool m_queryFailed = false;
    bool m_refillQueued = false;
    qint64 m_chosenWhileBusy = 0;
    bool m_hostFilter = false;
    // Runs while every slot is busy: after a tick of it an urgent item
    // may displace the least urgent streaming one.
    QTimer m_fullTimer;
    QTimer m_rebindSoon;
    QElapsedTimer m_fullSince;
};

} // namespace dc
