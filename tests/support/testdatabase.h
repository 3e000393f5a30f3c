#pragma once

#include "db/connectionparams.h"
#include "db/store.h"

#include <QTemporaryDir>

#include <memory>

namespace dc::test {

// A fresh, empty database for one test: an SQLite file in a temporary
// folder, or a new database on the PostgreSQL server named by
// DATACOURIER_TEST_PG ("host=… port=… user=… password=…"), dropped again
// at the end.
class TestDatabase {
public:
    explicit TestDatabase(DatabaseBackend backend);
    ~TestDatabase();

    // False when PostgreSQL was asked for and no server is configured.
    bool available() const { return m_available; }
    const ConnectionParams &params() const { return m_params; }

    // Opens the store as it is (no schema work).
    std::unique_ptr<Store> openRaw() const;
    // Opens it and brings the schema up to date, as start-up does.
    std::unique_ptr<Store> open() const;

    static bool postgresConfigured();
    static bool postgresRequired();
    static ConnectionParams postgresServer(); // the server's "postgres" database

private:
    DatabaseBackend m_backend;
    ConnectionParams m_params;
    QTemporaryDir m_dir;
    bool m_available = true;
};

QString backendLabel(DatabaseBackend backend);

// For parameterised tests: SKIP (or FAIL when DATACOURIER_REQUIRE_PG is set)
// when the backend cannot be reached here.
#define DC_REQUIRE_BACKEND(db)                                                                                         \
    do {                                                                                                               \
        if (!(db).available()) {                                                                                       \
            if (::dc::test::TestDatabase::postgresRequired())                                                          \
                FAIL() << "DATACOURIER_TEST_PG is required but not set";                                              \
            GTEST_SKIP() << "no PostgreSQL server configured (DATACOURIER_TEST_PG)";                                  \
        }                                                                                                              \
    } while (false)

} // namespace dc::test
