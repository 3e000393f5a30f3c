#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

class QCommandLineParser;

namespace dc {

class CourierHost;
class InstanceGuard;

// Runs the windows around a started host until the user leaves; returns the
// exit status. Only set when this build has a desktop and one is there.
using DesktopRunner = std::function<int(CourierHost &host, InstanceGuard &guard)>;

// Exit statuses of every subcommand.
enum ExitCode : int { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

struct CommandContext {
    QString homeOption;   // --home given before the subcommand, or empty
    QString programPath;  // this executable, for launching copies of itself
    QTextStream &out;
    QTextStream &err;
    QTextStream &in;
    DesktopRunner desktop;
    // Shows why a start of the host failed on the desktop (set only with
    // `desktop`); the text also goes to the log and standard error.
    std::function<void(const QString &)> desktopFailure;
};

// One subcommand of the datacourier executable.
class Command {
public:
    virtual ~Command() = default;
    virtual QString name() const = 0;
    virtual QString summary() const = 0;
    // args: the arguments after the subcommand's name.
    virtual int execute(CommandContext &ctx, const QStringList &args) = 0;
};

// Shared parser set-up: --help and --home for every subcommand. Returns
// false when the arguments are wrong or --help was asked; exitCode then
// holds what the subcommand should return.
bool parseCommandArguments(QCommandLineParser &parser, CommandContext &ctx,
                           const QString &commandName, const QStringList &args, int &exitCode);

} // namespace dc
