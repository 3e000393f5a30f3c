#pragma once

#include "db/rows.h"
#include "platform/result.h"

#include <QDateTime>
#include <QList>

namespace dc {

class Store;

// Whether a partner counts as stale: it was in contact once, and not for
// longer than `staleAfterSecond`. A partner never heard from is not
// stale (a new branch would be from the first minute); it shows as such.
bool isStale(const FleetRow &row, const QDateTime &now, int staleAfterSecond);

// Partners that went stale since the last look: each is marked in its
// Host row and returned once, so the caller tells about it once, not at
// every look; a contact clears the mark.
Result<QList<FleetRow>> newlyStale(Store &store, const QString &self, const QDateTime &now, int staleAfterSecond);

} // namespace dc
