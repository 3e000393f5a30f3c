#include "outgoing/scheduler.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"

#include <algorithm>
#include <limits>

namespace dc {

TransferScheduler::TransferScheduler(Store &store, bool clientByClient, int intervalSeconds, SendItemFunction send,
                                     QObject *parent)
    : TransferScheduler(store, clientByClient, intervalSeconds,
                        SendSlots{1,
                                  [send = std::move(send)](int, const std::optional<ReadyToSendRow> &row,
                                                           SendDone done) { send(row, std::move(done)); },
                                  {},
                                  {}},
                        parent)
{
}

TransferScheduler::TransferScheduler(Store &store, bool clientByClient, int intervalSeconds, SendSlots slots,
                                     QObject *parent)
    : QObject(parent), m_store(store), m_clientByClient(clientByClient), m_interval(intervalSeconds),
      m_tickMs(std::max(1, intervalSeconds) * 1000), m_senders(std::move(slots)), m_hostFilter(clientByClient)
{
    m_slots.resize(std::max(1, m_senders.count));
    m_fullTimer.callOnTimeout(this, &TransferScheduler::preemptForUrgent);
    m_rebindSoon.setSingleShot(true);
    m_rebindSoon.setInterval(250);
    m_rebindSoon.callOnTimeout(this, &TransferScheduler::RebindFilesReadyToSendGrid);
}

void TransferScheduler::start()
{
    if (m_clientByClient)
        selectHost(FindNextHostID(true));
    else
        RebindFilesReadyToSendGrid();
}

int TransferScheduler::busySlots() const
{
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot &s) { return s.busy; }));
}

ReceiverChoice TransferScheduler::choiceFor(int slot) const
{
    // Never two slots on one receiver: its items go in order, one
    // connection at a time. In client-by-client mode a receiver another
    // slot has chosen is that slot's, busy or not.
    ReceiverChoice choice;
    choice.now = QDateTime::currentDateTime();
    for (int i = 0; i < m_slots.size(); ++i) {
        if (i == slot)
            continue;
        const Slot &s = m_slots.at(i);
        const QString receiver = s.busy ? s.receiver : (m_senders.underWay ? m_senders.underWay(i) : QString());
        if (!receiver.isEmpty())
            choice.busy << receiver;
        if (m_clientByClient && !s.selector.isEmpty() && !choice.busy.contains(s.selector))
            choice.busy << s.selector;
    }
    return choice;
}

QString TransferScheduler::FindNextHostID(bool isFirst)
{
    return findNextHostFor(0, isFirst);
}

QString TransferScheduler::findNextHostFor(int slot, bool isFirst)
{
    if (m_ring.isEmpty()) {
        auto hosts = m_store.OtherHosts();
        if (!hosts) {
            logUnlessLocked(QStringLiteral("FindNextHostID: "), hosts.error(), hosts.code());
            return {};
        }
        m_ring = *hosts;
    }
    const ReceiverChoice choice = choiceFor(slot);
    auto urgent = m_store.FindUrgentReceiverID(kUrgentPriorityLimit, choice);
    if (!urgent) {
        logUnlessLocked(QStringLiteral("FindNextHostID: "), urgent.error(), urgent.code());
        m_queryFailed = true;
        return {};
    }
    if (!urgent->isEmpty())
        return *urgent;
    if (m_ring.isEmpty())
        return {};
    // The ring is shared: each slot takes the next receiver no other slot
    // has (with one slot, simply the next).
    for (int step = 0; step < m_ring.size(); ++step) {
        if (!isFirst || step > 0)
            ++m_ringIndex;
        if ((isFirst && step == 0) || m_ringIndex >= m_ring.size() || m_ringIndex < 0)
            m_ringIndex = 0;
        const QString id = m_ring.at(m_ringIndex).HostID;
        if (!choice.busy.contains(id))
            return id;
    }
    return {};
}

void TransferScheduler::selectHost(const QString &hostId)
{
    Slot &s = m_slots.first();
    s.selector = hostId;
    s.counter = 0;
    RebindFilesReadyToSendGrid();
    Q_EMIT selectedHostChanged(hostId);
}

void TransferScheduler::selectFor(int slot, const QString &hostId)
{
    if (slot == 0) {
        selectHost(hostId);
        return;
    }
    m_slots[slot].selector = hostId;
    m_slots[slot].counter = 0;
}

