/*
 * Tests reading and writing the PreConfig XML file. loadPreConfiguration takes its settings from
 * the root element's direct children, matched by exact name. It decodes DCDBPassword with the
 * DataBaseName value in force when the password is read. It checks the backend and wait elements
 * against their ranges, and fails on malformed XML or bad values. savePreConfiguration must write
 * a file that loads back the same values, with the password encoded and default waits left out.
 */
#include "app/passwordcodec.h"
#include "app/preconfig.h"
#include "support/temphome.h"

#include <gtest/gtest.h>

using dc::DatabaseBackend;
using dc::loadPreConfiguration;
using dc::test::TempHome;

namespace {

// Builds the hex form of a password as bytes for splicing into the XML; hex digits pass through
// Latin-1 unchanged.
QByteArray encoded(const char *password, const char *key)
{
    return dc::EncodeWithKey(QString::fromUtf8(password), QString::fromUtf8(key))->toLatin1();
}

// One row of the file table: the XML body, whether loading succeeds, and the four strings expected
// when it does.
struct FileCase {
    const char *what;
    QByteArray xml;
    bool loads;
    const char *server;
    const char *dbName;
    const char *user;
    const char *password;
};

} // namespace

TEST(LoadPreConfiguration, Table)
{
    // The key "tvnDC" matches the DataBaseName value used in the rows below, so the password
    // decodes only where that element comes before it.
    const QByteArray pw = encoded("s3cret", "tvnDC");
    const FileCase cases[] = {
        {"root element only", "<Anything/>", true, "", "", "", ""},
        {"all elements, any root name",
         "<Cfg><DataBaseName>tvnDC</DataBaseName><DCServer>db1</DCServer><DCDBName>tvnDC</DCDBName>"
         "<DCDBUser>sa</DCDBUser><DCDBPassword>" + pw + "</DCDBPassword></Cfg>",
         true, "db1", "tvnDC", "sa", "s3cret"},
        {"element names in another letter case are ignored",
         "<Cfg><dcserver>x</dcserver><DCSERVER>y</DCSERVER><DCDBName>n</DCDBName></Cfg>",
         true, "", "n", "", ""},
        {"a repeated element: the later one wins",
         "<Cfg><DCServer>first</DCServer><DCServer>second</DCServer></Cfg>", true, "second", "", "", ""},
        {"key after the password leaves the password empty",
         "<Cfg><DCDBPassword>" + pw + "</DCDBPassword><DataBaseName>tvnDC</DataBaseName></Cfg>",
         true, "", "", "", ""},
        {"no key at all leaves the password empty",
         "<Cfg><DCDBPassword>" + pw + "</DCDBPassword></Cfg>", true, "", "", "", ""},
        {"the key in force when the password is read counts",
         "<Cfg><DataBaseName>tvnDC</DataBaseName><DCDBPassword>" + pw
             + "</DCDBPassword><DataBaseName>other</DataBaseName></Cfg>",
         true, "", "", "", "s3cret"},
        {"comments and processing instructions carry nothing",
         "<?xml version=\"1.0\"?><!-- c --><Cfg><!-- <DCServer>no</DCServer> --><?pi x?>"
         "<DCServer>yes</DCServer></Cfg>",
         true, "yes", "", "", ""},
        {"grandchildren do not count as settings",
         "<Cfg><Group><DCServer>inner</DCServer></Group></Cfg>", true, "", "", "", ""},
        {"malformed: unclosed element", "<Cfg><DCServer>x</Cfg>", false, "", "", "", ""},
        {"malformed: damage after the last setting", "<Cfg><DCServer>x</DCServer></Cfg><extra>", false, "", "", "", ""},
        {"malformed: empty file", "", false, "", "", "", ""},
        {"malformed: not XML at all", "DCServer=x", false, "", "", "", ""},
    };
    for (const FileCase &c : cases) {
        // Each row gets its own temporary home, so one row's file never leaks into the next.
        TempHome home(TempHome::Contents::Empty);
        home.writePreConfig(c.xml);
        const auto result = loadPreConfiguration(home.preConfigPath());
        ASSERT_EQ(result.ok(), c.loads) << c.what << ": " << result.error().toStdString();
        if (!c.loads)
            continue;
        EXPECT_EQ(result->DCServer, QString::fromUtf8(c.server)) << c.what;
        EXPECT_EQ(result->DCDBName, QString::fromUtf8(c.dbName)) << c.what;
        EXPECT_EQ(result->DCDBUser, QString::fromUtf8(c.user)) << c.what;
        EXPECT_EQ(result->DCDBPassword, QString::fromUtf8(c.password)) << c.what;
        // No row carries a DCDBType element, so each loaded file falls back to SQLite.
        EXPECT_EQ(result->backend, DatabaseBackend::SQLite) << c.what;
    }
}

