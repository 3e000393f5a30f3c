#include "db/configcolumns.h"

#include "db/receivelimits.h"

namespace dc {

const QList<ConfigColumn> &configColumns()
{
    using K = ConfigColumn::Kind;
    static const QList<ConfigColumn> columns = {
        {"ActiveHostID", K::Text, true},
        {"TransferInvervalInSecond", K::Integer, false},
        {"AutoApplyReceivedFiles", K::Flag, false},
        {"ProgramBinaryPath", K::Text, true},
        {"ProgramBinaryName", K::Text, true},
        {"OldFileAgeInDay", K::Integer, false},
        {"SyncTimeMinute", K::Integer, false},
        {"SyncTimeHostID", K::Text, false},
        {"CompanyID", K::Text, false},
        {"ClientByClientTransfer", K::Flag, false},
        {"AliveSignalClientIDs", K::Text, true},
        {"DataCourierHostName", K::Text, true},
        {"SenderIPType", K::Text, true},
        {"ActiveHostUpdatePath", K::Text, true},
        {"ExtIPSitePriorities", K::Text, false},
        // Folders besides the home and ActiveHostUpdatePath that received
        // items may be placed in, separated by ";".
        {"ExtraReceiveRoots", K::Text, true},
        // Destinations on other hosts' file systems mapped to local folders:
        // "D:\In=/srv/ledger/in;\\server\share=/srv/share".
        {"DestinationMap", K::Text, true},
        // Refusals before an item is set aside, and the longest wait between
        // two attempts of a refused item.
        {"MaxRefusals", K::Integer, false},
        {"CompressionLevel", K::Integer, false},
        {"RetryDelayMaxSecond", K::Integer, false},
        // A partner not heard from for this long is marked stale in the
        // fleet view, with one log line and one notice.
        {"StaleAfterSecond", K::Integer, false},
        // A copy of the accounting program running longer than this is
        // logged once; no second copy starts while one runs.
        {"ApplyRunLimitSecond", K::Integer, false},
        // Sending sessions that may run at the same time (one per
        // receiver), and the longest wait before an unreachable receiver
        // is tried again.
        {"MaxOutgoingConnections", K::Integer, false},
        {"UnreachableRetryMaxSecond", K::Integer, false},
        // The code page of text on the wire.
        {"WireCodePage", K::Text, false},
        // The secure protocol: whether hosts that speak only the old one
        // are served, and whether a host's key must be pinned by hand
        // before it is trusted (otherwise the first key seen is pinned).
        {"AllowLegacyPeers", K::Flag, false},
        {"RequireKeyPinning", K::Flag, false},
        // Base addresses of the four external-address providers; empty
        // switches a provider off.
        {"ExtIPSiteURL0", K::Text, true},
        {"ExtIPSiteURL1", K::Text, true},
        {"ExtIPSiteURL2", K::Text, true},
        {"ExtIPSiteURL3", K::Text, true},
        // The accounting program's login, the first two fields of the
        // parameter strings of SEND_DATA and of RECALC_PERSON /
        // RESEND_ITEMTOSEND.
        {"SendDataLogin", K::Text, true},
        {"SendDataPassword", K::Text, true, true},
        {"RecalcLogin", K::Text, true},
        {"RecalcPassword", K::Text, true, true},
        // The codes the desktop asks for before the settings dialog and
        // before deleting every waiting item, kept as salted hashes.
        {"SettingsAccessCode", K::Text, true, true, true},
        {"DeleteAllAccessCode", K::Text, true, true, true},
    };
    static const QList<ConfigColumn> withLimits = [] {
        QList<ConfigColumn> all = columns;
        for (const ReceiveLimits::Column &limit : ReceiveLimits::columns())
            all.append({limit.name, K::Integer, false});
        return all;
    }();
    return withLimits;
}

const ConfigColumn *findConfigColumn(const QString &name)
{
    for (const ConfigColumn &c : configColumns())
        if (name == QLatin1String(c.name))
            return &c;
    for (const ConfigColumn &c : configColumns())
        if (name.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return &c;
    return nullptr;
}

} // namespace dc
