/*
 * Reads the store's troubled items and shows them either as a text table under a heading,
 * optionally for one receiver only, or as a JSON array of objects with the same fields.
 */
#include "app/commands/troubleditems.h"

#include "app/commands/jsonoutput.h"
#include "app/commands/texttable.h"
#include "db/store.h"

namespace dc {

Status printTroubledItems(QTextStream &out, Store &store, const QString &receiver)
{
    auto troubled = store.troubledItems();
    if (!troubled)
        return Status::failureOf(troubled);
    TextTable items({QStringLiteral("FileID"), QStringLiteral("ReceiverID"), QStringLiteral("FileName"),
                     QStringLiteral("Status"), QStringLiteral("Refusals"), QStringLiteral("NextAttempt"),
                     QStringLiteral("LastFailure")});
    int shown = 0;
    for (const Store::TroubledItem &t : *troubled) {
        // With an empty receiver every item is kept; otherwise only that receiver's items are
        // shown.
        if (!receiver.isEmpty() && t.ReceiverID != receiver)
            continue;
        // The next attempt time is filled in only for items in RTS that have a valid time; other
        // rows leave the cell empty.
        items.add({QString::number(t.FileID), t.ReceiverID, t.FileName, t.Status, QString::number(t.Attempts),
                   t.RetryAfter.isValid() && t.Status == QLatin1String("RTS")
                       ? t.RetryAfter.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
                       : QString(),
                   t.LastFailure});
        ++shown;
    }
    // The heading and table appear only when at least one item passed the filter.
    if (shown == 0)
        return {};
    out << "\nRefused, set aside (RJT, 'queue retry ID' sends again) or under way (RGS):\n";
    items.print(out);
    return {};
}

Result<QJsonArray> troubledItemsJson(Store &store)
{
    auto troubled = store.troubledItems();
    if (!troubled)
        return Result<QJsonArray>::failure(troubled.error(), troubled.code());
    QJsonArray items;
    // No receiver filter here: every troubled item is listed, and nextAttempt is null unless the
    // status is RTS.
    for (const Store::TroubledItem &t : *troubled)
        items.append(QJsonObject{
            {QStringLiteral("fileId"), t.FileID},
            {QStringLiteral("receiverId"), t.ReceiverID},
            {QStringLiteral("fileName"), t.FileName},
            {QStringLiteral("status"), t.Status},
            {QStringLiteral("refusals"), t.Attempts},
            {QStringLiteral("nextAttempt"),
             t.Status == QLatin1String("RTS") ? jsonTime(t.RetryAfter) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("lastFailure"), jsonText(t.LastFailure)},
        });
    return items;
}

} // namespace dc
