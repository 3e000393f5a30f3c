/*
 * Builds the shared store fixture. For each parameterised test it creates a TestDatabase for the
 * backend under test, opens a Store on it and seeds three hosts and a config row for HQ. The
 * helpers then queue outgoing items and run raw SQL through that same store.
 */
#include "storefixtures.h"

namespace dc::test {

std::string backendParamName(const ::testing::TestParamInfo<DatabaseBackend> &info)
{
    // Gives each instantiation a name taken from its backend rather than a numeric index, so a
    // failure report shows which backend failed.
    return backendName(info.param).toStdString();
}

void StoreTest::SetUp()
{
    m_db = std::make_unique<TestDatabase>(GetParam());
    DC_REQUIRE_BACKEND(*m_db);
    m_store = m_db->open();
    // A fatal assert in SetUp makes gtest skip the test body, so the helpers below never run
    // against a null store.
    ASSERT_TRUE(m_store);
    ASSERT_TRUE(store().upsertHost({QStringLiteral("HQ"), QStringLiteral("Head office"), QStringLiteral("10.0.0.1"), 7001}).ok());
    ASSERT_TRUE(store().upsertHost({QStringLiteral("A"), QStringLiteral("Branch A"), QStringLiteral("10.0.0.2"), 7002}).ok());
    ASSERT_TRUE(store().upsertHost({QStringLiteral("B"), QStringLiteral("Branch B"), QStringLiteral("10.0.0.3"), 7003}).ok());
    ASSERT_TRUE(store().insertConfigRow(QStringLiteral("HQ")).ok());
}

qint64 StoreTest::queue(const QString &receiver, int priority, const QDateTime &sendTime, int collId,
                        const QString &status, const QString &name)
{
    NewFileOut item;
    item.CollID = collId;
    item.DataType = QStringLiteral("DATA");
    item.Status = status;
    item.FileName = name;
    item.SendTime = sendTime;
    item.LocalPath = QStringLiteral("/srv/out");
    item.ReceiverID = receiver;
    item.RemotePath = QStringLiteral(".");
    item.Desc = name;
    item.Priority = priority;
    auto id = store().RegisterFileToSend(item);
    EXPECT_TRUE(id.ok()) << id.error().toStdString();
    // A failed registration is recorded as a non-fatal failure, and -1 is returned so the test
    // keeps running.
    return id.ok() ? *id : -1;
}

void StoreTest::exec(const QString &sql, const QVariantList &binds)
{
    auto r = store().execute(QStringLiteral("test"), sql, binds);
    ASSERT_TRUE(r.ok()) << r.error().toStdString();
}

QVariant StoreTest::scalar(const QString &sql, const QVariantList &binds)
{
    auto q = store().query(QStringLiteral("test"), sql, binds);
    EXPECT_TRUE(q.ok()) << q.error().toStdString();
    // If the query fails or returns no row, the result is a null QVariant.
    if (!q.ok() || !q->next())
        return {};
    return q->value(0);
}

} // namespace dc::test
