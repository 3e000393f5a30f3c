/*
 * Gives each test its own empty database and opens stores on it. An SQLite database is a file
 * inside the object's temporary folder. A PostgreSQL one is created on the server named by the
 * environment and dropped in the destructor with WITH (FORCE), which also ends sessions still
 * using it. Setup failures are recorded as non-fatal test failures and leave the object
 * unavailable rather than stopping the test.
 */
#include "support/testdatabase.h"

#include "db/schema.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace dc::test {

namespace {
// Counts the databases made in this process, so two made by one process get different names even
// when the random part repeats.
QAtomicInt g_counter;
}

QString backendLabel(DatabaseBackend backend)
{
    return backendName(backend);
}

bool TestDatabase::postgresConfigured()
{
    return !qEnvironmentVariable("DATACOURIER_TEST_PG").isEmpty();
}

bool TestDatabase::postgresRequired()
{
    return !qEnvironmentVariable("DATACOURIER_REQUIRE_PG").isEmpty();
}

ConnectionParams TestDatabase::postgresServer()
{
    return ConnectionParams::postgresFromKeyValues(qEnvironmentVariable("DATACOURIER_TEST_PG"));
}

TestDatabase::TestDatabase(DatabaseBackend backend) : m_backend(backend)
{
    if (backend == DatabaseBackend::SQLite) {
        m_params.backend = backend;
        m_params.sqlitePath = QDir(m_dir.path()).filePath(QStringLiteral("test.sqlite"));
        return;
    }
    if (!postgresConfigured()) {
        m_available = false;
        return;
    }
    m_params = postgresServer();
    // The name joins process id, counter and a number below one million: for pid 4242, the third
    // database of the process (counter value 2) and a draw of 17, it is dctest_4242_2_17.
    m_params.databaseName = QStringLiteral("dctest_%1_%2_%3")
                                .arg(QCoreApplication::applicationPid())
                                .arg(g_counter.fetchAndAddRelaxed(1))
                                .arg(QRandomGenerator::global()->bounded(1000000));
    auto server = Store::open(postgresServer());
    if (!server) {
        ADD_FAILURE() << server.error().toStdString();
        m_available = false;
        return;
    }
    // A failed CREATE marks the object unavailable, so the destructor does not try to drop it.
    if (auto r = (*server)->execute(QStringLiteral("test"), QStringLiteral("CREATE DATABASE ") + m_params.databaseName); !r) {
        ADD_FAILURE() << r.error().toStdString();
        m_available = false;
    }
}

TestDatabase::~TestDatabase()
{
    if (m_backend != DatabaseBackend::PostgreSQL || !m_available)
        return;
    auto server = Store::open(postgresServer());
    if (server)
        (*server)->execute(QStringLiteral("test"),
                           QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_params.databaseName));
}

std::unique_ptr<Store> TestDatabase::openRaw() const
{
    auto store = Store::open(m_params);
    if (!store) {
        ADD_FAILURE() << store.error().toStdString();
        return nullptr;
    }
    return std::move(*store);
}

std::unique_ptr<Store> TestDatabase::open() const
{
    auto store = openRaw();
    if (!store)
        return nullptr;
    // Runs the start-up steps in this order and stops at the first one that fails, returning no
    // store.
    for (auto step : {schema::ensureBaseTables, schema::ApplyDBChanges, schema::repairStartupSchema}) {
        if (Status s = step(*store); !s) {
            ADD_FAILURE() << s.error().toStdString();
            return nullptr;
        }
    }
    return store;
}

} // namespace dc::test
