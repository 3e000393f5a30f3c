#pragma once

#include "platform/result.h"

#include <QString>

namespace dc {

class Store;

namespace schema {

// One item for many receivers, as other programs ask for it through the
// database: a row inserted into the view SendToGroup (FileID, GroupName)
// turns the registered FileOut row into one row per receiver of the group
// (HostGroup; "*" for every host but this one), all sharing the source of
// the registered row. Both backends take the same INSERT; a trigger does
// the work (on PostgreSQL through a trigger function, beside which the
// function RegisterFileToSendToGroup registers and spreads in one call).
// Creates whatever of it is missing.
Status ensureSendToGroup(Store &store, const QString &routine);

} // namespace schema
} // namespace dc
