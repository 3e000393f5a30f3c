/*
 * Implements encode-password, which turns one password read from standard input into the encoded
 * text for PreConfig.xml, using EncodeWithKey and the --key value. Nothing goes to standard output
 * unless the encoding succeeds.
 */
#include "app/commands/builtincommands.h"

#include "app/passwordcodec.h"

#include <QCommandLineParser>

namespace dc {

namespace {

class EncodePasswordCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("encode-password"); }
    QString summary() const override
    {
        return QStringLiteral("Encode a database password for PreConfig.xml (reads standard input)");
    }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Reads the password from the first line of standard input and prints the form\n"
            "to put into DCDBPassword. KEY is the text of the DataBaseName element, which\n"
            "must come before DCDBPassword in the file."));
        const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("The decoding key."),
                                     QStringLiteral("KEY"));
        parser.addOption(key);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        // A missing --key and an empty one are refused alike, before any input is read.
        if (!parser.isSet(key) || parser.value(key).isEmpty()) {
            ctx.err << "datacourier encode-password: --key KEY is required and must not be empty\n";
            ctx.err.flush();
            return ExitUsage;
        }
        // Any positional argument is refused, so a password typed on the command line is never
        // encoded.
        if (!parser.positionalArguments().isEmpty()) {
            ctx.err << "datacourier encode-password: the password is read from standard input, "
                       "never from the command line\n";
            ctx.err.flush();
            return ExitUsage;
        }

        QString password = ctx.in.readLine();
        // readLine drops the line feed but not a carriage return, so a line ending in '\r\n' would
        // otherwise leave '\r' in the password.
        if (password.endsWith(QLatin1Char('\r')))
            password.chop(1);
        const auto encoded = EncodeWithKey(password, parser.value(key));
        // An encoding error exits with ExitFailure rather than ExitUsage, because the arguments
        // themselves passed every check.
        if (!encoded) {
            ctx.err << "datacourier encode-password: " << encoded.error() << "\n";
            ctx.err.flush();
            return ExitFailure;
        }
        ctx.out << *encoded << "\n";
        ctx.out.flush();
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeEncodePasswordCommand()
{
    return std::make_unique<EncodePasswordCommand>();
}

} // namespace dc
