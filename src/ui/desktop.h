#pragma once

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

} // namespace dc::ui
