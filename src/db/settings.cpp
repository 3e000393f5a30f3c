/*
 * Builds the program's Settings from database values. loadSettings reads one ActiveHost row by
 * position and converts numbers leniently. It rejects NULL or non-Boolean flags, checks the port
 * once and returns a filled Settings. loadConfigColumns writes Config columns, given as name/value
 * pairs, into a Settings it is handed. It keeps the present value for a NULL, passes over names it
 * does not know and stops at the first invalid value. The Column enum and kNames must list the
 * ActiveHost columns in the order the row delivers them.
 */
#include "db/settings.h"

#include "platform/ansicodec.h"
#include "platform/conversions.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace dc {

namespace {

// These are positions in ActiveHostValues::values, and cColumnCount is the smallest row
// loadSettings accepts. A new column therefore goes before cColumnCount and into kNames at the
// same place.
enum Column {
    cHostID, cHostName, cHostIP, cHostPort, cTransferInvervalInSecond, cAutoApplyReceivedFiles,
    cProgramBinaryPath, cProgramBinaryName, cOldFileAgeInDay, cSyncTimeMinute, cSyncTimeHostID, cCompanyID,
    cClientByClientTransfer, cAliveSignalClientIDs, cDataCourierHostName, cSenderIPType,
    cActiveHostUpdatePath, cExtIPSitePriorities, cColumnCount
};

// Indexed by Column, used only to name a column in error messages.
const char *const kNames[] = {
    "HostID", "HostName", "HostIP", "HostPort", "TransferInvervalInSecond", "AutoApplyReceivedFiles",
    "ProgramBinaryPath", "ProgramBinaryName", "OldFileAgeInDay", "SyncTimeMinute", "SyncTimeHostID", "CompanyID",
    "ClientByClientTransfer", "AliveSignalClientIDs", "DataCourierHostName", "SenderIPType",
    "ActiveHostUpdatePath", "ExtIPSitePriorities",
};

QString text(const QVariant &v)
{
    return v.isNull() ? QString() : v.toString();
}

qint64 number(const QVariant &v, qint64 min, qint64 max)
{
    // Takes the leading number in the text, rounded half to even within min and max; this path has
    // no failure, unlike the flags and the port.
    return roundHalfEven(leadingNumber(text(v)), min, max);
}

} // namespace