bool TransferScheduler::selectorListEmpty(int slot)
{
    if (slot == 0)
        return m_rows.isEmpty();
    return !firstOfSelector(slot).has_value();
}

void TransferScheduler::RebindFilesReadyToSendGrid()
{
    // In all-receivers mode the walk keeps its place across refreshes; in
    // client-by-client mode the top of the receiver's list goes next.
    const QString selector = m_slots.first().selector;
    const bool filtered = m_hostFilter && !selector.isEmpty();
    const QString receiver = filtered ? selector : QStringLiteral("%");
    const QDateTime now = QDateTime::currentDateTime();
    ReceiverChoice reachable;
    reachable.now = now;
    if (m_clientByClient)
        m_from.reset();
    auto rows = m_store.FilesReadyToSend(receiver, kWindow, now, m_from, reachable);
    if (rows && rows->isEmpty() && m_from) {
        // Nothing due below the walk (the end of the list, or only
        // receivers that wait): the window shows the top, and the walk
        // keeps its place until a slot finds nothing there either.
        rows = m_store.FilesReadyToSend(receiver, kWindow, now, std::nullopt, reachable);
    }
    if (!rows && isLockFailure(rows.code())) {
        // Locked by another program: the list shown stays, and the items
        // in it wait as they were until the next tick.
    } else if (!rows) {
        WriteLog(QStringLiteral("RebindFilesReadyToSendGrid: ") + rows.error(), true);
        m_rows.clear();
    } else {
        m_rows = *rows;
    }
    Q_EMIT waitingChanged();
}

std::optional<ReadyToSendRow> TransferScheduler::currentItem() const
{
    if (m_rows.isEmpty())
        return std::nullopt;
    return m_rows.first();
}

void TransferScheduler::setCurrentItem(qint64 fileId)
{
    if (m_clientByClient)
        return;
    if (isFull()) {
        // Chosen while every slot is under way (a connection to an
        // unreachable branch can take seconds): it is the next one once a
        // slot is free.
        m_chosenWhileBusy = fileId;
        return;
    }
    auto row = m_store.FileReadyToSend(fileId);
    if (!row) {
        logUnlessLocked(QStringLiteral("setCurrentItem: "), row.error(), row.code());
        return;
    }
    if (!row->has_value())
        return; // sent or removed meanwhile: the walk stays where it was
    m_from = WaitingFrom{WaitingKey::of(**row), true};
    m_walkSlot = -1; // an item under way no longer moves the walk
    m_chosenByHand = true;
    RebindFilesReadyToSendGrid();
}

void TransferScheduler::setHostFilter(bool on)
{
    if (m_clientByClient)
        on = true;
    m_hostFilter = on;
    if (!on || !m_slots.first().selector.isEmpty())
        RebindFilesReadyToSendGrid();
}

void TransferScheduler::pause()
{
    if (!m_clientByClient)
        return;
    m_pauseRemaining = m_interval * 10;
    Q_EMIT pauseChanged(m_pauseRemaining);
}

void TransferScheduler::contactFrom(const QString &hostId)
{
    // The contact itself ended the receiver's wait (Store::noteContactIn):
    // a free slot looks again at once instead of at the next tick.
    Q_UNUSED(hostId);
    queueRefill();
}

void TransferScheduler::setHeld(bool held)
{
    m_held = held;
    if (!held)
        queueRefill();
}

void TransferScheduler::queryFailed(const QString &error, int code)
{
    if (!m_queryFailed)
        logUnlessLocked(QStringLiteral("tmrClient: "), error, code);
    m_queryFailed = true;
}

void TransferScheduler::tick()
{
    m_queryFailed = false;
    if (isFull())
        return;
    if (m_pauseRemaining >= 0) {
        if (m_pauseRemaining != 0) {
            m_pauseRemaining = std::max(0, m_pauseRemaining - m_interval);
            Q_EMIT pauseChanged(m_pauseRemaining);
            return;
        }
        m_pauseRemaining = -1;
        Q_EMIT pauseChanged(-1);
        RebindFilesReadyToSendGrid();
    }
    fill(true);
}

