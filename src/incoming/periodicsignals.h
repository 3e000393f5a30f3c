#pragma once

#include "platform/result.h"

#include <QDateTime>

#include <functional>

namespace dc {

class Store;
struct Settings;

// The command timer's work, one call a minute: on minutes divisible by 4
// the address check and the port lock heartbeat; on every second
// five-minute mark an availability signal to each host of
// AliveSignalClientIDs; once an hour, at SyncTimeMinute, a clock request to
// SyncTimeHostID. A command is queued only while no copy of it waits.
class PeriodicSignals {
public:
    PeriodicSignals(Store &store, const Settings &settings, std::function<void()> addressCheckAndHeartbeat);

    // Runs the steps for the minute of `now`; the first failure ends the
    // tick and is returned (the caller logs "tmrCommands: …").
    Status tick(const QDateTime &now);

    bool aliveSignalSent() const { return m_aliveSignalSent; }
    bool timeSyncRequested() const { return m_timeSyncRequested; }

private:
    Store &m_store;
    const Settings &m_settings;
    std::function<void()> m_addressCheckAndHeartbeat;
    bool m_aliveSignalSent = false;
    bool m_timeSyncRequested = false;
};

inline const QString kAvailabilityDesc = QStringLiteral("اعلام در دسترس بودن");
inline const QString kClockRequestDesc = QStringLiteral("تنظيم ساعت و تاريخ با سرور مرکزي");

} // namespace dc
