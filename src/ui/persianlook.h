#pragma once

#include <QFont>

class QApplication;

namespace dc::ui {

// Tahoma where it is installed, otherwise a face with every Persian glyph
// (Noto Sans Arabic), otherwise whatever the system offers.
QFont persianFont(int pointSize = 9);

// Right to left and the Persian font for every window of the application.
void applyPersianLook(QApplication &app);

} // namespace dc::ui
