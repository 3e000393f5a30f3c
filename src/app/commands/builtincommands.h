#pragma once

#include "app/commands/command.h"

#include <memory>

namespace dc {

std::unique_ptr<Command> makeRunCommand();
std::unique_ptr<Command> makeMaintenanceCommand();
std::unique_ptr<Command> makeEncodePasswordCommand();

} // namespace dc
