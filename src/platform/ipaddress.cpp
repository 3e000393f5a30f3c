/*
 * Checks a dotted-quad IPv4 string by splitting it on dots and testing each part's characters and
 * value.
 */
#include "platform/ipaddress.h"

#include <QStringList>

namespace dc {

bool IsValidIP(const QString &text)
{
    if (text.trimmed().isEmpty())
        return false;
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty())
            return false;
        // Only ASCII digits pass, so parts such as "+1", " 1" or "1\n" make the address invalid.
        for (const QChar ch : part)
            if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
                return false;
        bool ok = false;
        const qlonglong value = part.toLongLong(&ok);
        // A very long run of digits fails to convert and is rejected. Leading zeros are kept, so
        // "0255" reads as 255 and passes.
        if (!ok || value > 255)
            return false;
    }
    return true;
}

} // namespace dc
