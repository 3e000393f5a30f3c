/*
 * Declares the gtest fixture shared by store tests, plus a macro that instantiates a suite once
 * for SQLite and once for PostgreSQL, naming each run with backendParamName. Tests reach the
 * seeded store through store() and the underlying TestDatabase through database().
 */
#pragma once

#include "db/store.h"
#include "support/testdatabase.h"

#include <gtest/gtest.h>

namespace dc::test {

// Parameterised over both backends; SetUp opens a fresh, up-to-date store
// with the host HQ active and two partners.
class StoreTest : public ::testing::TestWithParam<DatabaseBackend> {
protected:
    void SetUp() override;
    Store &store() { return *m_store; }
    TestDatabase &database() { return *m_db; }

    // Registers an outgoing DATA item, with status RTS unless told otherwise, and returns its id,
    // or -1 after a recorded failure.
    qint64 queue(const QString &receiver, int priority, const QDateTime &sendTime, int collId = 0,
                 const QString &status = QStringLiteral("RTS"), const QString &name = QStringLiteral("item"));
    // Runs SQL that must succeed.
    void exec(const QString &sql, const QVariantList &binds = {});
    // Returns the first column of the first row, or a null QVariant.
    QVariant scalar(const QString &sql, const QVariantList &binds = {});

    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Store> m_store;
};

std::string backendParamName(const ::testing::TestParamInfo<DatabaseBackend> &info);

// The suite given to this macro must be parameterised on DatabaseBackend, for example a StoreTest
// subclass.
#define DC_BOTH_BACKENDS(suite)                                                                                        \
    INSTANTIATE_TEST_SUITE_P(Backends, suite,                                                                          \
                             ::testing::Values(::dc::DatabaseBackend::SQLite, ::dc::DatabaseBackend::PostgreSQL),    \
                             ::dc::test::backendParamName)

} // namespace dc::test
