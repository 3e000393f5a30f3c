#pragma once

#include "app/courierhost.h"

#include <QString>

namespace dc::ui {

// The progress line the clerk reads for a phase of a transfer.
QString progressText(const TransferProgress &progress);

} // namespace dc::ui
