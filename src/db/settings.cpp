#include "db/settings.h"

#include "platform/conversions.h"

#include <limits>

namespace dc {

namespace {

enum Column {
    cHostID, cHostName, cHostIP, cHostPort, cTransferInvervalInSecond, cAutoApplyReceivedFiles,
    cProgramBinaryPath, cProgramBinaryName, cOldFileAgeInDay, cSyncTimeMinute, cSyncTimeHostID, cCompanyID,
    cClientByClientTransfer, cAliveSignalClientIDs, cDataCourierHostName, cSenderIPType,
    cActiveHostUpdatePath, cExtIPSitePriorities, cColumnCount
};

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
    if (row.values.size() < cColumnCount)
        return Result<Settings>::failure(QStringLiteral("ActiveHost: expected %1 columns, got %2")
                                             .arg(int(cColumnCount))
                                             .arg(row.values.size()));
    const QVariantList &v = row.values;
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
    if (s.ProgramBinaryName.trimmed().isEmpty())
        s.ProgramBinaryName = kDefaultProgramBinaryName;
    s.OldFileAgeInDay = static_cast<int>(
        number(v.at(cOldFileAgeInDay), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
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
    if (*port < 0 || *port > 65535)
        return Result<Settings>::failure(QStringLiteral("Overflow: HostPort %1 is not a TCP port").arg(*port), 6);
    s.Port = static_cast<quint16>(*port);
    return s;
}

} // namespace dc
