/*
 * Declares one factory per built-in subcommand, each returning a new Command object owned by the
 * caller; makeCommandLine registers every one of them.
 */
#pragma once

#include "app/commands/command.h"

#include <memory>

namespace dc {

std::unique_ptr<Command> makeRunCommand();
std::unique_ptr<Command> makeMaintenanceCommand();
std::unique_ptr<Command> makeEncodePasswordCommand();
std::unique_ptr<Command> makeInitCommand();
std::unique_ptr<Command> makeHostCommand();
std::unique_ptr<Command> makeConfigCommand();
std::unique_ptr<Command> makeQueueCommand();
std::unique_ptr<Command> makeReceivedCommand();
std::unique_ptr<Command> makeStatusCommand();
std::unique_ptr<Command> makeSendNextCommand();
std::unique_ptr<Command> makeNetInfoCommand();
std::unique_ptr<Command> makeIdentityCommand();
std::unique_ptr<Command> makeFleetCommand();

} // namespace dc
