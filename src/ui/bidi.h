#pragma once

#include <QString>
#include <QStringList>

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

// Persian words inside a left-to-right line (" Status : …"): isolated, so
// their numbers stay where the words put them.
inline QString rightToLeft(const QString &text)
{
    if (text.isEmpty())
        return text;
    return QChar(0x2067) + text + QChar(0x2069); // RIGHT-TO-LEFT ISOLATE … POP DIRECTIONAL ISOLATE
}

// A line of fields ("Last Outgoing Info: ID;name;address;port"): left to
// right, and each field isolated as well. Isolating the whole line alone
// is not enough: a Persian name followed by numbers forms one right-to-left
// run, and the numbers would be drawn before the name.
inline QString leftToRightFields(const QString &text, QChar separator = QLatin1Char(';'))
{
    if (text.isEmpty())
        return text;
    QStringList fields = text.split(separator);
    for (QString &field : fields)
        field = QChar(0x2068) + field + QChar(0x2069); // FIRST STRONG ISOLATE … POP DIRECTIONAL ISOLATE
    return leftToRight(fields.join(separator));
}

} // namespace dc::ui
