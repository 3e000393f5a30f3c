/*
 * Implements the identity subcommand, which prints this host's key fingerprint and a one-line host
 * card, either as two text lines or as one JSON object. It opens a host session instead of an
 * admin session and takes the ID, name, address and port from that session's settings.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"
#include "app/commands/jsonoutput.h"

#include "app/hostcard.h"
#include "app/startup.h"

#include <QCommandLineParser>

namespace dc {

namespace {

class IdentityCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("identity"); }
    QString summary() const override
    {
        return QStringLiteral("Show this host's key fingerprint and its host card for other hosts");
    }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Prints the fingerprint of this host's key and a one-line host card. On another host,\n"
            "'datacourier host import CARD' adds this host with its key pinned, so the two hosts\n"
            "speak the secure protocol from their first contact."));
        const QCommandLineOption json = jsonOption();
        parser.addOption(json);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        // exitCode is reused here: if opening the session fails, it holds the code to return.
        std::shared_ptr<StartupContext> session = openHostSession(ctx, exitCode);
        if (!session)
            return exitCode;
        // ensureHostIdentity gives the fingerprint of this host's key; any error it reports ends
        // the command before anything is printed.
        auto fingerprint = ensureHostIdentity(*session);
        if (!fingerprint)
            return reportError(ctx, name(), fingerprint.error());
        const Settings &s = session->settings;
        // The card carries the same five values the JSON lists separately. Its text is what "host
        // import" on another host hands to HostCard::parse.
        HostCard card{s.HostID, s.HostName, s.HostIP, s.Port, *fingerprint};
        if (parser.isSet(json)) {
            printJson(ctx.out, QJsonObject{{QStringLiteral("hostId"), s.HostID},
                                           {QStringLiteral("hostName"), s.HostName},
                                           {QStringLiteral("address"), s.HostIP},
                                           {QStringLiteral("port"), int(s.Port)},
                                           {QStringLiteral("fingerprint"), *fingerprint},
                                           {QStringLiteral("card"), card.text()}});
            return ExitOk;
        }
        ctx.out << "Fingerprint: " << *fingerprint << "\n"
                << "Card: " << card.text() << "\n";
        ctx.out.flush();
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeIdentityCommand()
{
    return std::make_unique<IdentityCommand>();
}

} // namespace dc
