#pragma once

#include "platform/result.h"

#include <QDateTime>
#include <QString>

namespace dc {

class Store;

// Queues a command for another host: a "COMMAND" row with Actions "RUN", no
// data, collection 0 and the given priority. Returns the new FileID.
Result<qint64> QueueCommand(Store &store, const QString &commandName, const QString &receiverId, const QString &desc,
                            int priority, const QDateTime &now);

// Queues the command only when no copy of it already waits for that
// receiver; returns 0 when one waits.
Result<qint64> QueueCommandOnce(Store &store, const QString &commandName, const QString &receiverId,
                                const QString &desc, int priority, const QDateTime &now);

} // namespace dc
