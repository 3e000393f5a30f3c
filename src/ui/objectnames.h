#pragma once

#include <QLatin1String>

namespace dc::ui {

// Gives a control its traditional name (what the tests find it by).
template <typename W>
W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace dc::ui
