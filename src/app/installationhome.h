#pragma once

#include "platform/result.h"
#include "platform/tlsidentity.h"

#include <QString>

namespace dc {

// The folder one host lives in: PreConfig.xml, temp/ (logs and transfer
// scratch files), DataTransfer/ (default destination of received items) and,
// by default, the SQLite database. Whatever the program calls "its own
// folder" is this folder.
class InstallationHome {
public:
    static constexpr const char *kEnvironmentVariable = "DATACOURIER_HOME";

    // --home wins, then DATACOURIER_HOME, then defaultRoot().
    static InstallationHome resolve(const QString &homeOption);
    // $XDG_DATA_HOME/DataCourier, usually ~/.local/share/DataCourier.
    static QString defaultRoot();

    explicit InstallationHome(const QString &root);

    QString root() const { return m_root; }
    QString preConfigPath() const;
    QString tempPath() const;
    // This host's key (owner-only) and certificate for the secure protocol.
    TlsIdentityPaths identityPaths() const;
    QString dataTransferPath() const;
    // A path from a setting: relative ones are taken from the home.
    QString resolvePath(const QString &path) const;

    // Creates temp/ with any missing parents.
    Status ensureTempFolder() const;

private:
    QString m_root;
};

// Creates a folder and all missing parents; succeeds when it exists after.
Status CreateFolderTree(const QString &path);

} // namespace dc
