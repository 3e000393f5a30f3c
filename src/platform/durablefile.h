#pragma once

class QFileDevice;

namespace dc {

// Flushes Qt's buffer and asks the system to put the file's data on the
// disk (fdatasync), so that a checkpoint reported to a peer survives a
// crash or a power cut. False when either step fails.
bool syncData(QFileDevice &file);

} // namespace dc