TEST(LoadPreConfiguration, MissingOrUnreadableFileFails)
{
    // Nothing is written to the PreConfig path here, so the first load fails on a missing file.
    TempHome home(TempHome::Contents::Empty);
    EXPECT_FALSE(loadPreConfiguration(home.preConfigPath()).ok());
    EXPECT_FALSE(loadPreConfiguration(home.root()).ok()); // a folder, not a file
}

TEST(LoadPreConfiguration, BackendElement)
{
    struct Case {
        QByteArray value;
        bool loads;
        DatabaseBackend backend;
    };
    // The backend name is matched after trimming and without regard to letter case, so "
    // postgresql " selects PostgreSQL. An empty value keeps SQLite, and an unknown name fails the
    // load.
    const Case cases[] = {
        {"SQLite", true, DatabaseBackend::SQLite},
        {"PostgreSQL", true, DatabaseBackend::PostgreSQL},
        {" postgresql ", true, DatabaseBackend::PostgreSQL},
        {"", true, DatabaseBackend::SQLite},
        {"Oracle", false, DatabaseBackend::SQLite},
    };
    for (const Case &c : cases) {
        TempHome home(TempHome::Contents::Empty);
        // Each value is wrapped in a minimal file whose root name carries no meaning.
        home.writePreConfig("<C><DCDBType>" + c.value + "</DCDBType></C>");
        const auto result = loadPreConfiguration(home.preConfigPath());
        ASSERT_EQ(result.ok(), c.loads) << c.value.constData();
        if (c.loads) {
            EXPECT_EQ(result->backend, c.backend) << c.value.constData();
        }
    }
}

TEST(LoadPreConfiguration, ReconnectWaitElement)
{
    struct Case {
        QByteArray element; // empty: none
        bool loads;
        int seconds;
    };
    // Without the element the wait is 60 seconds. Surrounding spaces are trimmed; zero, negatives,
    // a value with a unit, and 86401 are refused.
    const Case cases[] = {
        {"", true, 60},
        {"<DCReconnectMaxSecond>5</DCReconnectMaxSecond>", true, 5},
        {"<DCReconnectMaxSecond> 600 </DCReconnectMaxSecond>", true, 600},
        {"<DCReconnectMaxSecond>0</DCReconnectMaxSecond>", false, 0},
        {"<DCReconnectMaxSecond>-1</DCReconnectMaxSecond>", false, 0},
        {"<DCReconnectMaxSecond>1m</DCReconnectMaxSecond>", false, 0},
        {"<DCReconnectMaxSecond>86401</DCReconnectMaxSecond>", false, 0},
    };
    for (const Case &c : cases) {
        TempHome home(TempHome::Contents::Empty);
        home.writePreConfig("<C>" + c.element + "</C>");
        const auto result = loadPreConfiguration(home.preConfigPath());
        ASSERT_EQ(result.ok(), c.loads) << c.element.constData();
        if (c.loads) {
            EXPECT_EQ(result->DCReconnectMaxSecond, c.seconds) << c.element.constData();
        } else {
            // A refused value must name its element in the error text.
            EXPECT_TRUE(result.error().contains(QStringLiteral("DCReconnectMaxSecond"))) << result.error().toStdString();
        }
    }
}

