#pragma once

#include "transfer/transfercontext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace dc {

// An item streamed by a new host that has not arrived whole: its FileIn
// row and temporary file stay, and this record (temp/FILEID<id>.part) says
// whose item it is and how much of it is safely on disk, so that the same
// sender continues from there instead of starting again — after a lost
// connection, a restart of either host, or an urgent item that overtook it.
struct PartialItem {
    qint64 fileId = 0;
    QString senderId;
    qint64 senderFileId = 0;
    QString fileName;
    qint64 fileSize = 0;
    QString sendTime; // as announced
    QString token;    // the sender's name for these exact bytes
    qint64 offset = 0;
    QDateTime keptAt; // when the record was last written (by the host's clock)

    static QString pathFor(const TransferContext &ctx, qint64 fileId);
    // Stamps keptAt with the host's clock.
    Status save(const TransferContext &ctx);
    static std::optional<PartialItem> load(const TransferContext &ctx, qint64 fileId);
    // The kept item of this sender that is this announced item, if any.
    static std::optional<PartialItem> find(const TransferContext &ctx, const QString &senderId, qint64 senderFileId,
                                           const QString &fileName, qint64 fileSize, const QString &sendTime);
    static void remove(const TransferContext &ctx, qint64 fileId);
    // Kept items are given up after this long without a word from their sender.
    static constexpr qint64 kKeepSeconds = 7 * 24 * 3600;
    // No readable record, or one older than kKeepSeconds.
    static bool expired(const TransferContext &ctx, qint64 fileId);
    // The ids of the kept items in temp/.
    static QList<qint64> keptIds(const TransferContext &ctx);
};

// Gives up a kept item: its record and what was received of it, and its row
// unless the row says the item was placed after all (received, ready to
// remove or applied), which the record's leftovers never undo.
void dropKeptItem(TransferContext &ctx, qint64 fileId);

} // namespace dc
