#pragma once

#include <QString>

namespace dc {

// Facts about processes and this computer, kept behind one seam so that the
// rest of the code never calls the operating system directly.
qint64 currentProcessId();

// True when a process with this id exists on this computer.
bool isProcessAlive(qint64 pid);

// The name of the program a running process of this computer was started
// from (its executable's file name); empty when the system does not say
// (another user's process, no /proc).
QString processProgramName(qint64 pid);

// The computer's name as the operating system reports it; cached after the
// first successful call.
QString localComputerName();

// True when this process can reach a desktop to show windows on: an X11
// or Wayland display on Linux, always on Windows and macOS.
bool desktopSessionAvailable();

} // namespace dc
