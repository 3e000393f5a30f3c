#pragma once

#include "db/dialect.h"

#include <QDateTime>
#include <QVariant>

namespace dc::bind {

// Text as text: an empty string stays an empty string rather than NULL.
inline QVariant text(const QString &s)
{
    return s.isNull() ? QVariant(QStringLiteral("")) : QVariant(s);
}

// A date-time in the stored form; an invalid one, or the old "zero date"
// (30 December 1899) some callers hand over, becomes NULL.
inline QVariant dateTime(const QDateTime &when)
{
    if (!when.isValid() || when.date() <= QDate(1899, 12, 30))
        return QVariant(QMetaType::fromType<QString>());
    return QVariant(toSqlDateTime(when));
}

// A NULL text value.
inline QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

inline QVariant integer(qint64 n)
{
    return QVariant(n);
}

} // namespace dc::bind
