/*
 * Holds the registered subcommands and turns the process arguments into a call to one of them. run
 * first consumes global options (--home, --help, --version, --man) up to the first other argument.
 * It then dispatches by subcommand name, passes leading options to the run command, or reads the
 * rest as the legacy flag text. wantsDesktop repeats the same split without printing or running
 * anything, so the entry point can choose the application type before run is called.
 */
#include "app/commands/commandline.h"

#include "app/commands/manpage.h"
#include "app/legacyarguments.h"
#include "platform/conversions.h"

#include <QCoreApplication>

namespace dc {

CommandLine::CommandLine() = default;
CommandLine::~CommandLine() = default;

void CommandLine::add(std::unique_ptr<Command> command)
{
    m_commands.push_back(std::move(command));
}

Command *CommandLine::find(const QString &name) const
{
    // Linear search; when two commands share a name, the first one added wins.
    for (const auto &c : m_commands)
        if (c->name() == name)
            return c.get();
    return nullptr;
}

QString CommandLine::helpText() const
{
    QString text = QStringLiteral(
        "Usage: datacourier [--home DIR] <command> [options]\n"
        "\n"
        "DataCourier sends queued files, folders, stored content and commands between\n"
        "the hosts of one company and receives theirs.\n"
        "\n"
        "Global options:\n"
        "  --home DIR   installation home (default: $DATACOURIER_HOME, else %1)\n"
        "  -h, --help   show this help\n"
        "  --version    show the version\n"
        "  --man        print this manual in man(7) format\n"
        "\n"
        "Commands:\n").arg(QStringLiteral("~/.local/share/DataCourier"));
    for (const auto &c : m_commands)
        text += QStringLiteral("  %1%2\n").arg(c->name(), -18).arg(c->summary());
    text += QStringLiteral(
        "\nWithout a command the host runs. 'datacourier <command> --help' describes a command.\n"
        "The older argument text is understood too: \"True;True\" runs maintenance.\n");
    return text;
}

bool CommandLine::wantsDesktop(const QStringList &arguments)
{
    // Index 0 is the program path. '--home' skips its value as well, and any other argument ends
    // the global part, so --help or --version there leaves rest starting with an option.
    qsizetype i = 1;
    for (; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("--home"))
            ++i;
        else if (!a.startsWith(QLatin1String("--home=")))
            break;
    }
    QStringList rest = arguments.mid(i);
    // 'run' is dropped so that its own options are checked below in the same way as options given
    // without a subcommand.
    if (!rest.isEmpty() && rest.first() == QLatin1String("run"))
        rest.removeFirst();
    else if (!rest.isEmpty() && !rest.first().startsWith(QLatin1Char('-'))) {
        // Another subcommand, or the legacy text: only a start without the
        // maintenance flag shows windows.
        const QString legacyText = rest.join(QLatin1Char(' '));
        // This is the same test run uses to tell legacy text from an unknown command; text that
        // fails it returns false here, and run then reports it as unknown.
        if (!legacyText.contains(QLatin1Char(';')) && !legacyToBoolean(legacyText))
            return false;
        return !parseLegacyArguments(legacyText).MaintenanceRun;
    }
    // Example: 'datacourier --home /x run --headless' leaves rest as [--headless] and returns
    // false.
    for (const QString &a : rest)
        if (a == QLatin1String("--headless") || a == QLatin1String("-h") || a == QLatin1String("--help")
            || a == QLatin1String("--version") || a == QLatin1String("--man"))
            return false;
    return true;
}

int CommandLine::run(const QStringList &arguments, QTextStream &out, QTextStream &err, QTextStream &in)
{
    // An empty argument list gives an empty programPath.
    CommandContext ctx{QString(), arguments.value(0), out, err, in, m_desktop, m_desktopFailure};
    qsizetype i = 1;
    for (; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            out << helpText();
            out.flush();
            return ExitOk;
        }
        if (a == QLatin1String("--version")) {
            out << "datacourier " << QCoreApplication::applicationVersion() << "\n";
            out.flush();
            return ExitOk;
        }
        if (a == QLatin1String("--man")) {
            out << manPage(*this);
            out.flush();
            return ExitOk;
        }
        // A trailing --home with no folder is a usage error rather than an empty home.
        if (a == QLatin1String("--home")) {
            if (i + 1 >= arguments.size()) {
                err << "datacourier: --home needs a folder\n";
                err.flush();
                return ExitUsage;
            }
            ctx.homeOption = arguments.at(++i);
            continue;
        }
        if (a.startsWith(QLatin1String("--home="))) {
            // Seven is the length of '--home=', so '--home=/srv/dc' sets /srv/dc.
            ctx.homeOption = a.mid(7);
            continue;
        }
        break;
    }

    const QStringList rest = arguments.mid(i);
    if (rest.isEmpty())
        return find(QStringLiteral("run"))->execute(ctx, {});

    if (Command *command = find(rest.first()))
        return command->execute(ctx, rest.mid(1));

    if (rest.first().startsWith(QLatin1Char('-'))) {
        // An option for the default command, such as --headless.
        return find(QStringLiteral("run"))->execute(ctx, rest);
    }

    // Not a command name: the legacy flag text (which the shell may have
    // split into several arguments). Only text that looks like it counts, so
    // a mistyped command name is reported rather than starting the host.
    const QString legacyText = rest.join(QLatin1Char(' '));
    if (!legacyText.contains(QLatin1Char(';')) && !legacyToBoolean(legacyText)) {
        err << "datacourier: unknown command '" << rest.first() << "'\n"
            << "Try 'datacourier --help'.\n";
        err.flush();
        return ExitUsage;
    }
    const LegacyFlags flags = parseLegacyArguments(legacyText);
    if (flags.MaintenanceRun)
        return find(QStringLiteral("maintenance"))->execute(ctx, {});
    QStringList runArgs;
    if (flags.SilentStart)
        runArgs << QStringLiteral("--silent");
    return find(QStringLiteral("run"))->execute(ctx, runArgs);
}

} // namespace dc
