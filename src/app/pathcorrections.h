#pragma once

#include "db/settings.h"

namespace dc {

// The corrections a starting host makes to the program paths of its
// settings, so that the accounting program and received items are found:
//  1. a ProgramBinaryPath that is not a folder becomes the home;
//  2. a ProgramBinaryName not found there becomes tvnShopLedger.exe;
//  3. an ActiveHostUpdatePath that is not a folder becomes home/DataTransfer;
//  4. so does one whose first character differs from ProgramBinaryPath's
//     (exact comparison). This kept received items on the program's drive
//     on Windows; between two absolute Linux paths (both start with "/") it
//     never applies, and for a relative path it always does.
void applyPathCorrections(Settings &settings, const QString &home);

} // namespace dc
