#pragma once

#include "platform/result.h"

#include <QJsonArray>
#include <QTextStream>

namespace dc {

class Store;

// Items refused by their receiver, set aside, or left under way, with the
// last reason and the next attempt: what `status` and `queue list` show so
// that nothing waits unseen. Prints nothing when there are none.
Status printTroubledItems(QTextStream &out, Store &store, const QString &receiver = {});
// The same items for --json.
Result<QJsonArray> troubledItemsJson(Store &store);

} // namespace dc
