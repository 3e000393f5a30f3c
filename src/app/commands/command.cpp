/*
 * Gives every subcommand the same --help and --home handling on top of the options it added to its
 * own QCommandLineParser, writing usage errors and help text to the context's streams.
 */
#include "app/commands/command.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace dc {

bool parseCommandArguments(QCommandLineParser &parser, CommandContext &ctx,
                           const QString &commandName, const QStringList &args, int &exitCode)
{
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption home(QStringLiteral("home"),
                                  QStringLiteral("Installation home (default: $DATACOURIER_HOME, then the per-user folder)."),
                                  QStringLiteral("DIR"));
    parser.addOption(help);
    parser.addOption(home);
    // Single-dash words are read as long options, so -home DIR works like --home DIR.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    QStringList argv = args;
    // parse treats the first element as the program name, so one is supplied here ahead of the
    // subcommand's arguments.
    argv.prepend(QStringLiteral("datacourier ") + commandName);
    if (!parser.parse(argv)) {
        ctx.err << "datacourier " << commandName << ": " << parser.errorText() << "\n"
                << "Try 'datacourier " << commandName << " --help'.\n";
        ctx.err.flush();
        exitCode = ExitUsage;
        return false;
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt's usage line names the program with a single word; it is rewritten to include the
        // subcommand, e.g. 'Usage: datacourier config'.
        text.replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                     QStringLiteral("Usage: datacourier ") + commandName);
        ctx.out << text;
        ctx.out.flush();
        exitCode = ExitOk;
        return false;
    }
    if (parser.isSet(home))
        ctx.homeOption = parser.value(home);
    return true;
}

} // namespace dc
