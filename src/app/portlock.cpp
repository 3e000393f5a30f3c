#include "app/portlock.h"

#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/processinfo.h"

namespace dc {

PortLock::PortLock(Store &store, qint64 processId, QDateTime startTime, QString computerName, int port,
                   std::function<QString()> localIp)
    : m_store(store), m_localIp(std::move(localIp))
{
    m_key.ProcessID = processId;
    m_key.PortNo = port;
    // Stored to the second: the key must match the stored value exactly.
    m_key.StartTime = startTime.addMSecs(-startTime.time().msec());
    m_key.HostName = std::move(computerName);
}

LockKey PortLock::key() const
{
    LockKey k = m_key;
    k.HostIP = m_localIp ? m_localIp() : QString();
    return k;
}

Status PortLock::RegisterPortLock(bool ended)
{
    const LockKey k = key();
    if (ended) {
        auto r = m_store.endLock(k);
        return r ? Status() : Status::failureOf(r);
    }
    auto touched = m_store.touchLock(k);
    if (!touched)
        return Status::failureOf(touched);
    if (*touched > 0)
        return {};
    return m_store.insertLock(k);
}

Result<std::optional<LockRow>> findLivePortHolder(Store &store, int port)
{
    auto row = store.LastPortListen(port);
    if (!row || !row->has_value())
        return row;
    const LockRow &holder = **row;
    const Result<std::optional<LockRow>> stale(std::nullopt);
    if (!isProcessAlive(holder.ProcessID))
        return stale;
    // A row of this computer is checked further. Its process id being this
    // very process's is an earlier run that got the same id again (a
    // container's first process, an id reused after a restart); an id that
    // now belongs to another program is a run that crashed long ago. A row
    // written by another computer whose id happens to exist here still
    // blocks, as it always has.
    if (holder.HostName.compare(localComputerName(), Qt::CaseInsensitive) != 0)
        return row;
    if (holder.ProcessID == currentProcessId())
        return stale;
    const QString theirs = processProgramName(holder.ProcessID);
    const QString ours = processProgramName(currentProcessId());
    if (!theirs.isEmpty() && !ours.isEmpty() && theirs != ours)
        return stale;
    return row;
}

QString portLockReport(const LockRow &row)
{
    return QStringLiteral("There is a report that port %1 is listening by process ID %2 From %3 on Host %4 With IP %5")
        .arg(row.PortNo)
        .arg(row.ProcessID)
        .arg(formatGeneralDate(row.StartTime), row.HostName, row.HostIP);
}

} // namespace dc
