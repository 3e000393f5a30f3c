/*
 * Finds a host's home folder and builds each path inside it from one cleaned, absolute root. The
 * root is fixed when the object is made, and each getter only joins a name to it. Nothing is
 * created on disk until ensureTempFolder or CreateFolderTree runs.
 */
#include "app/installationhome.h"

#include "app/preconfig.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace dc {

InstallationHome InstallationHome::resolve(const QString &homeOption)
{
    // An empty option counts as not given, and so does an empty environment variable, so the
    // choice falls through to the default.
    if (!homeOption.isEmpty())
        return InstallationHome(homeOption);
    const QString fromEnv = qEnvironmentVariable(kEnvironmentVariable);
    if (!fromEnv.isEmpty())
        return InstallationHome(fromEnv);
    return InstallationHome(defaultRoot());
}

QString InstallationHome::defaultRoot()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // When the platform gives no writable data location, the user's home directory is used
    // instead.
    if (base.isEmpty())
        base = QDir::homePath();
    return QDir(base).filePath(QStringLiteral("DataCourier"));
}

// A relative root is resolved against the working directory at this point, so a later change of
// directory does not move the home.
InstallationHome::InstallationHome(const QString &root)
    : m_root(QDir::cleanPath(QDir(root).absolutePath()))
{
}

QString InstallationHome::preConfigPath() const
{
    return QDir(m_root).filePath(QLatin1String(kPreConfigFileName));
}

QString InstallationHome::tempPath() const
{
    return QDir(m_root).filePath(QStringLiteral("temp"));
}

TlsIdentityPaths InstallationHome::identityPaths() const
{
    return {QDir(m_root).filePath(QStringLiteral("HostIdentity.key")),
            QDir(m_root).filePath(QStringLiteral("HostIdentity.crt"))};
}

QString InstallationHome::dataTransferPath() const
{
    return QDir(m_root).filePath(QStringLiteral("DataTransfer"));
}

QString InstallationHome::resolvePath(const QString &path) const
{
    // An absolute setting is kept as it is and a relative one is put under the root, then '..' is
    // folded: 'logs/../db.sqlite' becomes ROOT/db.sqlite.
    return QDir::cleanPath(QDir(m_root).absoluteFilePath(path));
}

Status InstallationHome::ensureTempFolder() const
{
    return CreateFolderTree(tempPath());
}

Status CreateFolderTree(const QString &path)
{
    if (path.isEmpty())
        return Status::failure(QStringLiteral("CreateFolderTree: empty path"));
    // The result of mkpath is not used. What decides is whether a folder exists afterwards: one
    // that already existed succeeds, and a file of that name fails.
    QDir().mkpath(path);
    if (!QFileInfo(path).isDir())
        return Status::failure(QStringLiteral("CreateFolderTree: cannot create %1").arg(path));
    return {};
}

} // namespace dc
