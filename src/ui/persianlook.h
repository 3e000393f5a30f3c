#pragma once

#include <QFont>

class QApplication;

namespace dc::ui {

// Tahoma where it is installed, otherwise a face with every Persian glyph
// (Noto Sans Arabic), otherwise whatever the system offers.
QFont persianFont(int pointSize = 9);

// Right to left, the Persian font and Qt's own Persian texts (the standard
// buttons of every question: بله, نه, تأیید, انصراف …) for every window
// of the application. False when Qt's Persian translation is not installed
// (the buttons then stay English).
bool applyPersianLook(QApplication &app);

} // namespace dc::ui
