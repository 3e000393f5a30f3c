#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"

#include "app/startup.h"
#include "identity/addresscheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace dc {

namespace {

class NetInfoCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("netinfo"); }
    QString summary() const override { return QStringLiteral("Show the network identity: addresses, adapters, providers"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Asks the external-address providers once (in the configured order) and prints this\n"
            "process, the external address, the adapters with their MAC addresses, the provider\n"
            "order and each provider's failure count."));
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        std::shared_ptr<StartupContext> start = openHostSession(ctx, exitCode);
        if (!start)
            return exitCode;
        ExternalAddress external(start->settings.ExtIPSitePriorities, start->settings.ExtIPSiteURLs);
        QString text;
        buildNetworkInformation(start->ProcessID, start->StartTime, external, [&text](const QString &t) {
            text = t;
            QCoreApplication::quit();
        });
        if (text.isEmpty())
            QCoreApplication::exec();
        ctx.out << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        ctx.out.flush();
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeNetInfoCommand()
{
    return std::make_unique<NetInfoCommand>();
}

} // namespace dc
