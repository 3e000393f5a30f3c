#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>

namespace dc {

// One block of a streamed file compressed on its own with zstd (libzstd), so
// that any block can be the first one sent after a resume.

// The block compressed at `level`; empty when it would not be smaller.
QByteArray compressBlock(QByteArrayView block, int level);
// The block a peer compressed; refused when it is damaged or would
// expand to more than `maxSize` bytes (it says its own size, which is
// checked before anything is expanded).
Result<QByteArray> decompressBlock(QByteArrayView compressed, qsizetype maxSize);

} // namespace dc
