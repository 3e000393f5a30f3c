#pragma once

#include "db/rows.h"
#include "platform/result.h"

#include <QList>
#include <QString>

namespace dc {

class Store;

// The Host table as the host editor changes it. This host's own row keeps
// its code and stays (the settings and the lock point at it: without it
// the program no longer starts); everything else the clerk may change.
class HostTable {
public:
    HostTable(Store &store, QString ownHostId);

    const QString &ownHostId() const { return m_ownHostId; }
    Result<QList<HostRow>> hosts();
    // Each host's key and protocol, for showing whether it is secure.
    Result<QList<HostKeyRow>> keys();
    Status add(const HostRecord &host);
    Status change(const QString &originalHostId, const HostRecord &host);
    Status remove(const QString &hostId);
    // Items waiting to be sent to the host.
    Result<qint64> waitingItemsFor(const QString &hostId);
    // The number a refused write is known by (515 a missing value, 2627 a
    // code that exists, else the database's own).
    int errorNumber(const Status &failure) const;

private:
    Store &m_store;
    QString m_ownHostId;
};

} // namespace dc
