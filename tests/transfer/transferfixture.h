#pragma once

#include "db/store.h"
#include "platform/activitylog.h"
#include "support/fakeclock.h"
#include "support/rawpeer.h"
#include "support/temphome.h"
#include "support/testdatabase.h"
#include "transfer/transfercontext.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace dc::test {

// One host "HQ" in a temporary home with an SQLite store that knows the
// partner "A" (127.0.0.1). Short time-outs; a fake clock for the watchdog.
class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TransferContext &ctx() { return *m_ctx; }
    Store &store() { return *m_store; }
    QByteArray logText() const;
    QString dataTransfer() const { return m_home->path(QStringLiteral("DataTransfer")); }
    // The home's own files protected as a running host protects them.
    AllowedRoots installationRoots() const;

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Store> m_store;
    Settings m_settings;
    FakeClock m_clock;
    std::unique_ptr<ActivityLog> m_log;
    std::unique_ptr<TransferContext> m_ctx;
};

} // namespace dc::test
