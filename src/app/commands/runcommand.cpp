#include "app/commands/builtincommands.h"

#include "app/courierhost.h"
#include "app/startup.h"
#include "platform/shutdownsignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace dc {

namespace {

class RunCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("run"); }
    QString summary() const override { return QStringLiteral("Run the host until stopped (the default)"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(
            QStringLiteral("Runs this host: listens for other hosts, sends its queue and "
                           "logs to temp/tvnDC-LOG-<date>.log until SIGINT or SIGTERM."));
        const QCommandLineOption headless(QStringLiteral("headless"),
                                          QStringLiteral("Run without any window."));
        const QCommandLineOption silent(QStringLiteral("silent"),
                                        QStringLiteral("Do not bring a running instance's window forward."));
        parser.addOption(headless);
        parser.addOption(silent);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;

        auto prepared = prepareStart(ctx.homeOption, parser.isSet(silent));
        if (!prepared) {
            ctx.err << prepared.error() << "\n";
            ctx.err.flush();
            return ExitFailure;
        }
        std::shared_ptr<StartupContext> start = *prepared;

        // Headless: the screen lines of the log go to standard error.
        QObject::connect(start->log.get(), &ActivityLog::screenLine, start->log.get(),
                         [&ctx](const QString &line) {
                             ctx.err << line << "\n";
                             ctx.err.flush();
                         });

        CourierHost host(start);
        ShutdownSignals shutdownSignals;
        QObject::connect(&shutdownSignals, &ShutdownSignals::shutdownRequested, &host, [&host] {
            host.stop();
            QCoreApplication::quit();
        });
        host.start();
        const int rc = QCoreApplication::exec();
        host.stop();
        installActivityLog(nullptr);
        return rc;
    }
};

} // namespace

std::unique_ptr<Command> makeRunCommand()
{
    return std::make_unique<RunCommand>();
}

} // namespace dc
