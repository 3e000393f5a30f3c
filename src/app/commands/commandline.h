#pragma once

#include "app/commands/command.h"

#include <memory>
#include <vector>

namespace dc {

// datacourier [--home DIR] [--help] [--version] [--man] <subcommand> [args…]
//
// With no subcommand the host runs. An argument text that is not a
// subcommand is read the way older installations passed their two flags
// ("True;True" runs maintenance, a first field True starts silently).
class CommandLine {
public:
    CommandLine();
    ~CommandLine();

    void add(std::unique_ptr<Command> command);
    int run(const QStringList &arguments, QTextStream &out, QTextStream &err, QTextStream &in);
    void setDesktopRunner(DesktopRunner runner) { m_desktop = std::move(runner); }
    void setDesktopFailureNotice(std::function<void(const QString &)> notice) { m_desktopFailure = std::move(notice); }

    // True when these arguments run the host with its windows (not
    // --headless, not another subcommand, not the maintenance pass); the
    // entry point decides from it which kind of application to create.
    static bool wantsDesktop(const QStringList &arguments);
    QString helpText() const;
    // In the order --help lists them; the manual runs each one's --help.
    const std::vector<std::unique_ptr<Command>> &commands() const { return m_commands; }

private:
    Command *find(const QString &name) const;
    std::vector<std::unique_ptr<Command>> m_commands;
    DesktopRunner m_desktop;
    std::function<void(const QString &)> m_desktopFailure;
};

// The command line with every subcommand this build knows.
std::unique_ptr<CommandLine> makeCommandLine();

} // namespace dc
