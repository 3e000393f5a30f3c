/*
 * Queues commands for another host as outgoing rows that carry no data. QueueCommandOnce first
 * asks the store whether a copy already waits for that receiver, and queues a new one only when
 * none does.
 */
#include "outgoing/queueregistration.h"

#include "db/codes.h"
#include "db/store.h"

namespace dc {

Result<qint64> QueueCommand(Store &store, const QString &commandName, const QString &receiverId, const QString &desc,
                            int priority, const QDateTime &now)
{
    NewFileOut item;
    item.CollID = 0;
    item.DataType = DataType::Command;
    item.Status = OutStatus::ReadyToSend;
    item.Actions = kCommandAction;
    item.FileName = commandName;
    item.FileSize = 0;
    item.SendTime = now;
    item.ReceiverID = receiverId;
    item.Desc = desc;
    item.Priority = priority;
    return store.RegisterFileToSend(item);
}

Result<qint64> QueueCommandOnce(Store &store, const QString &commandName, const QString &receiverId,
                                const QString &desc, int priority, const QDateTime &now)
{
    auto waiting = store.FindWaitingCommand(commandName, receiverId);
    // A failed lookup passes on the store's message and code, and nothing is queued.
    if (!waiting)
        return Result<qint64>::failure(waiting.error(), waiting.code());
    if (!waiting->isEmpty())
        return qint64(0);
    return QueueCommand(store, commandName, receiverId, desc, priority, now);
}

} // namespace dc
