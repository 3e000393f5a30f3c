#pragma once

#include <QString>

#include <optional>

namespace dc {

// The two flags older installations pass as one argument text, "True;True"
// being the maintenance run.
struct LegacyFlags {
    bool SilentStart = false;
    bool MaintenanceRun = false;
};

// "True"/"False" in any letter case, or a number (0 is false, any other
// number true); anything else does not convert.
std::optional<bool> legacyToBoolean(const QString &field);

// Trimmed, split at ";", each field trimmed and converted; a field that does
// not convert, or is missing, leaves its flag false. Never fails.
LegacyFlags parseLegacyArguments(const QString &text);

} // namespace dc
