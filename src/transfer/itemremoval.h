#pragma once

#include "transfer/transfercontext.h"

namespace dc {

// Removing one item with what belongs to it: its stored content, or the file
// or folder LocalPath/FileName. Missing files do not stop the removal; the
// row goes in any case. Both log "DeleteFileOut:" / "DeleteFileIn:" and
// return false when the row cannot be read or deleted.

// An item to send: its source file (DATA) or folder (FOLDER) on this host.
// Rows queued together for many receivers share one source, which goes only
// with the last of them; until then only the row goes.
bool DeleteFileOut(TransferContext &ctx, qint64 fileId);

// A received item: what was placed for it, but never anything outside the
// folders received items may be placed in.
bool DeleteFileIn(TransferContext &ctx, qint64 fileId);

} // namespace dc
