#pragma once

#include "platform/result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace dc {

class Store;

// Bringing any database, empty or created by an older version, to the
// current schema. Every step asks the catalog first and changes only what
// is missing, so running it again changes nothing.
namespace schema {

// Creates each base table that does not exist yet, in its current form. On
// an empty database that is all of them.
Status ensureBaseTables(Store &store);

// The later additions: ExtIPSitePriorities, HostsStatus, FileOut.Priority,
// the waiting view with Priority, RegisterFileToSend with Priority (the
// PostgreSQL function), FileIn.Usable, the FilesReadyToUse view, the
// view SendToGroup with its trigger (see groupschema.h) and the indexes. A failing step does not stop the others; the first failure is
// returned and the caller logs it and goes on, as an upgrade that cannot
// finish must not stop the host.
Status ApplyDBChanges(Store &store);
// The same, telling each step that fails to `stepFailed` and going on with
// the next; returns the first failure.
Status ApplyDBChangesEachStep(Store &store, const std::function<void(const Status &)> &stepFailed);

// The columns the settings and the port lock cannot do without: the six
// Config column groups and the Lock table's later columns. A failure here
// ends start-up.
Status repairStartupSchema(Store &store);

// What the last run changed, for log lines and tests.
QStringList &changeLog();

// The schema's version: ApplyDBChanges records it in the table DCSchema
// once every step has succeeded; a database without the table is older.
constexpr int kCurrentVersion = 6;
Result<int> storedVersion(Store &store);

// The whole upgrade as a start runs it, once: under a lock that every
// process upgrading the same database takes (a lock file beside a SQLite
// file, an advisory lock on PostgreSQL), and not at all when the stored
// version is current. ensureBaseTables and repairStartupSchema failures end
// it; an ApplyDBChanges failure is handed to `upgradeFailed` and the rest
// goes on.
Status upgrade(Store &store, const std::function<void(const Status &)> &upgradeFailed);

// For commands that only read or change rows: a database older than this
// program is refused with the command that brings it up to date.
Status requireCurrent(Store &store);

} // namespace schema
} // namespace dc
