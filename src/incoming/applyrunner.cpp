#include "incoming/applyrunner.h"

#include "db/settings.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/shelllaunch.h"

#include <QDir>

namespace dc {

bool applyTick(Store &store, const Settings &settings, int serverState)
{
    if (serverState != 1 || !settings.AutoApplyReceivedFiles)
        return true;
    auto rows = store.FilesReadyToUse();
    if (!rows) {
        // The database is unreachable: try again on the next tick.
        WriteLog(QStringLiteral("tmrApply: ") + rows.error(), true);
        return true;
    }
    if (rows->isEmpty())
        return false;
    ShellLaunch(QDir(settings.ProgramBinaryPath).filePath(settings.ProgramBinaryName), 1, kApplyParameters, QString());
    return true;
}

} // namespace dc