Result<int> Settings::hostPortNumber() const
{
    const QString t = HostPort.trimmed();
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return Result<int>::failure(
            QStringLiteral("Type mismatch: HostPort '%1' is not a number%2")
                .arg(HostPort, HostPort.isEmpty() ? QStringLiteral(" (no active host: the Config row is missing or "
                                                                   "its ActiveHostID names no Host row)")
                                                  : QString()),
            13);
    return static_cast<int>(roundHalfEven(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

Result<Settings> loadSettings(const ActiveHostValues &row)
{
    // Extra trailing values are ignored; too few fails here, before any at() below could run past
    // the end.
    if (row.values.size() < cColumnCount)
        return Result<Settings>::failure(QStringLiteral("ActiveHost: expected %1 columns, got %2")
                                             .arg(int(cColumnCount))
                                             .arg(row.values.size()));
    const QVariantList &v = row.values;
    // Reads a Boolean column through legacyToBoolean. NULL and unparseable text each fail with
    // their own message, and out is written only on success.
    auto flag = [&](Column c, bool &out) -> Status {
        if (v.at(c).isNull())
            return Status::failure(QStringLiteral("Invalid use of Null: %1 is NULL").arg(QLatin1String(kNames[c])), 94);
        const auto b = legacyToBoolean(text(v.at(c)));
        if (!b)
            return Status::failure(QStringLiteral("Type mismatch: %1 '%2' is not a Boolean")
                                       .arg(QLatin1String(kNames[c]), text(v.at(c))),
                                   13);
        out = *b;
        return {};
    };

    Settings s;
    s.HostID = text(v.at(cHostID));
    s.HostName = text(v.at(cHostName));
    s.HostIP = text(v.at(cHostIP));
    s.HostPort = text(v.at(cHostPort));
    s.TransferInvervalInSecond = static_cast<int>(
        number(v.at(cTransferInvervalInSecond), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    if (Status st = flag(cAutoApplyReceivedFiles, s.AutoApplyReceivedFiles); !st)
        return Result<Settings>::failure(st.error(), st.code());
    s.ProgramBinaryPath = text(v.at(cProgramBinaryPath));
    s.ProgramBinaryName = text(v.at(cProgramBinaryName));
    // A blank or whitespace-only name falls back to kDefaultProgramBinaryName.
    if (s.ProgramBinaryName.trimmed().isEmpty())
        s.ProgramBinaryName = kDefaultProgramBinaryName;
    s.OldFileAgeInDay = static_cast<int>(
        number(v.at(cOldFileAgeInDay), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // Bounded to qint16; a negative minute switches timed sync off, which is how SyncTimeEnabled
    // is derived.
    s.SyncTimeMinute = static_cast<qint16>(number(v.at(cSyncTimeMinute), std::numeric_limits<qint16>::min(),
                                                  std::numeric_limits<qint16>::max()));
    s.SyncTimeEnabled = s.SyncTimeMinute >= 0;
    s.SyncTimeHostID = text(v.at(cSyncTimeHostID));
    s.CompanyID = text(v.at(cCompanyID));
    if (Status st = flag(cClientByClientTransfer, s.ClientByClientTransfer); !st)
        return Result<Settings>::failure(st.error(), st.code());

    // The reference host always gets the availability signals too. A blank
    // a clerk typed beside a comma is never part of an id, so items are
    // trimmed; empty ones stay (nothing is sent to them).
    s.SyncTimeHostID = s.SyncTimeHostID.trimmed();
    // Example: SyncTimeHostID " H1 " and AliveSignalClientIDs "A, B,,C" give "H1,A, B,,C", which
    // splits to H1, A, B, "" and C. With H1 and a NULL list, "H1," yields H1 plus one empty item.
    // When both are empty, the list stays empty.
    QString alive = s.SyncTimeHostID.isEmpty() ? QString() : s.SyncTimeHostID + QLatin1Char(',');
    alive += text(v.at(cAliveSignalClientIDs));
    if (!alive.isEmpty())
        for (const QString &id : alive.split(QLatin1Char(',')))
            s.AliveSignalClientIDs << id.trimmed();

    s.DataCourierHostName = text(v.at(cDataCourierHostName));
    s.SenderIPType = text(v.at(cSenderIPType));
    s.ActiveHostUpdatePath = text(v.at(cActiveHostUpdatePath));
    s.ExtIPSitePriorities = text(v.at(cExtIPSitePriorities));
    // The port is checked once, here: everything after uses the number.
    const auto port = s.hostPortNumber();
    if (!port)
        return Result<Settings>::failure(port.error(), port.code());
    // The range check comes after hostPortNumber's int check, so port 0 passes and 70000 fails
    // here.
    if (*port < 0 || *port > 65535)
        return Result<Settings>::failure(QStringLiteral("Overflow: HostPort %1 is not a TCP port").arg(*port), 6);
    s.Port = static_cast<quint16>(*port);
    return s;
}

Status loadConfigColumns(Settings &s, const QList<QPair<QString, QVariant>> &columns)
{
    // A column that matches no branch below changes nothing, and st stays successful.
    for (const auto &[column, value] : columns) {
        // A whole number from min to max, or the column's default when NULL.
        auto whole = [&](qint64 min, qint64 max, auto &out) -> Status {
            if (value.isNull())
                return {};
            bool ok = false;
            const qint64 n = value.toString().trimmed().toLongLong(&ok);
            if (!ok || n < min || n > max)
                return Status::failure(QStringLiteral("Config: %1 must be a whole number from %2 to %3, not '%4'")
                                           .arg(column)
                                           .arg(min)
                                           .arg(max)
                                           .arg(value.toString()));
            out = static_cast<std::remove_reference_t<decltype(out)>>(n);
            return {};
        };
        // A NULL keeps the present value. By contrast, DestinationMap and the access codes below
        // take toString of a NULL, which is empty, so a NULL clears them.
        auto textOr = [&](QString &out) {
            if (!value.isNull())
                out = value.toString();
        };
        constexpr qint64 kIntMax = std::numeric_limits<int>::max();
        Status st;
        if (column == QLatin1String("ExtraReceiveRoots")) {
            // Semicolon-separated; empty pieces from "a;;b" or a trailing ';' are dropped, and a
            // NULL keeps the current list.
            if (!value.isNull())
                s.ExtraReceiveRoots = value.toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
        } else if (column == QLatin1String("CompressionLevel")) {
            // Past either end means the nearest level, as it always has.
            st = whole(std::numeric_limits<int>::min(), kIntMax, s.CompressionLevel);
            // Any int passes whole and is then pulled into 0..9: "12" becomes 9 and "-3" becomes
            // 0. A NULL keeps the current level, which is still clamped.
            s.CompressionLevel = std::clamp(s.CompressionLevel, 0, 9);
        } else if (column == QLatin1String("MaxRefusals")) {
            st = whole(0, kIntMax, s.MaxRefusals);
        } else if (column == QLatin1String("RetryDelayMaxSecond")) {
            st = whole(0, kIntMax, s.RetryDelayMaxSecond);
        } else if (column == QLatin1String("StaleAfterSecond")) {
            st = whole(1, kIntMax, s.StaleAfterSecond);
        } else if (column == QLatin1String("ApplyRunLimitSecond")) {
            st = whole(1, kIntMax, s.ApplyRunLimitSecond);
        } else if (column == QLatin1String("MaxOutgoingConnections")) {
            // Bounded at both ends, so "0" and "1001" fail rather than being clamped.
            st = whole(1, 1000, s.MaxOutgoingConnections);
        } else if (column == QLatin1String("UnreachableRetryMaxSecond")) {
            st = whole(1, kIntMax, s.UnreachableRetryMaxSecond);
        } else if (column == QLatin1String("DestinationMap")) {
            s.DestinationMap = value.toString();
        } else if (column == QLatin1String("WireCodePage")) {
            const QString page = value.toString().trimmed();
            // A blank or NULL page skips to the next column and keeps the current page.
            if (page.isEmpty())
                continue;
            if (!isKnownCodePage(page.toLatin1().constData()))
                return Status::failure(
                    QStringLiteral("Config: WireCodePage '%1' is not a code page this program knows").arg(page));
            s.WireCodePage = page;
        } else if (column == QLatin1String("AllowLegacyPeers") || column == QLatin1String("RequireKeyPinning")) {
            // Both flags share one branch by binding a reference to whichever field the name
            // picks.
            bool &flag = column == QLatin1String("AllowLegacyPeers") ? s.AllowLegacyPeers : s.RequireKeyPinning;
            if (value.isNull())
                continue;
            const auto b = legacyToBoolean(value.toString());
            if (!b)
                return Status::failure(
                    QStringLiteral("Config: %1 must be true or false, not '%2'").arg(column, value.toString()));
            flag = *b;
        } else if (column == QLatin1String("SendDataLogin")) {
            textOr(s.SendDataLogin);
        } else if (column == QLatin1String("SendDataPassword")) {
            textOr(s.SendDataPassword);
        } else if (column == QLatin1String("RecalcLogin")) {
            textOr(s.RecalcLogin);
        } else if (column == QLatin1String("RecalcPassword")) {
            textOr(s.RecalcPassword);
        } else if (column == QLatin1String("SettingsAccessCode")) {
            s.SettingsAccessCode = value.toString();
        } else if (column == QLatin1String("DeleteAllAccessCode")) {
            s.DeleteAllAccessCode = value.toString();
        } else if (qint64 ReceiveLimits::*limit = receiveLimitField(column)) {
            st = whole(0, std::numeric_limits<qint64>::max(), s.limits.*limit);
        } else if (column.startsWith(QLatin1String("ExtIPSiteURL"))) {
            // Only the name's last character picks the slot: "ExtIPSiteURL2" fills
            // ExtIPSiteURLs[2]. A slot past the list's size is ignored, and a NULL blanks the
            // slot.
            const int slot = column.right(1).toInt();
            if (slot >= 0 && slot < s.ExtIPSiteURLs.size())
                s.ExtIPSiteURLs[slot] = value.isNull() ? QString() : value.toString().trimmed();
        }
        // The first bad value ends the loop. Columns before it are already written into s, and
        // columns after it are not applied.
        if (!st)
            return st;
    }
    return {};
}

} // namespace dc
