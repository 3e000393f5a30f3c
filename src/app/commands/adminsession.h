#pragma once

#include "app/commands/command.h"
#include "app/startup.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace dc {

// Opens the home's database for an administration command: bootstrap file,
// log, database and schema, but no start-up rules. On failure the message
// has been printed and exitCode is set.
std::shared_ptr<StartupContext> openAdminSession(CommandContext &ctx, int &exitCode);

// Opens the home as a start does: bootstrap file, log, database, schema,
// settings and the one-computer rule. On failure the message has been
// printed and exitCode is set.
std::shared_ptr<StartupContext> openHostSession(CommandContext &ctx, int &exitCode,
                                                SchemaWork work = SchemaWork::RequireCurrent);

// When a host of this home is running, hands `request` to it (it does the
// work, so one process writes the queue), prints its answer and returns its
// exit code. Nothing when no host runs: the caller does the work itself.
std::optional<int> handToRunningHost(CommandContext &ctx, StartupContext &session, const QString &command,
                                     const QStringList &request);

// Prints "datacourier <command>: <message>" to standard error and returns
// the exit code to use.
int reportError(CommandContext &ctx, const QString &command, const QString &message, int code = ExitFailure);

} // namespace dc
