/*
 * Helpers shared by the app tests. initHome runs the init subcommand for a host, openHomeStore
 * opens the same database the executable uses, and todaysLog reads the day's log file. They work
 * either on the home's SQLite file or, when a TestDatabase is passed, on PostgreSQL.
 */
#include "homefixture.h"

#include <QDate>
#include <QDir>

#include <gtest/gtest.h>

namespace dc::test {

ExeResult initHome(const TempHome &home, const QString &id, int port, const TestDatabase *pg)
{
    // The host name is the id followed by " host", and the address is always 127.0.0.1. For
    // example, id B1 gives the name "B1 host".
    QStringList args{QStringLiteral("init"), QStringLiteral("--host-id"), id, QStringLiteral("--host-name"),
                     id + QStringLiteral(" host"), QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--ip"), QStringLiteral("127.0.0.1")};
    QByteArray input;
    // For PostgreSQL the password is never put in the arguments. It goes in on standard input,
    // ended by a newline, to match --password-stdin.
    if (pg) {
        const ConnectionParams &p = pg->params();
        args << QStringLiteral("--postgres") << QStringLiteral("%1:%2").arg(p.host).arg(p.port)
             << QStringLiteral("--database") << p.databaseName << QStringLiteral("--user") << p.user
             << QStringLiteral("--password-stdin");
        input = p.password.toUtf8() + "\n";
    }
    return dcIn(home, args, input);
}

std::unique_ptr<Store> openHomeStore(const TempHome &home, const TestDatabase *pg)
{
    ConnectionParams p;
    if (pg) {
        p = pg->params();
    } else {
        // Without pg the store is tvnDC.sqlite at the root of the home.
        p.backend = DatabaseBackend::SQLite;
        p.sqlitePath = home.path(QStringLiteral("tvnDC.sqlite"));
    }
    auto store = Store::open(p);
    // A failure to open is recorded as a non-fatal gtest failure, and nullptr is returned.
    if (!store) {
        ADD_FAILURE() << store.error().toStdString();
        return nullptr;
    }
    return std::move(*store);
}

QByteArray todaysLog(const TempHome &home)
{
    // The same dated log path under temp as the one the executable writes.
    return home.readFile(QStringLiteral("temp/tvnDC-LOG-%1.log")
                             .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
}

} // namespace dc::test