TEST(LoadPreConfiguration, DatabaseWaitElements)
{
    struct Case {
        QByteArray element; // empty: none
        bool loads;
        int lockMs;
        int statementMs;
    };
    // The defaults are 500 ms for the lock wait and 30000 ms for statements. The lock wait accepts
    // 0 through 60000. The statement wait accepts 0 and 45000 but not 3600001.
    const Case cases[] = {
        {"", true, 500, 30000},
        {"<DCLockTimeoutMs>800</DCLockTimeoutMs>", true, 800, 30000},
        {"<DCLockTimeoutMs> 0 </DCLockTimeoutMs>", true, 0, 30000},
        {"<DCLockTimeoutMs>60000</DCLockTimeoutMs>", true, 60000, 30000},
        {"<DCLockTimeoutMs>60001</DCLockTimeoutMs>", false, 0, 0},
        {"<DCLockTimeoutMs>-5</DCLockTimeoutMs>", false, 0, 0},
        {"<DCLockTimeoutMs>1s</DCLockTimeoutMs>", false, 0, 0},
        {"<DCStatementTimeoutMs>0</DCStatementTimeoutMs>", true, 500, 0},
        {"<DCStatementTimeoutMs>45000</DCStatementTimeoutMs>", true, 500, 45000},
        {"<DCStatementTimeoutMs>3600001</DCStatementTimeoutMs>", false, 0, 0},
    };
    for (const Case &c : cases) {
        TempHome home(TempHome::Contents::Empty);
        home.writePreConfig("<C>" + c.element + "</C>");
        const auto result = loadPreConfiguration(home.preConfigPath());
        ASSERT_EQ(result.ok(), c.loads) << c.element.constData();
        if (c.loads) {
            EXPECT_EQ(result->DCLockTimeoutMs, c.lockMs) << c.element.constData();
            EXPECT_EQ(result->DCStatementTimeoutMs, c.statementMs) << c.element.constData();
        } else {
            // Each failing row carries a single element, so the element text in the row tells
            // which name the error must contain.
            const QString named = c.element.contains("DCLock") ? QStringLiteral("DCLockTimeoutMs")
                                                               : QStringLiteral("DCStatementTimeoutMs");
            EXPECT_TRUE(result.error().contains(named)) << result.error().toStdString();
        }
    }
}

TEST(SavePreConfiguration, WritesAFileThatLoadsBackTheSameValues)
{
    TempHome home(TempHome::Contents::Empty);
    // Fields left unset keep the PreConfiguration defaults, so the first save writes no wait
    // elements.
    dc::PreConfiguration config;
    config.backend = DatabaseBackend::PostgreSQL;
    config.DCServer = QStringLiteral("127.0.0.1:5432");
    config.DCDBName = QStringLiteral("tvnDC");
    config.DCDBUser = QStringLiteral("courier");
    config.DCDBPassword = QStringLiteral("pa<ss>&word");
    ASSERT_TRUE(dc::savePreConfiguration(home.preConfigPath(), config).ok());
    // A default stays out of the file, which other programs read as well.
    EXPECT_FALSE(home.readFile(QStringLiteral("PreConfig.xml")).contains("DCReconnectMaxSecond"));
    EXPECT_FALSE(home.readFile(QStringLiteral("PreConfig.xml")).contains("TimeoutMs"));
    config.DCReconnectMaxSecond = 15;
    config.DCLockTimeoutMs = 750;
    // Zero differs from the 30000 default, so it must be written and read back as zero rather than
    // dropped.
    config.DCStatementTimeoutMs = 0;
    ASSERT_TRUE(dc::savePreConfiguration(home.preConfigPath(), config).ok());

    // The password is stored in encoded form, so its plain text, with characters XML would need
    // escaped, does not appear in the file.
    EXPECT_FALSE(home.readFile(QStringLiteral("PreConfig.xml")).contains("pa<ss>&word"));
    const auto loaded = loadPreConfiguration(home.preConfigPath());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->backend, config.backend);
    EXPECT_EQ(loaded->DCServer, config.DCServer);
    EXPECT_EQ(loaded->DCDBName, config.DCDBName);
    EXPECT_EQ(loaded->DCDBUser, config.DCDBUser);
    EXPECT_EQ(loaded->DCDBPassword, config.DCDBPassword);
    EXPECT_EQ(loaded->DCReconnectMaxSecond, 15);
    EXPECT_EQ(loaded->DCLockTimeoutMs, 750);
    EXPECT_EQ(loaded->DCStatementTimeoutMs, 0);
}
