#pragma once

#include <QString>

namespace dc {

class CommandLine;

// datacourier(1) in man(7) markup. The usage, the global options and every
// command's part are read from the same texts `--help` prints (the global
// help and each command's own `--help`), so the manual cannot drift from the
// program; only the sections no help text covers (files, environment,
// settings, exit status, examples) are written here.
QString manPage(const CommandLine &commandLine);

} // namespace dc
