#pragma once

#include "app/installationhome.h"
#include "app/preconfig.h"
#include "db/settings.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/clock.h"
#include "platform/result.h"

#include <QDateTime>

#include <memory>

namespace dc {

// What one run of the program knows about itself: its identity, the home,
// the bootstrap values, the log, the database and the active host's
// settings. Filled step by step by the start-up sequence.
struct StartupContext {
    qint64 ProcessID = 0;
    QDateTime StartTime;
    bool SilentStart = false;
    InstallationHome home{QStringLiteral(".")};
    PreConfiguration preConfig;
    std::unique_ptr<ActivityLog> log;
    std::unique_ptr<Store> store;
    Settings settings;
    bool hasActiveHost = false;
    QString LocalIP;

    QString TempPath() const { return home.tempPath(); }
    ~StartupContext();
};

// The messages a failed early start shows; there is no log yet to hold them.
QString bootstrapFailureMessage();
QString tempFolderFailureMessage(const QString &tempPath);
QString wrongComputerMessage(const QString &allowedComputer);

// This host's key and certificate: made once (at init, or at the first
// start of an older home) with a log line naming the fingerprint; returns
// the fingerprint.
Result<QString> ensureHostIdentity(const StartupContext &ctx);

// Where the database of this home is, from the bootstrap values.
ConnectionParams connectionParams(const PreConfiguration &preConfig, const InstallationHome &home);

// The home, its settings file, temp/ with the logs, the placement records
// and a SQLite database (with its journal files) are the owner's only:
// they hold the accounting program's login, access-code hashes and what
// every host sent. Anything that was open to others is closed and logged
// once. DataTransfer/ is left as it is: the accounting program reads it.
void keepHomeToOwner(const InstallationHome &home, const ConnectionParams &params);

// Takes the process id and start time, reads PreConfig.xml, creates the
// temp folder and installs the activity log. The error is the complete
// text to show the user.
Result<std::shared_ptr<StartupContext>> prepareStart(const QString &homeOption, bool silentStart,
                                                     const Clock &clock = SystemClock::instance());

// Opens the database and brings its schema up to date. A failure has been
// written to the log file ("Sub Main: …").
// Only run, init and maintenance change the schema (Upgrade); the other
// commands refuse a database older than this program (RequireCurrent).
enum class SchemaWork { Upgrade, RequireCurrent };
Status openDatabase(StartupContext &ctx, SchemaWork work = SchemaWork::Upgrade);

// Loads the active host's settings (when there is an active host).
Status loadActiveSettings(StartupContext &ctx);

// Opens the database, brings its schema up to date, loads the settings and
// applies the one-computer rule. A failure has been written to the log file
// ("Sub Main: …") and its text is what the user should see.
Status openDatabaseAndLoadSettings(StartupContext &ctx, SchemaWork work = SchemaWork::Upgrade);

// Writes "Sub Main: <number> >> <description>" to the log file only and
// returns the same failure, for the caller to show and exit with.
Status startupFailure(const Status &cause);

} // namespace dc
