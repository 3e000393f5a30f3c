#include "db/settings.h"

#include <gtest/gtest.h>

using namespace dc;

namespace {

// A complete ActiveHost row with sensible values; tests change single columns.
QVariantList baseRow()
{
    return {QStringLiteral("HQ"), QStringLiteral("Head"), QStringLiteral("10.0.0.1"), 7001, 60, 1,
            QStringLiteral("/opt"), QStringLiteral("ledger.exe"), 30, 25, QStringLiteral("BRANCH99"),
            QStringLiteral("12345678"), 0, QVariant(), QVariant(), QVariant(), QStringLiteral("/in"),
            QStringLiteral("0;1;2;3")};
}

Result<Settings> load(int column, const QVariant &value)
{
    QVariantList row = baseRow();
    if (column >= 0)
        row[column] = value;
    return loadSettings({row});
}

enum { HostPort = 3, Interval = 4, AutoApply = 5, BinaryName = 7, SyncMinute = 9, SyncHost = 10, ClientByClient = 12,
       Alive = 13 };

} // namespace

TEST(LoadSettings, TextAndNumberConversions)
{
    const Settings s = *load(-1, {});
    EXPECT_EQ(s.HostPort, QStringLiteral("7001"));
    EXPECT_EQ(s.SenderIPType, QString()); // NULL reads as empty text
    EXPECT_TRUE(s.AutoApplyReceivedFiles);
    EXPECT_FALSE(s.ClientByClientTransfer);

    struct Case {
        QVariant value;
        int expected;
    };
    const Case numbers[] = {
        {QStringLiteral("12.5"), 12}, {QStringLiteral("13.5"), 14}, {QStringLiteral("-2.5"), -2},
        {QStringLiteral("abc"), 0},   {QStringLiteral(" 7x"), 7},   {QVariant(), 0},
        {45, 45},
    };
    for (const Case &c : numbers)
        EXPECT_EQ(load(Interval, c.value)->TransferInvervalInSecond, c.expected) << c.value.toString().toStdString();
}

TEST(LoadSettings, BooleansConvertFromTextAndNullIsAnError)
{
    EXPECT_TRUE(load(AutoApply, QStringLiteral("True"))->AutoApplyReceivedFiles);
    EXPECT_FALSE(load(AutoApply, QStringLiteral("false"))->AutoApplyReceivedFiles);
    EXPECT_TRUE(load(ClientByClient, 1)->ClientByClientTransfer);
    EXPECT_FALSE(load(AutoApply, QVariant()).ok());
    EXPECT_FALSE(load(ClientByClient, QStringLiteral("maybe")).ok());
}

TEST(LoadSettings, ProgramNameSyncMinuteAndPort)
{
    EXPECT_EQ(load(BinaryName, QStringLiteral("   "))->ProgramBinaryName, QStringLiteral("tvnShopLedger.exe"));
    EXPECT_EQ(load(BinaryName, QVariant())->ProgramBinaryName, QStringLiteral("tvnShopLedger.exe"));
    EXPECT_FALSE(load(SyncMinute, -1)->SyncTimeEnabled);
    EXPECT_TRUE(load(SyncMinute, 0)->SyncTimeEnabled);
    EXPECT_EQ(load(HostPort, 7001)->Port, 7001);
    // The port is checked once, when the settings load.
    for (const QVariant &bad : {QVariant(QStringLiteral("abc")), QVariant(), QVariant(70000), QVariant(-1)}) {
        const auto loaded = load(HostPort, bad);
        EXPECT_FALSE(loaded.ok()) << bad.toString().toStdString();
    }
    EXPECT_TRUE(load(HostPort, QStringLiteral("abc")).error().contains(QLatin1String("HostPort 'abc' is not a number")));
}

TEST(LoadSettings, AliveSignalListStartsWithTheReferenceHost)
{
    struct Case {
        QVariant syncHost;
        QVariant alive;
        QStringList expected;
    };
    const Case cases[] = {
        {QStringLiteral("BRANCH99"), QStringLiteral("BRANCH01,BRANCH02"),
         {QStringLiteral("BRANCH99"), QStringLiteral("BRANCH01"), QStringLiteral("BRANCH02")}},
        {QStringLiteral("BRANCH99"), QVariant(), {QStringLiteral("BRANCH99"), QString()}},
        {QStringLiteral(""), QVariant(), {}},
        {QStringLiteral(""), QStringLiteral("A,,B "), {QStringLiteral("A"), QString(), QStringLiteral("B")}},
        {QStringLiteral(" BRANCH99"), QStringLiteral("BRANCH01, BRANCH02"),
         {QStringLiteral("BRANCH99"), QStringLiteral("BRANCH01"), QStringLiteral("BRANCH02")}},
    };
    for (const Case &c : cases) {
        QVariantList row = baseRow();
        row[SyncHost] = c.syncHost;
        row[Alive] = c.alive;
        EXPECT_EQ(loadSettings({row})->AliveSignalClientIDs, c.expected) << c.alive.toString().toStdString();
    }
}
