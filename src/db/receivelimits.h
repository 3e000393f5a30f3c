#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace dc {

// What another host may make this host hold: connections, item sizes and
// archive shapes. Config columns of the same names; every start reads them.
struct ReceiveLimits {
    qint64 AdmissionTimeoutSecond = 10;   // a connection must introduce itself and be admitted in this time
    qint64 MaxConnections = 100;          // open receiving connections in all
    qint64 MaxConnectionsPerAddress = 8;  // from one peer address
    qint64 MaxItemSizeMB = 4096;          // the size an item may announce
    qint64 MaxExpandedSizeMB = 8192;      // what one archive may unpack to
    qint64 MaxExpansionRatio = 200;       // unpacked size over archive size
    qint64 MaxArchiveEntries = 20000;
    qint64 MaxPathDepth = 32;             // folders of one archive entry
    qint64 MaxPathLength = 400;           // characters of one archive entry's path
    qint64 MinFreeDiskMB = 100;           // left free after an item has been taken
    // An announced item holds its free space only while its data flows: a
    // connection that sends none for this long is closed.
    qint64 AnnouncedIdleSecond = 30;
    // What the connections of one peer address may hold announced but not
    // yet received; 0 is twice MaxItemSizeMB.
    qint64 MaxReservedPerAddressMB = 0;
    // Partly received items kept for their senders to continue.
    qint64 MaxKeptPerSender = 20;
    qint64 MaxKeptItems = 200;

    qint64 reservedPerAddressBytes() const
    {
        return (MaxReservedPerAddressMB > 0 ? MaxReservedPerAddressMB : 2 * MaxItemSizeMB) * 1024 * 1024;
    }

    struct Column {
        const char *name;
        qint64 ReceiveLimits::*field;
    };
    static const QList<Column> &columns();
};

// The field of a Config column of these limits, or null.
qint64 ReceiveLimits::*receiveLimitField(const QString &column);

} // namespace dc
