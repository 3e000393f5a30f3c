#pragma once

#include <QString>

namespace dc {

class Store;
struct Settings;

// The apply timer's tick: while the receiving side is idle and received
// items may be applied without the user, start the accounting program as
// long as FilesReadyToUse lists rows. Returns whether the timer should keep
// running (false once nothing waits; an intact received item starts it again).
bool applyTick(Store &store, const Settings &settings, int serverState);

inline const QString kApplyParameters = QStringLiteral(";;false;;False;False;False;True");

} // namespace dc
