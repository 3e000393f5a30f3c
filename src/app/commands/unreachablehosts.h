#pragma once

#include "db/rows.h"
#include "platform/result.h"

#include <QJsonArray>
#include <QTextStream>

namespace dc {

class Store;

// "unreachable since 2026/12/13 15:58:50, next attempt 2026/12/13 16:02:10":
// a host that could not be reached and is left alone until its next
// attempt; empty for a host that can be reached.
QString unreachableText(const FleetRow &row);

// The hosts that cannot be reached now, the longest unreachable first, a
// line each. With a night's closed stores these are many: at most `limit`
// lines and a count of the rest, so that `status` stays short (`fleet`
// shows them all). Prints nothing when none is unreachable.
Status printUnreachableHosts(QTextStream &out, Store &store, const QString &self, int limit);
// All of them, for --json.
Result<QJsonArray> unreachableHostsJson(Store &store, const QString &self);

} // namespace dc
