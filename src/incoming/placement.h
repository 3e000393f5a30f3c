#pragma once

#include "platform/result.h"
#include "transfer/incominghandlers.h"
#include "transfer/transfercontext.h"

namespace dc {

// Unpacks a received archive: a FOLDER item into the destination itself,
// anything else into the destination's parent (the names come from the
// archive). All or nothing: the archive is checked against the limits and
// every entry against the places items may write, unpacked into a staging
// folder beside its destination, and only then moved into place, replacing
// same-named files; a failure on the way puts back what was there. What it
// wrote is recorded for the item's removal. The temporary file is deleted
// either way.
Status MoveRecievedFile(TransferContext &ctx, const Placement &placement);

} // namespace dc
