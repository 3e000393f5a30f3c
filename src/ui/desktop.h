#pragma once

#include <QString>

class QApplication;

namespace dc {
class CourierHost;
class InstanceGuard;
}

namespace dc::ui {

// Right to left, the Persian font, and no quitting when the last window
// hides: the program lives behind its tray icon.
void prepareDesktopApplication(QApplication &app);

// Puts the main window around a started host and runs until the user
// leaves through the closing question (or the session ends).
int runDesktop(CourierHost &host, InstanceGuard &guard);

// A start that failed before any window exists: the reason in a message
// box (the start-up messages are the program's own Persian texts).
void showStartFailure(const QString &message);

} // namespace dc::ui
