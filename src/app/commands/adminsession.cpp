/*
 * Opens a home's database for command-line work and, when a host of the same home is already
 * running, forwards a request to it instead. Both openers run prepareStart and then a database
 * step, print any error to ctx.err, set exitCode to ExitFailure and return a null session. The
 * admin opener goes on when settings fail to load, while the host opener takes its result from
 * openDatabaseAndLoadSettings. handToRunningHost needs a session from one of them, because it
 * reads the store and the port setting they filled in.
 */
#include "app/commands/adminsession.h"

#include "app/instanceguard.h"
#include "app/portlock.h"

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
    // This opener always asks for RequireCurrent; openHostSession lets the caller choose the
    // schema work.
    if (Status s = openDatabase(*session, SchemaWork::RequireCurrent); !s) {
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

std::shared_ptr<StartupContext> openHostSession(CommandContext &ctx, int &exitCode, SchemaWork work)
{
    // fail prints the message, sets exitCode and returns the null session that every failure path
    // of this function hands back.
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
    if (Status s = openDatabaseAndLoadSettings(*session, work); !s)
        return fail(s.error());
    return session;
}

int reportError(CommandContext &ctx, const QString &command, const QString &message, int code)
{
    ctx.err << "datacourier " << command << ": " << message << "\n";
    ctx.err.flush();
    return code;
}

std::optional<int> handToRunningHost(CommandContext &ctx, StartupContext &session, const QString &command,
                                     const QStringList &request)
{
    if (!session.hasActiveHost || !session.store)
        return std::nullopt;
    const quint16 port = session.settings.Port;
    // A lookup error and a lookup that finds nobody both count as no running host, so the caller
    // does the work locally.
    auto holder = findLivePortHolder(*session.store, port);
    if (!holder || !holder->has_value())
        return std::nullopt;
    // An item may take long to send; the host answers when it is done.
    constexpr int kHourMs = 3600 * 1000;
    const auto reply = InstanceGuard::askRunningCopy(session.home.root(), port, request, kHourMs);
    // The process ID in this message comes from the port holder found above.
    if (!reply)
        return reportError(ctx, command,
                           QStringLiteral("the host of this home is running (process %1) but did not answer; try again, "
                                          "or stop it and repeat the command")
                               .arg((*holder)->ProcessID));
    if (!reply->out.isEmpty())
        ctx.out << reply->out << "\n";
    if (!reply->err.isEmpty())
        ctx.err << "datacourier " << command << ": " << reply->err << "\n";
    ctx.out.flush();
    ctx.err.flush();
    return reply->exitCode;
}

} // namespace dc
