#pragma once

#include "db/receivelimits.h"
#include "db/rows.h"
#include "platform/result.h"

#include <QString>
#include <QStringList>

namespace dc {

inline const QString kDefaultProgramBinaryName = QStringLiteral("tvnShopLedger.exe");

// The active host's identity and settings, read once at start from the
// ActiveHost command. Field names are the database columns'.
struct Settings {
    QString HostID;
    QString HostName;
    QString HostIP;
    QString HostPort; // the text as stored, as the introduction sends it
    quint16 Port = 0; // HostPort checked at load: a TCP port
    int TransferInvervalInSecond = 0;
    bool AutoApplyReceivedFiles = false;
    QString ProgramBinaryPath;
    QString ProgramBinaryName;
    int OldFileAgeInDay = 0;
    qint16 SyncTimeMinute = 0;
    bool SyncTimeEnabled = false;
    QString SyncTimeHostID;
    QString CompanyID;
    bool ClientByClientTransfer = false;
    QStringList AliveSignalClientIDs;
    QString DataCourierHostName;
    QString SenderIPType;
    QString ActiveHostUpdatePath;
    QString ExtIPSitePriorities;
    // Read from the Config row beside the ActiveHost columns.
    QStringList ExtraReceiveRoots;
    QString DestinationMap; // "foreign prefix=local folder;…"
    QString WireCodePage = QStringLiteral("windows-1256");
    QString SendDataLogin = QStringLiteral("iqrj");
    QString SendDataPassword = QStringLiteral("dbxi");
    QString RecalcLogin = QStringLiteral("culj");
    QString RecalcPassword = QStringLiteral("hfig");
    // Salted hashes of the desktop's access codes; empty until stored.
    QString SettingsAccessCode;
    QString DeleteAllAccessCode;
    ReceiveLimits limits;
    // The secure protocol: hosts that speak only the old one are served;
    // a host's key is trusted only once pinned by hand.
    bool AllowLegacyPeers = true;
    bool RequireKeyPinning = false;
    // An item its receiver refused this often is set aside; the wait before
    // the next attempt doubles with each refusal up to RetryDelayMaxSecond.
    int MaxRefusals = 5;
    // Deflate level of item archives (0 stores, 1 fastest … 9 smallest).
    int CompressionLevel = 6;
    int RetryDelayMaxSecond = 3600;
    // A partner with no contact either way for this long is stale.
    int StaleAfterSecond = 3600;
    // A copy of the accounting program still running after this long is
    // logged once (and left running: no second copy starts meanwhile).
    int ApplyRunLimitSecond = 3600;
    // Up to this many sending sessions run at the same time, at most one
    // per receiver; 1 sends one item at a time.
    int MaxOutgoingConnections = 8;
    // A receiver that cannot be reached is tried again after a wait that
    // doubles from the tick interval up to this.
    int UnreachableRetryMaxSecond = 600;
    QStringList ExtIPSiteURLs{QStringLiteral("https://api.ipify.org/"), QStringLiteral("http://checkip.amazonaws.com/"),
                              QString(), QString()};

    // HostPort as a 32-bit integer; fails when it is not a whole number in
    // range (an empty port means there was no active host row).
    Result<int> hostPortNumber() const;
};

// Applies the loading rules: NULL text reads as "", numbers are the numeric
// value of their text rounded half to even (0 when there is none), Booleans
// convert from their text and a NULL Boolean is an error.
Result<Settings> loadSettings(const ActiveHostValues &row);

// Reads the Config columns beside the ActiveHost ones (receive limits,
// retries, compression, code page, logins, access codes …) into `settings`.
// A NULL leaves the default; a number column must hold a whole number in
// its range and the code page must be one the program knows, or the load
// fails with the column named, so a typing error stops the start instead
// of becoming 0 somewhere later.
Status loadConfigColumns(Settings &settings, const QList<QPair<QString, QVariant>> &columns);

} // namespace dc
