/*
 * Builds this executable's command line by registering each built-in subcommand once.
 */
#include "app/commands/builtincommands.h"

#include "app/commands/commandline.h"

namespace dc {

// The order of the add calls is the order in which --help and the manual list the commands.
std::unique_ptr<CommandLine> makeCommandLine()
{
    auto line = std::make_unique<CommandLine>();
    line->add(makeRunCommand());
    line->add(makeInitCommand());
    line->add(makeStatusCommand());
    line->add(makeHostCommand());
    line->add(makeConfigCommand());
    line->add(makeQueueCommand());
    line->add(makeReceivedCommand());
    line->add(makeSendNextCommand());
    line->add(makeNetInfoCommand());
    line->add(makeIdentityCommand());
    line->add(makeFleetCommand());
    line->add(makeMaintenanceCommand());
    line->add(makeEncodePasswordCommand());
    return line;
}

} // namespace dc
