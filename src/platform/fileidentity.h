#pragma once

#include <QString>

namespace dc {

// Text that changes when the file at `path` is replaced or rewritten
// (device, inode, size and modification time where the system has them);
// empty when there is no such file. Lets a record of what was placed tell
// the file it wrote from a later one of the same name.
QString fileIdentity(const QString &path);

} // namespace dc
