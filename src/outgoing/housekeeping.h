#pragma once

#include "transfer/transfercontext.h"

namespace dc {

// Removes old items by age, with what belongs to them: with N =
// OldFileAgeInDay, received items marked RTR or APS after N days, received
// ones still RDS after 10 N days, any received item after 30 N days; sent
// items (SSS) after N days and any item with a sent time after 30 N days.
// Ages count calendar-day boundaries and must exceed the limit. Then stored
// content whose item is gone is purged and the database compacted (errors
// of those two steps are ignored).
Status CleanupOldItems(TransferContext &ctx);

} // namespace dc
