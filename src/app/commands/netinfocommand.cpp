/*
 * Implements the netinfo command. After argument parsing and opening the host session, it builds
 * an ExternalAddress from the configured provider priorities and URLs. It then reports the
 * process, the external address, the adapters and the provider state, either as text from
 * buildNetworkInformation or as a JSON object. Both paths are callback-driven: the callback stores
 * the answer and calls quit, and exec runs the event loop only while the answer is still missing.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"
#include "app/commands/jsonoutput.h"

#include "app/startup.h"
#include "identity/addresscheck.h"
#include "platform/networkadapters.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>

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
        const QCommandLineOption json = jsonOption();
        parser.addOption(json);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        std::shared_ptr<StartupContext> start = openHostSession(ctx, exitCode);
        if (!start)
            return exitCode;
        // The ExternalAddress lives on this stack frame, and both paths wait on it before
        // returning, so it outlives its callbacks.
        ExternalAddress external(start->settings.ExtIPSitePriorities, start->settings.ExtIPSiteURLs);
        if (parser.isSet(json))
            return printJsonInformation(ctx, *start, external);
        QString text;
        // The callback may already have run when buildNetworkInformation returns; in that case
        // text is set and the event loop is never entered.
        buildNetworkInformation(start->ProcessID, start->StartTime, external, [&text](const QString &t) {
            text = t;
            QCoreApplication::quit();
        });
        if (text.isEmpty())
            QCoreApplication::exec();
        // CRLF pairs in the built text become plain line breaks; the copy leaves text itself
        // unchanged.
        ctx.out << QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        ctx.out.flush();
        return ExitOk;
    }

private:
    static int printJsonInformation(CommandContext &ctx, const StartupContext &start, ExternalAddress &external)
    {
        std::optional<GetIpResult> answer;
        // The same wait as in the text path: the answer is stored and the loop quit, and exec runs
        // only if nothing arrived yet.
        external.GetIP([&answer](const GetIpResult &result) {
            answer = result;
            QCoreApplication::quit();
        });
        if (!answer)
            QCoreApplication::exec();
        QJsonArray adapters;
        for (const NetworkAdapter &a : GetNetworkAdapters())
            adapters.append(QJsonObject{{QStringLiteral("name"), a.name},
                                        {QStringLiteral("address"), a.address},
                                        {QStringLiteral("mac"), a.mac}});
        // The order is kept as the provider numbers; the names are what
        // a reader can act on.
        QJsonArray order;
        // order() is read as a string of digits, each an index into kExtIPSiteNames. Characters
        // that are not digits or are out of range are skipped; for example, an order of "20" lists
        // provider 2, then provider 0.
        for (const QChar c : external.order())
            if (const int i = c.digitValue(); i >= 0 && i < kExtIPSiteNames.size())
                order.append(kExtIPSiteNames.at(i));
        QJsonArray providers;
        // Every known provider is listed with the failure count at its own position, whether or
        // not it appears in the order.
        for (int i = 0; i < kExtIPSiteNames.size(); ++i)
            providers.append(QJsonObject{{QStringLiteral("name"), kExtIPSiteNames.at(i)},
                                         {QStringLiteral("failures"), external.failures()[size_t(i)]}});
        // An empty address, URL or error becomes null through jsonText, and an invalid start time
        // becomes null through jsonTime.
        printJson(ctx.out, QJsonObject{
                               {QStringLiteral("processId"), start.ProcessID},
                               {QStringLiteral("startTime"), jsonTime(start.StartTime)},
                               {QStringLiteral("externalAddress"), jsonText(answer->address)},
                               {QStringLiteral("askedUrl"), jsonText(answer->url)},
                               {QStringLiteral("error"), jsonText(answer->errorDetail)},
                               {QStringLiteral("adapters"), adapters},
                               {QStringLiteral("providerOrder"), order},
                               {QStringLiteral("providers"), providers},
                           });
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeNetInfoCommand()
{
    return std::make_unique<NetInfoCommand>();
}

} // namespace dc
