/*
 * Runs the command timer's minute steps, which share two flags between ticks. m_aliveSignalSent
 * alternates on five-minute marks. m_timeSyncRequested stays set for the rest of SyncTimeMinute
 * once a clock request is queued.
 */
#include "incoming/periodicsignals.h"

#include "db/settings.h"
#include "db/store.h"
#include "outgoing/queueregistration.h"

namespace dc {

PeriodicSignals::PeriodicSignals(Store &store, const Settings &settings, std::function<void()> addressCheckAndHeartbeat)
    : m_store(store), m_settings(settings), m_addressCheckAndHeartbeat(std::move(addressCheckAndHeartbeat))
{
}

Status PeriodicSignals::tick(const QDateTime &now)
{
    const int minute = now.time().minute();
    if (minute % 4 == 0 && m_addressCheckAndHeartbeat)
        m_addressCheckAndHeartbeat();

    // At minutes 0, 20 and 40 both this step and the address check run.
    if (minute % 5 == 0) {
        if (!m_aliveSignalSent) {
            for (const QString &host : m_settings.AliveSignalClientIDs) {
                if (host.isEmpty() || host == m_settings.HostID)
                    continue;
                auto queued = QueueCommandOnce(m_store, QStringLiteral("I_AM_AVAILABLE"), host, kAvailabilityDesc, 1, now);
                // Returning before the flag is set lets the next five-minute mark send again.
                if (!queued)
                    return Status::failureOf(queued);
            }
            m_aliveSignalSent = true;
        } else {
            // Clearing the flag here means the signals go out on alternate five-minute marks.
            m_aliveSignalSent = false;
        }
    }

    const QString &syncHost = m_settings.SyncTimeHostID;
    if (!syncHost.isEmpty() && syncHost != m_settings.HostID && m_settings.SyncTimeEnabled) {
        // Any other minute clears the flag, so the next hour's SyncTimeMinute asks again.
        if (minute != m_settings.SyncTimeMinute) {
            m_timeSyncRequested = false;
        } else if (!m_timeSyncRequested) {
            auto queued = QueueCommandOnce(m_store, QStringLiteral("GET_DATETIME"), syncHost, kClockRequestDesc, 1, now);
            if (!queued)
                return Status::failureOf(queued);
            // A count of zero (a copy already waits) leaves the flag clear.
            if (*queued > 0)
                m_timeSyncRequested = true;
        }
    }
    return {};
}

} // namespace dc