std::optional<ReadyToSendRow> TransferScheduler::firstOfSelector(int slot)
{
    const QString &receiver = m_slots.at(slot).selector;
    if (receiver.isEmpty())
        return std::nullopt;
    ReceiverChoice choice;
    choice.now = QDateTime::currentDateTime();
    auto rows = m_store.FilesReadyToSend(receiver, 1, choice.now, std::nullopt, choice);
    if (!rows) {
        queryFailed(rows.error(), rows.code());
        return std::nullopt;
    }
    return rows->isEmpty() ? std::nullopt : std::optional<ReadyToSendRow>(rows->first());
}

std::optional<ReadyToSendRow> TransferScheduler::pick(int slot)
{
    const bool several = m_slots.size() > 1;
    if (m_clientByClient) {
        if (slot == 0 && !several)
            return currentItem();
        // A slot whose receiver has nothing (due) moves on at once; with
        // one slot that takes a tick, as it always has.
        if (slot == 0)
            RebindFilesReadyToSendGrid();
        auto row = slot == 0 ? currentItem() : firstOfSelector(slot);
        for (int i = 0; !row && i < std::max<int>(1, int(m_ring.size())); ++i) {
            const QString next = findNextHostFor(slot, false);
            if (next.isEmpty())
                break;
            selectFor(slot, next);
            row = slot == 0 ? currentItem() : firstOfSelector(slot);
        }
        return row;
    }

    const ReceiverChoice choice = choiceFor(slot);
    if (several) {
        // A free slot serves an urgent receiver first, wherever the walk
        // stands; the walk itself stays where it is.
        auto urgent = m_store.FindUrgentReceiverID(kUrgentPriorityLimit, choice);
        if (urgent && !urgent->isEmpty()) {
            auto rows = m_store.FilesReadyToSend(*urgent, 1, choice.now, std::nullopt, choice);
            if (rows && !rows->isEmpty())
                return rows->first();
        } else if (!urgent) {
            queryFailed(urgent.error(), urgent.code());
            return std::nullopt;
        }
    }
    auto reached = walk(choice);
    if (!reached)
        return std::nullopt;
    const bool chosenByHand = std::exchange(m_chosenByHand, false);
    m_slots[slot].quiet = false;
    if (several && m_quietAfter > 0 && !chosenByHand && quietReceiver(reached->ReceiverID)) {
        const bool quietBusy = std::any_of(m_slots.begin(), m_slots.end(),
                                           [](const Slot &s) { return s.busy && s.quiet; });
        std::optional<ReadyToSendRow> heard;
        if (quietBusy) {
            ReceiverChoice recent = choice;
            recent.contactSince = choice.now.addSecs(-m_quietAfter);
            heard = walk(recent);
            if (m_queryFailed)
                return std::nullopt;
        }
        if (heard)
            reached = heard;
        else
            m_slots[slot].quiet = true;
    }
    m_from = WaitingFrom{WaitingKey::of(*reached), true};
    m_walkSlot = slot;
    // The clerk's choice goes as chosen, before the receiver's earlier items.
    if (several && !chosenByHand)
        return firstOfReceiver(*reached, choice);
    return reached;
}

std::optional<ReadyToSendRow> TransferScheduler::walk(const ReceiverChoice &choice)
{
    // The first due row from where the walk stands; when nothing is left
    // below it, from the top.
    auto rows = m_store.FilesReadyToSend(QStringLiteral("%"), 1, choice.now, m_from, choice);
    if (rows && rows->isEmpty() && m_from) {
        if (!choice.contactSince.isValid())
            m_passed.clear(); // the end of the list: a new walk from the top
        rows = m_store.FilesReadyToSend(QStringLiteral("%"), 1, choice.now, std::nullopt, choice);
    }
    if (!rows) {
        queryFailed(rows.error(), rows.code());
        return std::nullopt;
    }
    return rows->isEmpty() ? std::nullopt : std::optional<ReadyToSendRow>(rows->first());
}

bool TransferScheduler::quietReceiver(const QString &hostId)
{
    auto last = m_store.lastContact(hostId);
    if (!last) {
        queryFailed(last.error(), last.code());
        return false;
    }
    return !last->isValid() || last->secsTo(QDateTime::currentDateTime()) > m_quietAfter;
}

ReadyToSendRow TransferScheduler::firstOfReceiver(const ReadyToSendRow &reached, const ReceiverChoice &choice)
{
    // The walk passed this receiver's earlier items while another slot
    // served it; they go first, so each receiver's items keep the list's
    // order. Only items that failed in this walk stay passed.
    auto rows = m_store.FilesReadyToSend(reached.ReceiverID, kWindow, choice.now, std::nullopt, choice);
    if (!rows) {
        queryFailed(rows.error(), rows.code());
        return reached;
    }
    for (const ReadyToSendRow &row : std::as_const(*rows)) {
        if (row.FileID == reached.FileID)
            break;
        if (!m_passed.contains(row.FileID))
            return row;
    }
    return reached;
}

