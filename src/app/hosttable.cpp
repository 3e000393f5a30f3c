/*
 * Passes host-table reads and writes through to the store. Only two changes are refused: renaming
 * this host's own row and deleting it.
 */
#include "app/hosttable.h"

#include "db/rowerrors.h"
#include "db/store.h"

namespace dc {

HostTable::HostTable(Store &store, QString ownHostId) : m_store(store), m_ownHostId(std::move(ownHostId)) {}

Result<QList<HostRow>> HostTable::hosts()
{
    return m_store.Hosts();
}

Result<QList<HostKeyRow>> HostTable::keys()
{
    return m_store.hostKeys();
}

Status HostTable::add(const HostRecord &host)
{
    return m_store.insertHostRecord(host);
}

Status HostTable::change(const QString &originalHostId, const HostRecord &host)
{
    // An empty own id turns both guards off. Other fields of the own row may change as long as its
    // HostID stays the same.
    if (!m_ownHostId.isEmpty() && originalHostId == m_ownHostId && host.HostID != m_ownHostId)
        return Status::failure(
            QStringLiteral("Hosts: the code of this host's own row (%1) cannot be changed").arg(m_ownHostId));
    return m_store.updateHostRecord(originalHostId, host);
}

Status HostTable::remove(const QString &hostId)
{
    if (!m_ownHostId.isEmpty() && hostId == m_ownHostId)
        return Status::failure(QStringLiteral("Hosts: this host's own row (%1) cannot be deleted").arg(hostId));
    auto removed = m_store.deleteHost(hostId);
    // Only a failed deleteHost is passed on, as a Status; its value on success is dropped.
    return removed ? Status() : Status::failureOf(removed);
}

Result<qint64> HostTable::waitingItemsFor(const QString &hostId)
{
    return m_store.countFilesReadyToSend(hostId);
}

int HostTable::errorNumber(const Status &failure) const
{
    // The failure is classed by the backend in use and then mapped, together with its own code, to
    // the legacy number.
    return legacyRowErrorNumber(classifyRowError(m_store.backend(), failure), failure.code());
}

} // namespace dc
