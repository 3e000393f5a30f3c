/*
 * Pairs each ReceiveLimits field with its Config column name. Schema upgrades add those columns
 * with the struct's defaults, and receiveLimitField finds a field from a column name.
 */
#include "db/receivelimits.h"

namespace dc {

const QList<ReceiveLimits::Column> &ReceiveLimits::columns()
{
    // Built once on the first call. This order is the order in which the columns are added to
    // Config.
    static const QList<Column> list = {
        {"AdmissionTimeoutSecond", &ReceiveLimits::AdmissionTimeoutSecond},
        {"MaxConnections", &ReceiveLimits::MaxConnections},
        {"MaxConnectionsPerAddress", &ReceiveLimits::MaxConnectionsPerAddress},
        {"MaxItemSizeMB", &ReceiveLimits::MaxItemSizeMB},
        {"MaxExpandedSizeMB", &ReceiveLimits::MaxExpandedSizeMB},
        {"MaxExpansionRatio", &ReceiveLimits::MaxExpansionRatio},
        {"MaxArchiveEntries", &ReceiveLimits::MaxArchiveEntries},
        {"MaxPathDepth", &ReceiveLimits::MaxPathDepth},
        {"MaxPathLength", &ReceiveLimits::MaxPathLength},
        {"MinFreeDiskMB", &ReceiveLimits::MinFreeDiskMB},
        {"AnnouncedIdleSecond", &ReceiveLimits::AnnouncedIdleSecond},
        {"MaxReservedPerAddressMB", &ReceiveLimits::MaxReservedPerAddressMB},
        {"MaxKeptPerSender", &ReceiveLimits::MaxKeptPerSender},
        {"MaxKeptItems", &ReceiveLimits::MaxKeptItems},
    };
    return list;
}

qint64 ReceiveLimits::*receiveLimitField(const QString &column)
{
    // Matched case-insensitively, so "maxconnections" finds MaxConnections. An unknown name yields
    // null, and a null member pointer must not be applied to a ReceiveLimits.
    for (const ReceiveLimits::Column &c : ReceiveLimits::columns())
        if (column.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return c.field;
    return nullptr;
}

} // namespace dc