void TransferScheduler::fill(bool onTick)
{
    if (m_filling || m_held)
        return;
    m_filling = true;
    bool sentAny = false;
    for (int i = 0; i < m_slots.size() && !m_queryFailed; ++i) {
        if (m_slots.at(i).busy)
            continue;
        auto row = pick(i);
        if (m_queryFailed)
            break; // told once; the next tick looks again
        if (!row && !m_clientByClient)
            break; // the walk found nothing due: neither would the next slot
        if (!row)
            continue;
        sentAny = true;
        // Client-by-client mode: whether this is the last item shown for
        // the slot's receiver (other slots look again after each item).
        dispatch(i, row, i == 0 ? int(m_rows.size()) : 2);
    }
    // A tick with nothing to send still goes through the sender, which
    // waits a moment and re-reads the list, as a tick always has.
    if (onTick && !sentAny && !isBusy() && !m_queryFailed)
        dispatch(0, std::nullopt, m_rows.size());
    m_filling = false;
}

void TransferScheduler::dispatch(int slot, const std::optional<ReadyToSendRow> &row, int rowsWhenOpened)
{
    Slot &s = m_slots[slot];
    s.receiver = row ? row->ReceiverID : QString();
    s.priority = row ? row->Priority : 0;
    s.yielding = false;
    setSlotBusy(slot, true);
    m_senders.send(slot, row, [this, slot, rowsWhenOpened](const TransferOutcome &outcome) {
        afterItem(slot, outcome, rowsWhenOpened);
    });
}

void TransferScheduler::switchToNextHost(int slot)
{
    selectFor(slot, findNextHostFor(slot, false));
}

void TransferScheduler::afterItem(int slot, const TransferOutcome &outcome, int rowsWhenOpened)
{
    if (outcome.kind == TransferOutcome::DatabaseLocked) {
        // Nothing was tried and nothing changed: the same item, receiver
        // and count at the next tick.
        finishSlot(slot, false);
        return;
    }
    // Only the slot that last took an item from the walk moves it on, and
    // with several slots only past the row the walk reached (the slot may
    // have sent an earlier item of that receiver instead; a sent row leaves
    // the list anyway).
    const bool movesWalk = m_from && m_walkSlot == slot
        && (m_slots.size() == 1 || m_from->key.FileID == outcome.fileId);
    // What the item's outcome means for the list (the last one shown, a
    // failure that moves on).
    switch (outcome.kind) {
    case TransferOutcome::NothingWaiting:
    case TransferOutcome::Error:
    case TransferOutcome::DatabaseLocked:
        break;
    case TransferOutcome::Sent:
    case TransferOutcome::FileNotFound:
        // The item left the list; the walk goes on with the one after it.
        if (rowsWhenOpened == 1 && m_clientByClient)
            switchToNextHost(slot);
        else if (movesWalk)
            m_from->inclusive = false;
        break;
    case TransferOutcome::SendFailed:
    case TransferOutcome::NotConnected:
    case TransferOutcome::LocalFailure:
        // The item stays; the walk moves past it, where it now stands (a
        // failed urgent item has become one step less urgent).
        if (!m_clientByClient && !outcome.paused)
            m_passed.insert(outcome.fileId);
        if (m_clientByClient) {
            switchToNextHost(slot);
        } else if (movesWalk) {
            m_from->inclusive = false;
            if (auto row = m_store.FileReadyToSend(outcome.fileId); row && row->has_value())
                m_from->key = WaitingKey::of(**row);
        }
        break;
    }
    // With several slots in all-receivers mode the window is only shown:
    // it is read again once for a burst of outcomes, not after each, and
    // the urgent receiver (which only client-by-client mode follows here)
    // is not asked for.
    const bool several = m_slots.size() > 1;
    if (several && !m_clientByClient) {
        if (!m_rebindSoon.isActive())
            m_rebindSoon.start();
    } else {
        RebindFilesReadyToSendGrid();
    }

    // The counter only matters in client-by-client mode; elsewhere it must
    // simply never stop anything, so it wraps instead of overflowing.
    Slot &s = m_slots[slot];
    s.counter = s.counter == std::numeric_limits<qint16>::max() ? 0 : qint16(s.counter + 1);
    if (several && !m_clientByClient) {
        finishSlot(slot, outcome.kind != TransferOutcome::NothingWaiting);
        return;
    }
    auto urgent = m_store.FindUrgentReceiverID(kUrgentPriorityLimit, choiceFor(slot));
    if (!urgent) {
        logUnlessLocked(QStringLiteral("tmrClient: "), urgent.error(), urgent.code());
        m_queryFailed = true;
        finishSlot(slot, false);
        return;
    }
    if (m_clientByClient
        && (selectorListEmpty(slot) || m_slots.at(slot).counter == 10
            || (!urgent->isEmpty() && *urgent != m_slots.at(slot).selector))) {
        selectFor(slot, !urgent->isEmpty() ? *urgent : findNextHostFor(slot, false));
        for (int i = 0; i < m_ring.size() - 1 && selectorListEmpty(slot); ++i)
            selectFor(slot, findNextHostFor(slot, false));
        m_slots[slot].counter = 0;
    }
    // After nothing was due there is nothing to take at once either.
    finishSlot(slot, outcome.kind != TransferOutcome::NothingWaiting);
}

