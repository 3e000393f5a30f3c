#pragma once

#include "db/rows.h"
#include "outgoing/itemsender.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace dc {

class Store;

// Sends one item and reports its outcome; ItemSender in the host, a
// recorder in tests.
using SendItemFunction =
    std::function<void(const std::optional<ReadyToSendRow> &, std::function<void(const TransferOutcome &)>)>;

// Decides which waiting item goes next, one per tick. In client-by-client
// mode it serves one receiver at a time (at most ten ticks each, leaving it
// as soon as nothing waits for it, jumping to a receiver with an urgent
// item); in all-receivers mode it walks down the waiting list in Priority,
// then queue order. Urgent items (Priority 5 or less) lose one step of
// urgency per failed attempt (ItemSender does that).
class TransferScheduler : public QObject {
    Q_OBJECT
public:
    TransferScheduler(Store &store, bool clientByClient, int intervalSeconds, SendItemFunction send,
                      QObject *parent = nullptr);

    // Initial selection of the receiver (client-by-client) and the list.
    void start();
    // One tick of the timer. Returns at once; busyChanged(false) marks its end.
    void tick();
    // Client-by-client only: skip the next ten ticks (a click during a
    // pause starts the ten ticks again).
    void pause();

    bool clientByClient() const { return m_clientByClient; }
    bool isBusy() const { return m_busy; }
    QString selectedHost() const { return m_selector; }
    void selectHost(const QString &hostId); // the selector's change: counter 0, list re-read
    // Whether the list (and so the sending) is restricted to the selected
    // receiver. Always on in client-by-client mode; in all-receivers mode
    // the user switches it. The list is re-read when the restriction
    // takes effect or ends, not when it is switched on with no receiver.
    bool hostFilter() const { return m_hostFilter; }
    void setHostFilter(bool on);
    int transferCounter() const { return m_counter; }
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
    void busyChanged(bool busy);
    void selectedHostChanged(const QString &hostId);
    void pauseChanged(int remainingSeconds);
    void waitingChanged();

private:
    void afterItem(const TransferOutcome &outcome, int rowsWhenOpened);
    void switchToNextHost();
    void finishTick();

    Store &m_store;
    bool m_clientByClient;
    int m_interval;
    SendItemFunction m_send;

    QString m_selector;
    QList<OtherHostRow> m_ring;
    int m_ringIndex = -1;
    QList<ReadyToSendRow> m_rows;
    // All-receivers mode: where the walk down the list stands. The window
    // is read from here; when nothing is left below it, from the top.
    std::optional<WaitingFrom> m_from;
    qint16 m_counter = 0;
    int m_pauseRemaining = -1;
    bool m_busy = false;
    qint64 m_chosenWhileBusy = 0;
    bool m_hostFilter = false;
};

} // namespace dc
