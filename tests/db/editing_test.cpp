// The row changes the desktop makes: the host editor's rows, the settings
// dialog's save and the access codes.
#include "storefixtures.h"

#include "db/accesscodes.h"
#include "db/rowerrors.h"
#include "db/schema.h"
#include "platform/secrethash.h"

using namespace dc;
using namespace dc::test;

using EditingTest = StoreTest;

// The fixture already holds a host with code A, so both inserts must be refused. classifyRowError
// turns each backend's own failure into one RowErrorKind, so the same expectations hold on either
// backend.
TEST_P(EditingTest, HostEditorWritesAreRefusedForAMissingOrDuplicateCodeAndChangeNothing)
{
    const DatabaseBackend backend = GetParam();
    // Each case pairs a label for the failure message with the record to insert and the kind its
    // error must be classified as.
    struct Case {
        const char *what;
        HostRecord record;
        RowErrorKind expected;
    };
    const Case cases[] = {
        {"duplicate code", {QStringLiteral("A"), QStringLiteral("Other"), QStringLiteral("1.1.1.1"), 1}, RowErrorKind::DuplicateKey},
        {"empty code", {QString(), QStringLiteral("Nameless"), QString(), 1}, RowErrorKind::MissingValue},
    };
    // ASSERT_FALSE stops at the first insert that succeeds, because classifying a successful
    // Status would test nothing.
    for (const Case &c : cases) {
        const Status s = store().insertHostRecord(c.record);
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(classifyRowError(backend, s), c.expected) << c.what << ": " << s.error().toStdString();
    }
    // legacyRowErrorNumber gives a fixed number for DuplicateKey and for MissingValue whatever its
    // second argument is, while Other hands its second argument back unchanged, as 42 shows.
    EXPECT_EQ(legacyRowErrorNumber(RowErrorKind::DuplicateKey, 1), 2627);
    EXPECT_EQ(legacyRowErrorNumber(RowErrorKind::MissingValue, 1), 515);
    EXPECT_EQ(legacyRowErrorNumber(RowErrorKind::Other, 42), 42);
    // The fixture's three hosts and A's name are still there, so a refused insert neither leaves a
    // partial row nor overwrites the row it collided with.
    EXPECT_EQ(store().Hosts()->size(), 3);
    EXPECT_EQ(store().HostByID(QStringLiteral("A"))->value().HostName, QStringLiteral("Branch A"));

    // Renaming a code onto another host's code is a duplicate too.
    const Status renamed =
        store().updateHostRecord(QStringLiteral("B"), {QStringLiteral("A"), QStringLiteral("B"), QString(), 7003});
    // The update is addressed by B's current code while the record carries the new code A, so the
    // collision happens on the rename itself.
    EXPECT_EQ(classifyRowError(backend, renamed), RowErrorKind::DuplicateKey) << renamed.error().toStdString();
}

// Empty cells, a null QString or a nullopt port, must reach the table as SQL NULL rather than as
// empty text or 0. The first argument of updateHostRecord is the row's old code and the record's
// code is the new one, which is how a row gets renamed.
TEST_P(EditingTest, HostEditorStoresEmptyCellsAsNullAndUpdatesByTheOriginalCode)
{
    ASSERT_TRUE(store().insertHostRecord({QStringLiteral("C"), QString(), QString(), std::nullopt}).ok());
    EXPECT_TRUE(scalar(QStringLiteral("SELECT HostName FROM Host WHERE HostID = 'C'")).isNull());
    EXPECT_TRUE(scalar(QStringLiteral("SELECT HostPort FROM Host WHERE HostID = 'C'")).isNull());
    ASSERT_TRUE(store()
                    .updateHostRecord(QStringLiteral("C"),
                                      {QStringLiteral("C2"), QStringLiteral("Branch C"), QStringLiteral("10.0.0.9"), 7009})
                    .ok());
    // After the rename the row is found only under C2. Looking up C gives an ok result holding no
    // value, so "not there" is told apart from a failed query.
    const auto moved = store().HostByID(QStringLiteral("C2"));
    ASSERT_TRUE(moved.ok() && moved->has_value());
    EXPECT_EQ(moved->value().HostPort, 7009);
    EXPECT_FALSE(store().HostByID(QStringLiteral("C"))->has_value());
    // An update whose old code matches no row fails instead of counting as a successful no-op.
    EXPECT_FALSE(store().updateHostRecord(QStringLiteral("gone"), {QStringLiteral("gone")}).ok());
}

