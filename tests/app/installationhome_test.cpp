/*
 * Tests how the installation home is chosen and how paths are derived from it. An explicit option
 * wins over the environment variable, which wins over the default root. The root is normalised,
 * fixed files and folders are placed under it, relative paths resolve against it and absolute ones
 * pass through unchanged. It also checks that CreateFolderTree builds missing parents and reports
 * failure when a file blocks the path.
 */
#include "app/installationhome.h"
#include "support/temphome.h"

#include <QDir>

#include <gtest/gtest.h>

using dc::InstallationHome;

TEST(InstallationHome, OptionBeatsEnvironmentBeatsDefault)
{
    // The variable is set before the first call, so the option is seen winning against a present
    // environment value, not an absent one.
    qputenv(InstallationHome::kEnvironmentVariable, "/tmp/from-env");
    EXPECT_EQ(InstallationHome::resolve(QStringLiteral("/tmp/from-option")).root(),
              QStringLiteral("/tmp/from-option"));
    EXPECT_EQ(InstallationHome::resolve(QString()).root(), QStringLiteral("/tmp/from-env"));
    // Unsetting it here both exposes the default and keeps the value from reaching later tests in
    // the same process.
    qunsetenv(InstallationHome::kEnvironmentVariable);
    EXPECT_EQ(InstallationHome::resolve(QString()).root(), InstallationHome::defaultRoot());
    EXPECT_TRUE(InstallationHome::defaultRoot().endsWith(QStringLiteral("/DataCourier")));
}

TEST(InstallationHome, FoldersAndRelativePathsHangOffTheRoot)
{
    // ".." consumes "dc" and the trailing slash is dropped, giving "/srv/courier".
    const InstallationHome home(QStringLiteral("/srv/dc/../courier/"));
    EXPECT_EQ(home.root(), QStringLiteral("/srv/courier"));
    EXPECT_EQ(home.preConfigPath(), QStringLiteral("/srv/courier/PreConfig.xml"));
    EXPECT_EQ(home.tempPath(), QStringLiteral("/srv/courier/temp"));
    EXPECT_EQ(home.dataTransferPath(), QStringLiteral("/srv/courier/DataTransfer"));
    EXPECT_EQ(home.resolvePath(QStringLiteral("tvnDC.sqlite")), QStringLiteral("/srv/courier/tvnDC.sqlite"));
    EXPECT_EQ(home.resolvePath(QStringLiteral("/var/db/x.sqlite")), QStringLiteral("/var/db/x.sqlite"));
}

TEST(CreateFolderTree, CreatesMissingParentsAndReportsFailure)
{
    dc::test::TempHome tmp(dc::test::TempHome::Contents::Empty);
    EXPECT_TRUE(dc::CreateFolderTree(tmp.path(QStringLiteral("a/b/c"))).ok());
    EXPECT_TRUE(QDir(tmp.path(QStringLiteral("a/b/c"))).exists());
    // A plain file named "file" stands where a folder is needed, so "file/sub" cannot be created
    // and the call must report failure.
    tmp.writeFile(QStringLiteral("file"), "x");
    EXPECT_FALSE(dc::CreateFolderTree(tmp.path(QStringLiteral("file/sub"))).ok());
}
