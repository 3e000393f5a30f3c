#pragma once

#include "platform/result.h"

#include <QString>

namespace dc {

// Unpacks a received archive: a FOLDER item into the destination itself,
// anything else into the destination's parent (the names come from the
// archive). Creates the folders it needs and deletes the temporary file.
Status MoveRecievedFile(const QString &tempFile, const QString &destination, const QString &dataType);

} // namespace dc
