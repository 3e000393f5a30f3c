/*
 * Registers the maintenance command. It parses its arguments, opens the host session with schema
 * upgrade, and purges old files from the temp folder. Only when a host is active does it apply
 * path corrections and delete old queue items through the transfer services. Each failure is
 * passed through startupFailure, printed to standard error, and ends the command with ExitFailure;
 * parse and session helpers set their own exit code.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"

#include "app/pathcorrections.h"
#include "app/startup.h"
#include "app/transferservices.h"
#include "outgoing/housekeeping.h"

#include <QCommandLineParser>

namespace dc {

namespace {

// The number the start-up handler reports with a file that cannot be
// deleted (the classic "Path/File access error").
constexpr int kPathFileAccessError = 75;

class MaintenanceCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("maintenance"); }
    QString summary() const override
    {
        return QStringLiteral("Purge old temporary files and old queue rows, then end");
    }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Deletes files older than 30 days from temp/ and cleans up the database. "
            "Every normal start runs this in a separate process."));
        int exitCode = ExitOk;
        // When parseCommandArguments returns false it has already set exitCode, for --help or
        // wrong usage, and that code is returned unchanged.
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;

        const std::shared_ptr<StartupContext> start = openHostSession(ctx, exitCode, SchemaWork::Upgrade);
        if (!start)
            return exitCode;
        // The temp purge runs before the active-host check, so it happens even in a home with no
        // host settings.
        if (Status purged = PurgeTempFolder(start->TempPath()); !purged) {
            // The purge error is given kPathFileAccessError as its code before startupFailure
            // formats it; the cleanup failure below is passed on as it came.
            const Status failure = startupFailure(Status::failure(purged.error(), kPathFileAccessError));
            ctx.err << failure.error() << "\n";
            ctx.err.flush();
            return ExitFailure;
        }
        if (!start->hasActiveHost)
            return ExitOk; // nothing to clean up without settings
        // The corrections change start->settings before TransferServices is built from the same
        // StartupContext, so the cleanup works on the corrected paths.
        applyPathCorrections(start->settings, start->home.root());
        TransferServices services(*start);
        if (Status cleaned = CleanupOldItems(services.context()); !cleaned) {
            const Status failure = startupFailure(cleaned);
            ctx.err << failure.error() << "\n";
            ctx.err.flush();
            return ExitFailure;
        }
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeMaintenanceCommand()
{
    return std::make_unique<MaintenanceCommand>();
}

} // namespace dc
