#pragma once

#include "db/dialect.h"
#include "platform/result.h"

namespace dc {

// What a refused row change means to the user, whichever backend refused
// it. The desktop shows its two messages from this.
enum class RowErrorKind { Other, MissingValue, DuplicateKey };

RowErrorKind classifyRowError(DatabaseBackend backend, const Status &failure);

// The numbers the host editor has always reported these errors by: 515 for
// a missing required value, 2627 for a duplicate key, otherwise the
// failure's own code.
int legacyRowErrorNumber(RowErrorKind kind, int nativeCode);

} // namespace dc
