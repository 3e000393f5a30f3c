#pragma once

#include <QString>

namespace dc {

// A dotted IPv4 address: exactly four parts of decimal digits only, each at
// most 255, leading zeros allowed; any blank or line end makes it invalid.
bool IsValidIP(const QString &text);

} // namespace dc
