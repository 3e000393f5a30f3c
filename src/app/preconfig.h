#pragma once

#include "db/connectionparams.h"
#include "platform/result.h"

#include <QString>

namespace dc {

// What the bootstrap file PreConfig.xml says about reaching the database.
// The password is held decoded and must never be logged.
struct PreConfiguration {
    QString DCServer;   // PostgreSQL: host or host:port; unused for SQLite
    QString DCDBName;   // PostgreSQL: database; SQLite: file, relative to the home
    QString DCDBUser;
    QString DCDBPassword;
    DatabaseBackend backend = DatabaseBackend::SQLite; // element DCDBType
    // After the database connection is lost, the wait between attempts to
    // open it again starts at one second and doubles up to this.
    int DCReconnectMaxSecond = kDefaultReconnectMaxSecond;
    // How long a statement of the running host waits for a lock that
    // another program holds on the database before the work is put off to
    // the next tick (SQLite's busy wait, PostgreSQL's lock_timeout). Short:
    // the host waits on its one event loop, and a caller must still be
    // greeted within a second.
    int DCLockTimeoutMs = kDefaultLockTimeoutMs;
    // PostgreSQL's statement_timeout for every statement; 0: none.
    int DCStatementTimeoutMs = kDefaultStatementTimeoutMs;

    static constexpr int kDefaultReconnectMaxSecond = 60;
    static constexpr int kDefaultLockTimeoutMs = 500;
    static constexpr int kDefaultStatementTimeoutMs = ConnectionParams::kDefaultStatementTimeoutMs;
};

inline constexpr const char *kPreConfigFileName = "PreConfig.xml";

// The children of the document element are read in document order; names
// match exactly, a repeated element overrides the earlier one, unknown ones
// are ignored. DataBaseName is the key for the DCDBPassword that follows
// it. Fails when the file is missing, unreadable, not well-formed, or names
// a backend we do not know.
Result<PreConfiguration> loadPreConfiguration(const QString &path);

// Writes a bootstrap file that loadPreConfiguration reads back into the same
// values; the password is stored encoded with the database name as key.
Status savePreConfiguration(const QString &path, const PreConfiguration &config);

} // namespace dc
