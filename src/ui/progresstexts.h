#pragma once

#include "app/courierhost.h"

#include <QString>

namespace dc::ui {

// The progress line the clerk reads for a phase of a transfer.
QString progressText(const TransferProgress &progress);
// A streamed item's rate and time left, " (12.3 MB/s، 0:01:20 مانده)"; empty
// when the transfer does not stream.
QString rateSuffix(const TransferProgress &progress);

} // namespace dc::ui
