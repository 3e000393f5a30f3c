#include "app/legacyarguments.h"

#include <QLocale>
#include <QStringList>

namespace dc {

std::optional<bool> legacyToBoolean(const QString &field)
{
    const QString f = field.trimmed();
    if (f.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (f.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    // Hexadecimal and octal literals in the old "&H1F" / "&O17" notation.
    if (f.size() > 2 && f.at(0) == QLatin1Char('&')) {
        const QChar radix = f.at(1).toUpper();
        const int base = radix == QLatin1Char('H') ? 16 : radix == QLatin1Char('O') ? 8 : 0;
        if (base) {
            const qlonglong n = f.mid(2).toLongLong(&ok, base);
            if (ok)
                return n != 0;
        }
        return std::nullopt;
    }
    const double n = QLocale::c().toDouble(f, &ok);
    if (ok && qIsFinite(n))
        return n != 0.0;
    return std::nullopt;
}

LegacyFlags parseLegacyArguments(const QString &text)
{
    LegacyFlags flags;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return flags;
    const QStringList fields = trimmed.split(QLatin1Char(';'));
    if (fields.size() > 0)
        flags.SilentStart = legacyToBoolean(fields.at(0)).value_or(false);
    if (fields.size() > 1)
        flags.MaintenanceRun = legacyToBoolean(fields.at(1)).value_or(false);
    return flags;
}

} // namespace dc
