/*
 * Drives applyPathCorrections over a table of Settings values against a temporary home that holds
 * ledger/ledger.exe and an in folder. Each row checks the three fields the call may rewrite. A
 * missing program folder resets both the path and the name to the home and the default program
 * name. A missing program keeps its folder but takes the default name. An update folder that is
 * missing, empty or relative becomes DataTransfer under the home.
 */
#include "app/pathcorrections.h"
#include "support/temphome.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace dc;
using dc::test::TempHome;

TEST(PathCorrections, Table)
{
    TempHome home(TempHome::Contents::Empty);
    home.writeFile(QStringLiteral("ledger/ledger.exe"), "x");
    // The empty .keep file is written only so that the in folder exists.
    home.writeFile(QStringLiteral("in/.keep"), "");
    const QString root = home.root();
    const QString ledger = home.path(QStringLiteral("ledger"));
    const QString in = home.path(QStringLiteral("in"));
    const QString dataTransfer = QDir(root).filePath(QStringLiteral("DataTransfer"));

    struct Case {
        const char *what;
        QString binaryPath, binaryName, updatePath;
        QString expectPath, expectName, expectUpdate;
    };
    const Case cases[] = {
        {"everything exists", ledger, QStringLiteral("ledger.exe"), in, ledger, QStringLiteral("ledger.exe"), in},
        {"missing program folder falls back to the home", QStringLiteral("/no/such"), QStringLiteral("ledger.exe"), in,
         root, QStringLiteral("tvnShopLedger.exe"), in},
        {"missing program falls back to the default name even if that is missing too", ledger,
         QStringLiteral("other.exe"), in, ledger, QStringLiteral("tvnShopLedger.exe"), in},
        {"missing update folder", ledger, QStringLiteral("ledger.exe"), QStringLiteral("/no/such"), ledger,
         QStringLiteral("ledger.exe"), dataTransfer},
        {"empty paths", QString(), QString(), QString(), root, QStringLiteral("tvnShopLedger.exe"), dataTransfer},
        {"relative update folder: its first character differs", ledger, QStringLiteral("ledger.exe"),
         QStringLiteral("."), ledger, QStringLiteral("ledger.exe"), dataTransfer},
    };
    for (const Case &c : cases) {
        // A fresh Settings for each row keeps one row's corrections from carrying into the next.
        Settings s;
        s.ProgramBinaryPath = c.binaryPath;
        s.ProgramBinaryName = c.binaryName;
        s.ActiveHostUpdatePath = c.updatePath;
        applyPathCorrections(s, root);
        EXPECT_EQ(s.ProgramBinaryPath, c.expectPath) << c.what;
        EXPECT_EQ(s.ProgramBinaryName, c.expectName) << c.what;
        EXPECT_EQ(s.ActiveHostUpdatePath, c.expectUpdate) << c.what;
    }
}
