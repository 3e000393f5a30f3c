#pragma once

#include <QIcon>

namespace dc::ui {

// The program's icon, drawn rather than shipped as a file: two arrows
// passing each other, for items going out and coming in.
QIcon appIcon();

} // namespace dc::ui
