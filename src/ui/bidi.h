#pragma once

#include <QString>

namespace dc::ui {

// Left-to-right data (paths, codes, addresses, the info lines) inside the
// right-to-left windows: isolated, so a path keeps its leading slash where
// it belongs and "ID;name;address;port" keeps its order around a Persian
// name.
inline QString leftToRight(const QString &text)
{
    if (text.isEmpty())
        return text;
    return QChar(0x2066) + text + QChar(0x2069); // LEFT-TO-RIGHT ISOLATE … POP DIRECTIONAL ISOLATE
}

} // namespace dc::ui
