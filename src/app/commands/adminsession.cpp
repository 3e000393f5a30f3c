#include "app/commands/adminsession.h"

namespace dc {

std::shared_ptr<StartupContext> openAdminSession(CommandContext &ctx, int &exitCode)
{
    auto prepared = prepareStart(ctx.homeOption, false);
    if (!prepared) {
        ctx.err << prepared.error() << "\n";
        ctx.err.flush();
        exitCode = ExitFailure;
        return nullptr;
    }
    std::shared_ptr<StartupContext> session = *prepared;
    if (Status s = openDatabase(*session); !s) {
        ctx.err << s.error() << "\n";
        ctx.err.flush();
        exitCode = ExitFailure;
        return nullptr;
    }
    // Settings help (the folders received items lie in) but a home whose
    // settings do not load can still be administered.
    loadActiveSettings(*session);
    return session;
}

std::shared_ptr<StartupContext> openHostSession(CommandContext &ctx, int &exitCode)
{
    auto fail = [&](const QString &message) {
        ctx.err << message << "\n";
        ctx.err.flush();
        exitCode = ExitFailure;
        return std::shared_ptr<StartupContext>();
    };
    auto prepared = prepareStart(ctx.homeOption, false);
    if (!prepared)
        return fail(prepared.error());
    std::shared_ptr<StartupContext> session = *prepared;
    if (Status s = openDatabaseAndLoadSettings(*session); !s)
        return fail(s.error());
    return session;
}

int reportError(CommandContext &ctx, const QString &command, const QString &message, int code)
{
    ctx.err << "datacourier " << command << ": " << message << "\n";
    ctx.err.flush();
    return code;
}

} // namespace dc
