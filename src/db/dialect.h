#pragma once

#include "db/connectionparams.h"

#include <QDateTime>
#include <QString>

namespace dc {

// The SQL that differs between the backends, in one place per backend.
// Times are stored as local date-times to the second (TEXT
// "YYYY-MM-DD HH:MM:SS" on SQLite, timestamp(0) on PostgreSQL), so the same
// text and the same comparisons work on both.
struct SqlDialect {
    DatabaseBackend backend;
    QString now;          // the database's current local time, to the second
    QString identityKey;  // a 64-bit key the database assigns on insert
    QString dateTimeType;
    QString bitType;      // 0/1 flags
    QString blobType;
    QString desc;         // the Desc column, which is a keyword and must be quoted

    // Whole seconds / minute boundaries / day boundaries from `from` to `to`.
    QString secondsBetween(const QString &from, const QString &to) const;
    QString minutesBetween(const QString &from, const QString &to) const;
    QString daysBetween(const QString &from, const QString &to) const;
    // Appended to a query that wants its first row only.
    QString firstRowOnly() const { return QStringLiteral(" LIMIT 1"); }

    // Replaces {NOW} {IDENTITY} {DATETIME} {BIT} {BLOB} {DESC} in a statement.
    QString expand(QString sql) const;

    static const SqlDialect &of(DatabaseBackend backend);
};

// Date-times as the database stores and binds them.
QString toSqlDateTime(const QDateTime &when);

} // namespace dc
