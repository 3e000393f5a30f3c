/*
 * Names the backend for messages and builds connection parameters. describe() gives the database's
 * location without the password, and postgresFromKeyValues() fills a PostgreSQL setup from
 * space-separated key=value pairs over fixed defaults.
 */
#include "db/connectionparams.h"

#include <QStringList>

namespace dc {

QString backendName(DatabaseBackend backend)
{
    return backend == DatabaseBackend::PostgreSQL ? QStringLiteral("PostgreSQL")
                                                  : QStringLiteral("SQLite");
}

QString ConnectionParams::describe() const
{
    if (backend == DatabaseBackend::SQLite)
        return QStringLiteral("SQLite database %1").arg(sqlitePath);
    return QStringLiteral("PostgreSQL database %1 on %2:%3 as %4")
        .arg(databaseName, host)
        .arg(port)
        .arg(user);
}

ConnectionParams ConnectionParams::postgresFromKeyValues(const QString &text)
{
    ConnectionParams p;
    p.backend = DatabaseBackend::PostgreSQL;
    // These defaults stay when the text lacks the key; port keeps 5432 from its member
    // initializer.
    p.host = QStringLiteral("127.0.0.1");
    p.databaseName = QStringLiteral("postgres");
    const QStringList pairs = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const QString key = pair.section(QLatin1Char('='), 0, 0);
        // Section 1 runs to the end of the pair, so only the first '=' splits: "password=a=b"
        // gives the value "a=b".
        const QString value = pair.section(QLatin1Char('='), 1);
        // Unknown keys are ignored, and a port that is not a number becomes 0 through toInt().
        if (key == QLatin1String("host"))
            p.host = value;
        else if (key == QLatin1String("port"))
            p.port = value.toInt();
        else if (key == QLatin1String("user"))
            p.user = value;
        else if (key == QLatin1String("password"))
            p.password = value;
        else if (key == QLatin1String("dbname"))
            p.databaseName = value;
    }
    return p;
}

} // namespace dc