void TransferScheduler::finishSlot(int slot, bool refill)
{
    Slot &s = m_slots[slot];
    s.receiver.clear();
    s.yielding = false;
    setSlotBusy(slot, false);
    if (!isFull())
        if (const qint64 chosen = std::exchange(m_chosenWhileBusy, 0); chosen > 0)
            setCurrentItem(chosen);
    if (refill)
        queueRefill();
}

void TransferScheduler::queueRefill()
{
    // With several slots a free one takes the next receiver at once; with
    // one, the next tick does, an interval after this item.
    if (m_slots.size() < 2 || m_pauseRemaining >= 0 || m_refillQueued || m_queryFailed)
        return;
    m_refillQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refillQueued = false;
        if (m_pauseRemaining < 0 && !isFull())
            fill(false);
    });
}

void TransferScheduler::setSlotBusy(int slot, bool busy)
{
    const bool wasBusy = isBusy();
    const bool wasFull = isFull();
    m_slots[slot].busy = busy;
    if (wasBusy != isBusy())
        Q_EMIT busyChanged(isBusy());
    if (wasFull != isFull()) {
        // While every slot is busy the list is looked at a few times a
        // tick for an urgent item; one steps aside for it once the slots
        // have been busy for a whole tick.
        if (isFull() && m_slots.size() > 1) {
            m_fullSince.start();
            m_fullTimer.start(std::clamp(m_tickMs / 4, 50, 250));
        } else {
            m_fullTimer.stop();
        }
        Q_EMIT fullChanged(isFull());
    }
}

void TransferScheduler::preemptForUrgent()
{
    if (!isFull() || !m_senders.yield || m_fullSince.elapsed() < m_tickMs)
        return;
    ReceiverChoice choice;
    choice.now = QDateTime::currentDateTime();
    for (const Slot &s : std::as_const(m_slots)) {
        if (!s.receiver.isEmpty())
            choice.busy << s.receiver;
        if (s.yielding)
            return; // one item steps aside at a time
    }
    auto urgent = m_store.FindUrgentReceiverID(kUrgentPriorityLimit, choice);
    if (!urgent) {
        logUnlessLocked(QStringLiteral("tmrClient: "), urgent.error(), urgent.code());
        return;
    }
    if (urgent->isEmpty())
        return;
    // The least urgent item under way steps aside, if it can.
    QList<int> order;
    for (int i = 0; i < m_slots.size(); ++i)
        if (m_slots.at(i).priority > kUrgentPriorityLimit)
            order << i;
    std::stable_sort(order.begin(), order.end(),
                     [this](int a, int b) { return m_slots.at(a).priority > m_slots.at(b).priority; });
    for (int i : std::as_const(order)) {
        if (m_senders.yield(i)) {
            m_slots[i].yielding = true;
            WriteLog(QStringLiteral("tmrClient: every sending slot is busy; the item for %1 steps aside for an urgent "
                                    "item for %2")
                         .arg(m_slots.at(i).receiver, *urgent),
                     true);
            return;
        }
    }
}

} // namespace dc
