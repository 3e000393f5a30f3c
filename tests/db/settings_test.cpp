/*
 * Checks how loadSettings turns one ActiveHost row of loosely typed values into Settings, and how
 * loadConfigColumns applies named column values to an existing Settings. Each case starts from a
 * base row of valid values and replaces one column by its index, then checks either the converted
 * field or that loading fails. Text is trimmed and converted to numbers or booleans. NULL either
 * keeps a default or is refused, depending on the field. A failed load carries a message that
 * names the offending column.
 */
#include "db/settings.h"

#include <gtest/gtest.h>

#include <functional>

using namespace dc;

namespace {

// A complete ActiveHost row with sensible values; tests change single columns.
QVariantList baseRow()
{
    // The positions here are the ones the enum below names: index 3 is the port, 4 the interval, 5
    // auto-apply, 7 the program name, 9 the sync minute, 10 the reference host, 12
    // client-by-client and 13 the alive list. The three QVariant() entries are NULL columns.
    return {QStringLiteral("HQ"), QStringLiteral("Head"), QStringLiteral("10.0.0.1"), 7001, 60, 1,
            QStringLiteral("/opt"), QStringLiteral("ledger.exe"), 30, 25, QStringLiteral("BRANCH99"),
            QStringLiteral("12345678"), 0, QVariant(), QVariant(), QVariant(), QStringLiteral("/in"),
            QStringLiteral("0;1;2;3")};
}

// A column of -1 leaves the base row untouched. Any other index must be within the row, because
// row[column] is not range-checked.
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
    // The base port 7001 comes out twice: as the text "7001" in HostPort, and as the integer Port
    // checked further down.
    const Settings s = *load(-1, {});
    EXPECT_EQ(s.HostPort, QStringLiteral("7001"));
    EXPECT_EQ(s.SenderIPType, QString()); // NULL reads as empty text
    EXPECT_TRUE(s.AutoApplyReceivedFiles);
    EXPECT_FALSE(s.ClientByClientTransfer);

    struct Case {
        QVariant value;
        int expected;
    };
    // Decimal text rounds half to even: 12.5 gives 12, 13.5 gives 14 and -2.5 gives -2. Leading
    // blanks and trailing junk are tolerated, so " 7x" gives 7. Text with no number, and NULL,
    // both read as 0.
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
    // Unlike the numeric columns, a NULL boolean is a load error, and so is text other than true
    // or false. The integer 1 reads as true.
    EXPECT_FALSE(load(AutoApply, QVariant()).ok());
    EXPECT_FALSE(load(ClientByClient, QStringLiteral("maybe")).ok());
}

TEST(LoadSettings, ProgramNameSyncMinuteAndPort)
{
    // Blank text and NULL both fall back to the same built-in program name.
    EXPECT_EQ(load(BinaryName, QStringLiteral("   "))->ProgramBinaryName, QStringLiteral("tvnShopLedger.exe"));
    EXPECT_EQ(load(BinaryName, QVariant())->ProgramBinaryName, QStringLiteral("tvnShopLedger.exe"));
    // -1 turns time sync off. 0 is a real minute, so it leaves sync on.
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
    // The reference host always comes first, followed by the alive list split on commas with each
    // entry trimmed. A NULL list still adds one empty entry after the host. An empty host with a
    // NULL list gives nothing at all. Empty entries between commas are kept, so "A,,B " gives A,
    // an empty entry, then B.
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

TEST(LoadConfigColumns, NumbersAndTheCodePageAreCheckedNullsKeepTheDefaults)
{
    struct Case {
        const char *column;
        QVariant value;
        bool loads;
        std::function<bool(const Settings &)> holds;
    };
    const Settings defaults;
    // Numeric text is trimmed, and NULL keeps the default: 3600 for ApplyRunLimitSecond.
    // Negatives, decimals and 0 for the run limit are refused. A compression level of 12 is
    // clamped to 9. MaxItemSizeMB holds 10000000000, which needs more than 32 bits. A blank code
    // page falls back to a default, while an unknown one is refused. Empty parts between
    // semicolons in ExtraReceiveRoots are dropped.
    const Case cases[] = {
        {"MaxRefusals", 3, true, [](const Settings &s) { return s.MaxRefusals == 3; }},
        {"MaxRefusals", QStringLiteral(" 7 "), true, [](const Settings &s) { return s.MaxRefusals == 7; }},
        {"MaxRefusals", QVariant(), true, [&](const Settings &s) { return s.MaxRefusals == defaults.MaxRefusals; }},
        {"MaxRefusals", QStringLiteral("many"), false, {}},
        {"MaxRefusals", -1, false, {}},
        {"RetryDelayMaxSecond", QStringLiteral("1.5"), false, {}},
        {"ApplyRunLimitSecond", 90, true, [](const Settings &s) { return s.ApplyRunLimitSecond == 90; }},
        {"ApplyRunLimitSecond", QVariant(), true, [](const Settings &s) { return s.ApplyRunLimitSecond == 3600; }},
        {"ApplyRunLimitSecond", 0, false, {}},
        {"CompressionLevel", 12, true, [](const Settings &s) { return s.CompressionLevel == 9; }},
        {"CompressionLevel", QStringLiteral("fast"), false, {}},
        {"MaxItemSizeMB", QStringLiteral("10000000000"), true,
         [](const Settings &s) { return s.limits.MaxItemSizeMB == 10000000000LL; }},
        {"MaxItemSizeMB", -5, false, {}},
        {"MaxItemSizeMB", QVariant(), true,
         [](const Settings &s) { return s.limits.MaxItemSizeMB == ReceiveLimits().MaxItemSizeMB; }},
        {"WireCodePage", QStringLiteral("windows-1252"), true,
         [](const Settings &s) { return s.WireCodePage == QLatin1String("windows-1252"); }},
        {"WireCodePage", QStringLiteral("  "), true, [](const Settings &s) { return s.WireCodePage == QLatin1String("windows-1256"); }},
        {"WireCodePage", QStringLiteral("klingon-1"), false, {}},
        {"SendDataLogin", QVariant(), true, [](const Settings &s) { return s.SendDataLogin == QLatin1String("iqrj"); }},
        {"ExtraReceiveRoots", QStringLiteral("/a;;/b"), true,
         [](const Settings &s) { return s.ExtraReceiveRoots == QStringList{QStringLiteral("/a"), QStringLiteral("/b")}; }},
    };
    for (const Case &c : cases) {
        Settings s;
        const QString column = QLatin1String(c.column);
        // Each case applies one column to fresh Settings. A refusal must name that column, so a
        // maintainer can tell which setting in the table was wrong.
        const Status st = loadConfigColumns(s, {{column, c.value}});
        ASSERT_EQ(st.ok(), c.loads) << c.column << " = " << c.value.toString().toStdString() << ": "
                                    << st.error().toStdString();
        if (c.loads)
            EXPECT_TRUE(c.holds(s)) << c.column << " = " << c.value.toString().toStdString();
        else
            EXPECT_TRUE(st.error().contains(column)) << st.error().toStdString();
    }
}
