#include "outgoing/scheduler.h"

#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"

#include <limits>

namespace dc {

TransferScheduler::TransferScheduler(Store &store, bool clientByClient, int intervalSeconds, SendItemFunction send,
                                     QObject *parent)
    : QObject(parent), m_store(store), m_clientByClient(clientByClient), m_interval(intervalSeconds),
      m_send(std::move(send)), m_hostFilter(clientByClient)
{
}

void TransferScheduler::start()
{
    if (m_clientByClient)
        selectHost(FindNextHostID(true));
    else
        RebindFilesReadyToSendGrid();
}

QString TransferScheduler::FindNextHostID(bool isFirst)
{
    if (m_ring.isEmpty()) {
        auto hosts = m_store.OtherHosts();
        if (!hosts) {
            logUnlessLocked(QStringLiteral("FindNextHostID: "), hosts.error(), hosts.code());
            return {};
        }
        m_ring = *hosts;
    }
    auto urgent = m_store.FindUrgentReceiverID(kUrgentPriorityLimit);
    if (!urgent) {
        logUnlessLocked(QStringLiteral("FindNextHostID: "), urgent.error(), urgent.code());
        return {};
    }
    if (!urgent->isEmpty())
        return *urgent;
    if (m_ring.isEmpty())
        return {};
    if (!isFirst)
        ++m_ringIndex;
    if (isFirst || m_ringIndex >= m_ring.size() || m_ringIndex < 0)
        m_ringIndex = 0;
    return m_ring.at(m_ringIndex).HostID;
}

void TransferScheduler::selectHost(const QString &hostId)
{
    m_selector = hostId;
    m_counter = 0;
    RebindFilesReadyToSendGrid();
    Q_EMIT selectedHostChanged(hostId);
}

void TransferScheduler::RebindFilesReadyToSendGrid()
{
    // In all-receivers mode the walk keeps its place across refreshes; in
    // client-by-client mode the top of the receiver's list goes next.
    const bool filtered = m_hostFilter && !m_selector.isEmpty();
    const QString receiver = filtered ? m_selector : QStringLiteral("%");
    const QDateTime now = QDateTime::currentDateTime();
    if (m_clientByClient)
        m_from.reset();
    auto rows = m_store.FilesReadyToSend(receiver, kWindow, now, m_from);
    if (rows && rows->isEmpty() && m_from) {
        m_from.reset(); // the end of the list: start again at the top
        rows = m_store.FilesReadyToSend(receiver, kWindow, now);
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
    if (m_busy) {
        // Chosen while an item is under way (a connection to an unreachable
        // branch can take seconds): it is the next one once this tick ends.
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
    RebindFilesReadyToSendGrid();
}

void TransferScheduler::setHostFilter(bool on)
{
    if (m_clientByClient)
        on = true;
    m_hostFilter = on;
    if (!on || !m_selector.isEmpty())
        RebindFilesReadyToSendGrid();
}

void TransferScheduler::pause()
{
    if (!m_clientByClient)
        return;
    m_pauseRemaining = m_interval * 10;
    Q_EMIT pauseChanged(m_pauseRemaining);
}

void TransferScheduler::tick()
{
    if (m_busy)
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
    m_busy = true;
    Q_EMIT busyChanged(true);
    const std::optional<ReadyToSendRow> current = currentItem();
    if (!m_clientByClient && current)
        m_from = WaitingFrom{WaitingKey::of(*current), true};
    const int rowsWhenOpened = m_rows.size();
    m_send(current, [this, rowsWhenOpened](const TransferOutcome &outcome) { afterItem(outcome, rowsWhenOpened); });
}

void TransferScheduler::switchToNextHost()
{
    selectHost(FindNextHostID(false));
}

void TransferScheduler::afterItem(const TransferOutcome &outcome, int rowsWhenOpened)
{
    if (outcome.kind == TransferOutcome::DatabaseLocked) {
        // Nothing was tried and nothing changed: the same item, receiver
        // and count at the next tick.
        finishTick();
        return;
    }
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
            switchToNextHost();
        else if (m_from)
            m_from->inclusive = false;
        break;
    case TransferOutcome::SendFailed:
    case TransferOutcome::NotConnected:
    case TransferOutcome::LocalFailure:
        // The item stays; the walk moves past it, where it now stands (a
        // failed urgent item has become one step less urgent).
        if (m_clientByClient) {
            switchToNextHost();
        } else if (m_from) {
            m_from->inclusive = false;
            if (auto row = m_store.FileReadyToSend(outcome.fileId); row && row->has_value())
                m_from->key = WaitingKey::of(**row);
        }
        break;
    }
    RebindFilesReadyToSendGrid();

    // The counter only matters in client-by-client mode; elsewhere it must
    // simply never stop anything, so it wraps instead of overflowing.
    m_counter = m_counter == std::numeric_limits<qint16>::max() ? 0 : qint16(m_counter + 1);
    auto urgent = m_store.FindUrgentReceiverID(kUrgentPriorityLimit);
    if (!urgent) {
        logUnlessLocked(QStringLiteral("tmrClient: "), urgent.error(), urgent.code());
        finishTick();
        return;
    }
    if (m_clientByClient
        && (m_rows.isEmpty() || m_counter == 10 || (!urgent->isEmpty() && *urgent != m_selector))) {
        selectHost(!urgent->isEmpty() ? *urgent : FindNextHostID(false));
        for (int i = 0; i < m_ring.size() - 1 && m_rows.isEmpty(); ++i)
            selectHost(FindNextHostID(false));
        m_counter = 0;
    }
    finishTick();
}

void TransferScheduler::finishTick()
{
    m_busy = false;
    if (const qint64 chosen = std::exchange(m_chosenWhileBusy, 0); chosen > 0)
        setCurrentItem(chosen);
    Q_EMIT busyChanged(false);
}

} // namespace dc
