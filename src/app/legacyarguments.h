#pragma once

#include "platform/conversions.h"

#include <QString>

namespace dc {

// The two flags older installations pass as one argument text, "True;True"
// being the maintenance run.
struct LegacyFlags {
    bool SilentStart = false;
    bool MaintenanceRun = false;
};

// Trimmed, split at ";", each field trimmed and converted; a field that does
// not convert, or is missing, leaves its flag false. Never fails.
LegacyFlags parseLegacyArguments(const QString &text);

} // namespace dc
