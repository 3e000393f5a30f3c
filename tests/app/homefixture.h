#pragma once

#include "db/store.h"
#include "support/exerunner.h"
#include "support/temphome.h"
#include "support/testdatabase.h"

#include <memory>

namespace dc::test {

// Runs `datacourier --home <home> <args…>` and returns what happened.
inline ExeResult dcIn(const TempHome &home, const QStringList &args, const QByteArray &input = {})
{
    return runDatacourier(QStringList{QStringLiteral("--home"), home.root()} + args, input);
}

// `datacourier init` for host `id` on `port`; on PostgreSQL into `pg`.
ExeResult initHome(const TempHome &home, const QString &id, int port, const TestDatabase *pg = nullptr);

// The home's database, opened directly for inspection.
std::unique_ptr<Store> openHomeStore(const TempHome &home, const TestDatabase *pg = nullptr);

QByteArray todaysLog(const TempHome &home);

} // namespace dc::test
