/*
 * Reads the old one-text argument into two flags. Fields after the second are ignored, and 'True'
 * alone sets only SilentStart.
 */
#include "app/legacyarguments.h"

#include <QStringList>

namespace dc {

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
