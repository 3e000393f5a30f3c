#include "app/startup.h"

#include "platform/processinfo.h"

namespace dc {

QString bootstrapFailureMessage()
{
    return QStringLiteral("There is a problem accessing Configuration defined in 'PreConfig.xml'\n"
                          "Please check the file and try again!");
}

QString tempFolderFailureMessage(const QString &tempPath)
{
    return QStringLiteral("Error in creating Temporry path: \n") + tempPath;
}

Result<std::shared_ptr<StartupContext>> prepareStart(const QString &homeOption, bool silentStart,
                                                     const Clock &clock)
{
    using R = Result<std::shared_ptr<StartupContext>>;
    auto ctx = std::make_shared<StartupContext>();
    ctx->ProcessID = currentProcessId();
    ctx->StartTime = clock.now();
    ctx->SilentStart = silentStart;
    ctx->home = InstallationHome::resolve(homeOption);

    auto pre = loadPreConfiguration(ctx->home.preConfigPath());
    if (!pre)
        return R::failure(bootstrapFailureMessage() + QStringLiteral("\n(") + pre.error()
                          + QStringLiteral(")"));
    ctx->preConfig = *pre;

    if (!ctx->home.ensureTempFolder())
        return R::failure(tempFolderFailureMessage(ctx->TempPath()));

    ctx->log = std::make_unique<ActivityLog>(ctx->TempPath(), clock);
    installActivityLog(ctx->log.get());
    return R(ctx);
}

} // namespace dc
