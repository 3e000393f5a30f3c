#pragma once

#include "db/rows.h"
#include "platform/result.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace dc {

class Store;

// This run's row in the Lock table: inserted once listening has started,
// stamped with a heartbeat every few minutes and with an end time when the
// run stops normally. A row whose process still exists on this computer and
// whose last sign of life is recent keeps a second copy from starting.
class PortLock {
public:
    // localIp is asked for on every write: the address check may change it.
    PortLock(Store &store, qint64 processId, QDateTime startTime, QString computerName, int port,
             std::function<QString()> localIp);

    // false: heartbeat, inserting the row when there is none for the
    // current address; true: end mark.
    Status RegisterPortLock(bool ended);

    LockKey key() const;

private:
    Store &m_store;
    LockKey m_key;
    std::function<QString()> m_localIp;
};

// The newest live row for the port whose process exists on this computer,
// or nothing when the port is free.
Result<std::optional<LockRow>> findLivePortHolder(Store &store, int port);

// "There is a report that port … With IP …", as the refused start logs it.
QString portLockReport(const LockRow &row);

} // namespace dc
