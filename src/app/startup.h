#pragma once

#include "app/installationhome.h"
#include "app/legacyarguments.h"
#include "app/preconfig.h"
#include "platform/activitylog.h"
#include "platform/clock.h"
#include "platform/result.h"

#include <QDateTime>

#include <memory>

namespace dc {

// What every start has before the database is touched: this run's
// identity, the home, the bootstrap values and the activity log.
struct StartupContext {
    qint64 ProcessID = 0;
    QDateTime StartTime;
    bool SilentStart = false;
    InstallationHome home{QStringLiteral(".")};
    PreConfiguration preConfig;
    std::unique_ptr<ActivityLog> log;

    QString TempPath() const { return home.tempPath(); }
};

// The messages a failed early start shows; there is no log yet to hold them.
QString bootstrapFailureMessage();
QString tempFolderFailureMessage(const QString &tempPath);

// Takes the process id and start time, reads PreConfig.xml, creates the
// temp folder and installs the activity log. The error is the complete
// text to show the user.
Result<std::shared_ptr<StartupContext>> prepareStart(const QString &homeOption, bool silentStart,
                                                     const Clock &clock = SystemClock::instance());

} // namespace dc
