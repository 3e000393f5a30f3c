/*
 * Reads the age limit from the stored configuration, removes old received and then old sent items
 * through the item-removal calls, and finally purges orphaned content and compacts the store. A
 * failure reading the configuration or either list ends the run early.
 */
#include "outgoing/housekeeping.h"

#include "db/store.h"
#include "platform/activitylog.h"
#include "transfer/itemremoval.h"

namespace dc {

Status CleanupOldItems(TransferContext &ctx)
{
    Store &store = ctx.store;
    auto config = store.Config();
    if (!config)
        return Status::failureOf(config);
    // Stays 0 when OldFileAgeInDay is missing or not a number; if the column repeats, the last
    // value wins.
    qint64 n = 0;
    for (const auto &[column, value] : *config)
        if (column == QLatin1String("OldFileAgeInDay"))
            n = value.toLongLong();

    auto received = store.oldReceivedItems(n);
    if (!received)
        return Status::failureOf(received);
    for (qint64 id : *received)
        DeleteFileIn(ctx, id);

    // Received items are already deleted by now, so a failure here leaves that part done.
    auto sent = store.oldSentItems(n);
    if (!sent)
        return Status::failureOf(sent);
    for (qint64 id : *sent)
        DeleteFileOut(ctx, id);

    // From here on errors do not matter: a later run tries again.
    store.deleteOrphanContent();
    store.compact();
    return {};
}

} // namespace dc
