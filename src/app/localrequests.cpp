#include "app/localrequests.h"

#include "app/courierhost.h"
#include "platform/activitylog.h"

#include <QTimer>

#include <memory>

namespace dc {

namespace {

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

void LocalRequests::whenIdle(std::function<void()> work)
{
    if (!m_host.sendingBusy()) {
        work();
        return;
    }
    QTimer::singleShot(100, this, [this, work = std::move(work)]() mutable { whenIdle(std::move(work)); });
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
    if (verb == QLatin1String("transfers") && args.isEmpty()) {
        answer({0, m_host.activeTransfers().join(QLatin1Char('\n')), {}});
    } else if (verb == QLatin1String("transfers") && args == QStringList{QStringLiteral("json")}) {
        answer({0, QString::fromUtf8(m_host.activeTransfersJson()), {}});
    } else if (verb == QLatin1String("send-next") && args.size() <= 1) {
        whenIdle([this, receiver = args.value(0), answer] { sendNext(receiver, answer); });
    } else if (verb == QLatin1String("queue-remove") && itemNumbers(args, ids)) {
        whenIdle([this, ids, answer] {
            const auto removed = m_host.deleteWaitingItems(ids);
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
        whenIdle([this, receiver = args.value(0), answer] {
            const auto removed = m_host.deleteAllWaiting(receiver);
            if (!removed)
                answer({1, {}, removed.error()});
            else
                answer({0, QStringLiteral("%1 waiting items removed").arg(*removed), {}});
        });
    } else if (verb == QLatin1String("received-remove") && itemNumbers(args, ids)) {
        const int removed = m_host.deleteReceivedItems(ids);
        if (removed != ids.size())
            answer({1, {}, QStringLiteral("%1 of %2 items could not be removed (see the log)")
                               .arg(ids.size() - removed)
                               .arg(ids.size())});
        else
            answer({0, {}, {}});
    } else {
        answer({2, {}, QStringLiteral("the running host does not know the request '%1'").arg(request.join(QLatin1Char(' ')))});
    }
}

void LocalRequests::sendNext(const QString &receiver, const InstanceGuard::Answer &answer)
{
    // The next outcome the host reports is this send's: nothing else can
    // start while it is under way.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(&m_host, &CourierHost::transferFinished, this, [once, answer](const TransferOutcome &outcome) {
        QObject::disconnect(*once);
        const bool ok = outcome.kind == TransferOutcome::Sent || outcome.kind == TransferOutcome::NothingWaiting;
        answer({ok ? 0 : 1, outcome.describe(), {}});
    });
    m_host.StartTransferFiles(receiver);
    if (!m_host.sendingBusy()) {
        // Nothing started: the waiting list could not be read.
        QObject::disconnect(*once);
        answer({1, {}, QStringLiteral("the next item could not be read (see the log)")});
    }
}

} // namespace dc
