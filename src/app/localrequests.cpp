/*
 * Carries out requests that a later command-line start sends to the running host, and answers each
 * one through its Answer callback. Transfer listings answer at once. A send, or the removal of
 * items that may be under way, waits in whenIdle, which checks its condition every 100 ms. Each
 * request except transfers is logged. An unknown verb or a wrong argument list answers with exit
 * code 2.
 */
#include "app/localrequests.h"

#include "app/courierhost.h"
#include "app/transferservices.h"
#include "platform/activitylog.h"

#include <QTimer>

#include <algorithm>
#include <memory>

namespace dc {

namespace {

// Numbers are appended as they are read, so ids may keep earlier ones when a later word fails. An
// empty list is refused, so 'queue-remove' with no numbers gets the unknown-request answer.
bool itemNumbers(const QStringList &words, QList<qint64> &ids)
{
    for (const QString &w : words) {
        bool ok = false;
        ids << w.toLongLong(&ok);
        if (!ok)
            return false;
    }
    return !ids.isEmpty();
}

} // namespace

LocalRequests::LocalRequests(CourierHost &host, QObject *parent) : QObject(parent), m_host(host) {}

void LocalRequests::whenIdle(std::function<bool()> idle, std::function<void()> work)
{
    // The condition is tested first, so the work runs at once when the host is already idle.
    // Otherwise it is tried again after 100 ms, with no limit on the number of tries.
    if (idle()) {
        work();
        return;
    }
    // The timer's context is this object, so pending retries stop if the object is destroyed.
    QTimer::singleShot(100, this, [this, idle = std::move(idle), work = std::move(work)]() mutable {
        whenIdle(std::move(idle), std::move(work));
    });
}

void LocalRequests::handle(const QStringList &request, const InstanceGuard::Answer &answer)
{
    const QString verb = request.value(0);
    const QStringList args = request.mid(1);
    // A look at the transfers (status) changes nothing and is not logged.
    if (verb != QLatin1String("transfers"))
        WriteLog(QStringLiteral("LocalRequests: %1 %2, asked by the command line").arg(verb, args.join(QLatin1Char(' '))),
                 true);
    QList<qint64> ids;
    // With no argument the answer is one line per active transfer, and with the single argument
    // 'json' it is the JSON form. Any other arguments fall through to the unknown-request answer.
    if (verb == QLatin1String("transfers") && args.isEmpty()) {
        answer({0, m_host.activeTransfers().join(QLatin1Char('\n')), {}});
    } else if (verb == QLatin1String("transfers") && args == QStringList{QStringLiteral("json")}) {
        answer({0, QString::fromUtf8(m_host.activeTransfersJson()), {}});
    } else if (verb == QLatin1String("send-next") && args.size() <= 1) {
        // A send by hand goes through the first sender.
        whenIdle([this] { return !m_host.transfers()->sender().isBusy(); },
                 [this, receiver = args.value(0), answer] { sendNext(receiver, answer); });
    } else if (verb == QLatin1String("queue-remove") && itemNumbers(args, ids)) {
        // Only an item under way has to be waited for.
        whenIdle(
            [this, ids] {
                // This list is read again at each check, so the removal starts once none of the
                // asked items is under way, even while other items still are.
                const QList<qint64> underWay = m_host.itemsUnderWay();
                return std::none_of(ids.begin(), ids.end(), [&](qint64 id) { return underWay.contains(id); });
            },
            [this, ids, answer] {
            const auto removed = m_host.deleteWaitingItems(ids);
            // A partial removal exits 1 and names the shortfall: 5 asked and 3 removed gives '2 of
            // 5 items could not be removed'.
            if (!removed)
                answer({1, {}, removed.error()});
            else if (*removed != ids.size())
                answer({1, {}, QStringLiteral("%1 of %2 items could not be removed (see the log)")
                                   .arg(ids.size() - *removed)
                                   .arg(ids.size())});
            else
                answer({0, {}, {}});
        });
    } else if (verb == QLatin1String("queue-clear") && args.size() <= 1) {
        // Items under way are left to finish; everything else goes now.
        const auto removed = m_host.deleteAllWaiting(args.value(0));
        // The argument, if any, goes to deleteAllWaiting as it is, and the reply counts the
        // removed items.
        if (!removed)
            answer({1, {}, removed.error()});
        else
            answer({0, QStringLiteral("%1 waiting items removed").arg(*removed), {}});
    } else if (verb == QLatin1String("received-remove") && itemNumbers(args, ids)) {
        // Received items are removed at once, without waiting, and the count is checked the same
        // way as for waiting items.
        const int removed = m_host.deleteReceivedItems(ids);
        if (removed != ids.size())
            answer({1, {}, QStringLiteral("%1 of %2 items could not be removed (see the log)")
                               .arg(ids.size() - removed)
                               .arg(ids.size())});
        else
            answer({0, {}, {}});
    } else {
        // Exit code 2 is an unknown request; 1 is a known request that failed.
        answer({2, {}, QStringLiteral("the running host does not know the request '%1'").arg(request.join(QLatin1Char(' ')))});
    }
}

void LocalRequests::sendNext(const QString &receiver, const InstanceGuard::Answer &answer)
{
    // The next outcome the host reports is this send's: nothing else can
    // start while it is under way.
    auto once = std::make_shared<QMetaObject::Connection>();
    ItemSender &sender = m_host.transfers()->sender();
    *once = connect(&sender, &ItemSender::finished, this, [once, answer](const TransferOutcome &outcome) {
        QObject::disconnect(*once);
        // A sent item and an empty waiting list both count as success, with exit code 0.
        const bool ok = outcome.kind == TransferOutcome::Sent || outcome.kind == TransferOutcome::NothingWaiting;
        answer({ok ? 0 : 1, outcome.describe(), {}});
    });
    m_host.StartTransferFiles(receiver);
    // A sender that is still idle after the start means no send began, so the slot is removed and
    // the failure is answered here.
    if (!sender.isBusy()) {
        // Nothing started: the waiting list could not be read.
        QObject::disconnect(*once);
        answer({1, {}, QStringLiteral("the next item could not be read (see the log)")});
    }
}

} // namespace dc