// setConfigValues takes column and value pairs for the single Config row. Numbers may arrive as
// text: "7" is stored as the integer 7.
TEST_P(EditingTest, SettingsSaveWritesAllColumnsAtOnceOrNothing)
{
    ASSERT_TRUE(store()
                    .setConfigValues({{QStringLiteral("TransferInvervalInSecond"), QStringLiteral("7")},
                                      {QStringLiteral("CompanyID"), QStringLiteral("C-1")},
                                      {QStringLiteral("AutoApplyReceivedFiles"), 1},
                                      {QStringLiteral("ExtIPSitePriorities"), QStringLiteral("1;0;2;3")}})
                    .ok());
    EXPECT_EQ(scalar(QStringLiteral("SELECT TransferInvervalInSecond FROM Config")).toInt(), 7);
    EXPECT_EQ(scalar(QStringLiteral("SELECT ExtIPSitePriorities FROM Config")).toString(), QStringLiteral("1;0;2;3"));

    // Rejected values come back with a reason and leave the row as it was.
    const QList<QPair<QString, QVariant>> rejected[] = {
        {{QStringLiteral("CompanyID"), QStringLiteral("C-2")}, {QStringLiteral("TransferInvervalInSecond"), QStringLiteral("abc")}},
        {{QStringLiteral("CompanyID"), QStringLiteral("C-2")}, {QStringLiteral("SyncTimeHostID"), QVariant(QMetaType::fromType<QString>())}},
        {{QStringLiteral("CompanyID; DROP TABLE Host"), QStringLiteral("x")}},
        // Numbers and yes/no settings never become empty or text: every
        // later start would fail on them.
        {{QStringLiteral("CompanyID"), QStringLiteral("C-2")}, {QStringLiteral("AutoApplyReceivedFiles"), QVariant()}},
        {{QStringLiteral("AutoApplyReceivedFiles"), QStringLiteral("")}},
        {{QStringLiteral("AutoApplyReceivedFiles"), QStringLiteral("maybe")}},
        {{QStringLiteral("TransferInvervalInSecond"), QVariant(QMetaType::fromType<int>())}},
        {{QStringLiteral("OldFileAgeInDay"), QStringLiteral(" ")}},
    };
    // Every rejected batch must fail with a non-empty message, since the dialog has nothing else
    // to show the user.
    for (const auto &values : rejected) {
        const Status s = store().setConfigValues(values);
        EXPECT_FALSE(s.ok());
        EXPECT_FALSE(s.error().isEmpty());
    }
    // CompanyID is still C-1 although several rejected batches carried C-2 next to a bad value, so
    // the whole batch is checked before anything is written.
    EXPECT_EQ(scalar(QStringLiteral("SELECT CompanyID FROM Config")).toString(), QStringLiteral("C-1"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT AutoApplyReceivedFiles FROM Config")).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT TransferInvervalInSecond FROM Config")).toInt(), 7);
    // Host still has its three rows after the batch whose column name carried a DROP TABLE.
    EXPECT_EQ(store().Hosts()->size(), 3);
    // A text setting may be cleared; yes/no in words is stored as 0 or 1.
    ASSERT_TRUE(store()
                    .setConfigValues({{QStringLiteral("ExtraReceiveRoots"), QVariant(QMetaType::fromType<QString>())},
                                      {QStringLiteral("AutoApplyReceivedFiles"), QStringLiteral("False")}})
                    .ok());
    // "False" in words was stored as 0, and clearing ExtraReceiveRoots with a typed null was
    // accepted, whereas the same typed null for SyncTimeHostID was rejected above.
    EXPECT_EQ(scalar(QStringLiteral("SELECT AutoApplyReceivedFiles FROM Config")).toInt(), 0);
}

// accessCodeColumns lists each code column with its kind and default code. The stored value must
// not contain the default code as text, but accessCodeMatches must still accept that default
// against it.
TEST_P(EditingTest, AccessCodesStartAsHashesOfTheOldCodesAndAnOlderRowGetsThem)
{
    for (const AccessCodeColumn &code : accessCodeColumns()) {
        const QString stored = scalar(QStringLiteral("SELECT %1 FROM Config").arg(QLatin1String(code.column))).toString();
        EXPECT_FALSE(stored.contains(QLatin1String(code.defaultCode)));
        EXPECT_TRUE(accessCodeMatches(stored, code.kind, QLatin1String(code.defaultCode))) << code.column;
        EXPECT_FALSE(accessCodeMatches(stored, code.kind, QStringLiteral("0000")));
        // Nothing stored yet: the old code still opens.
        EXPECT_TRUE(accessCodeMatches(QString(), code.kind, QLatin1String(code.defaultCode)));
        EXPECT_FALSE(accessCodeMatches(QString(), code.kind, QStringLiteral("0000")));
    }
    // "4820" does not open Settings even when nothing is stored. After the upgrade below the same
    // digits do open DeleteAll, so each kind keeps its own default.
    EXPECT_FALSE(accessCodeMatches(QString(), AccessCodeKind::Settings, QStringLiteral("4820")));

    // A row written by an older version has no codes; the upgrade stores
    // them once and a second run changes nothing.
    exec(QStringLiteral("UPDATE Config SET SettingsAccessCode = NULL, DeleteAllAccessCode = ''"));
    // changeLog records each change an upgrade makes. Clearing it first makes the count of 2 mean
    // both code columns were refilled, one holding NULL and one holding empty text, so both count
    // as missing.
    schema::changeLog().clear();
    ASSERT_TRUE(schema::ApplyDBChanges(store()).ok());
    EXPECT_EQ(schema::changeLog().size(), 2) << schema::changeLog().join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(accessCodeMatches(scalar(QStringLiteral("SELECT DeleteAllAccessCode FROM Config")).toString(),
                                  AccessCodeKind::DeleteAll, QStringLiteral("4820")));
    schema::changeLog().clear();
    ASSERT_TRUE(schema::ApplyDBChanges(store()).ok());
    // The second run finds both codes present and logs nothing.
    EXPECT_TRUE(schema::changeLog().isEmpty());
}

DC_BOTH_BACKENDS(EditingTest);
