#include "app/courierhost.h"

#include "app/databasewatch.h"
#include "app/fleetwatch.h"
#include "app/hosttable.h"
#include "app/pathcorrections.h"
#include "app/portlock.h"
#include "app/startup.h"
#include "app/transferservices.h"
#include "identity/addresscheck.h"
#include "identity/externaladdress.h"
#include "incoming/applyrunner.h"
#include "incoming/incomingprocessor.h"
#include "incoming/periodicsignals.h"
#include "outgoing/scheduler.h"
#include "platform/owneronly.h"
#include "transfer/itemremoval.h"
#include "transfer/sendingsession.h"
#include "platform/activitylog.h"
#include "platform/networkadapters.h"
#include "platform/processinfo.h"
#include "transfer/receivingsession.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace dc {

CourierHost::CourierHost(std::shared_ptr<StartupContext> context, QObject *parent)
    : QObject(parent), m_context(std::move(context))
{
    if (ActivityLog *log = m_context->log.get())
        connect(log, &ActivityLog::screenLine, this, &CourierHost::logLine);
}

CourierHost::~CourierHost()
{
    if (m_context->store)
        m_context->store->setLockFreedHandler(nullptr);
    m_tmrClient.stop();
    m_tmrCommands.stop();
    m_tmrApply.stop();
    m_scheduler.reset();
    m_signals.reset();
    m_addressCheck.reset();
    m_external.reset();
    m_receiving.reset();
    m_incoming.reset();
    m_transfers.reset();
    m_databaseWatch.reset();
}

Status CourierHost::start()
{
    if (m_running)
        return {};
    StartupContext &ctx = *m_context;
    if (!ctx.hasActiveHost) // no settings were loaded: says which row is missing
        return Status::failureOf(ctx.settings.hostPortNumber());
    const quint16 port = ctx.settings.Port; // checked when the settings were loaded

    applyPathCorrections(ctx.settings, ctx.home.root());
    // Without its identity the host still speaks the old protocol.
    if (auto identity = ensureHostIdentity(ctx); !identity)
        WriteLog(QStringLiteral("start: ") + identity.error());
    // A key that others could read or replace is no proof of this host.
    if (const QString key = ctx.home.identityPaths().key; QFile::exists(key))
        if (const QString why = whyNotOwnerOnly(key); !why.isEmpty())
            return Status::failure(QStringLiteral("start: this host's key %1; make it readable by its owner only "
                                                  "(chmod 600) or, if it may have been replaced, remove it and its "
                                                  "certificate so a new key is made, and pin that on the other hosts")
                                       .arg(why));
    m_databaseWatch = std::make_unique<DatabaseWatch>(*ctx.store, ctx.preConfig.DCReconnectMaxSecond);
    connect(m_databaseWatch.get(), &DatabaseWatch::lost, this, &CourierHost::onDatabaseLost);
    connect(m_databaseWatch.get(), &DatabaseWatch::restored, this, &CourierHost::onDatabaseRestored);
    ctx.store->setLockFreedHandler([this] {
        QMetaObject::invokeMethod(this, &CourierHost::onDatabaseUnlocked, Qt::QueuedConnection);
    });
    m_transfers = std::make_unique<TransferServices>(ctx, std::max(1, ctx.settings.MaxOutgoingConnections));
    for (int slot = 0; slot < m_transfers->senderCount(); ++slot) {
        connect(&m_transfers->sender(slot), &ItemSender::finished, this, &CourierHost::transferFinished);
        connect(&m_transfers->sender(slot), &ItemSender::itemFinished, this, &CourierHost::transferFinished);
    }
    m_incoming = std::make_unique<IncomingProcessor>(m_transfers->context());
    m_receiving = std::make_unique<ReceivingSession>(m_transfers->context(), *m_incoming);
    if (!m_receiving->InitiateServer(port))
        return Status::failure(QStringLiteral("Error Initiating Server: cannot listen on port %1").arg(port));
    // Only a start that holds the port is the home's one host: what an
    // earlier run left half done is cleared now, not before, or a second
    // start would tear down the running copy's items and then fail to
    // listen. No connection is served before this returns to the loop.
    m_transfers->recoverInterruptedSends();
    m_receiving->clearUnfinishedItems();

    if (ctx.LocalIP.isEmpty())
        ctx.LocalIP = firstLocalAddress();
    // The lock's times all come from the database's clock, which every host
    // sharing the database reads alike; a host's own clock may be hours off
    // (another time zone) and would make a fresh row look stale.
    const auto databaseNow = ctx.store->databaseNow();
    m_portLock = std::make_unique<PortLock>(*ctx.store, ctx.ProcessID, databaseNow ? *databaseNow : ctx.StartTime,
                                            localComputerName(), port, [this] { return m_context->LocalIP; });
    if (Status s = m_portLock->RegisterPortLock(false); !s)
        return s;

    // The address check runs at start and, later, on the command timer.
    m_external = std::make_unique<ExternalAddress>(ctx.settings.ExtIPSitePriorities, ctx.settings.ExtIPSiteURLs);
    m_addressCheck = std::make_unique<AddressCheck>(*ctx.store, ctx.settings, ctx.LocalIP, *m_external);
    connect(m_addressCheck.get(), &AddressCheck::addressLineChanged, this, [this](const QString &text) {
        WriteLog(text);
        Q_EMIT addressLineChanged(text);
    });
    m_addressCheck->CheckIPChange();

    // From here on the host serves, and every wait for a lock another
    // program holds stops greetings, timers and windows alike: a short
    // wait, and the work put off to the next tick when it is not enough.
    ctx.store->setLockTimeout(ctx.preConfig.DCLockTimeoutMs);
    if (Status s = ctx.store->setStatementTimeout(ctx.preConfig.DCStatementTimeoutMs); !s)
        WriteLog(QStringLiteral("start: ") + s.error());
    forwardSessions();
    startTimers();
    m_running = true;
    WriteLog(QStringLiteral("DataCourier %1 started: host %2 (%3), port %4, process %5, home %6")
                 .arg(QCoreApplication::applicationVersion(), ctx.settings.HostID, ctx.settings.HostName)
                 .arg(port)
                 .arg(ctx.ProcessID)
                 .arg(ctx.home.root()));
    Q_EMIT started();
    return {};
}

void CourierHost::startTimers()
{
    StartupContext &ctx = *m_context;
    const TransferTiming &timing = m_transfers->context().timing;
    int interval = ctx.settings.TransferInvervalInSecond;
    if (interval <= 0) {
        WriteLog(QStringLiteral("tmrClient: TransferInvervalInSecond is %1; a tick every second is used instead")
                     .arg(interval));
        interval = 1;
    }

    // The scheduler hands items to the senders, one per slot; each
    // outcome comes back through its sender's signal.
    m_pendingSend.resize(m_transfers->senderCount());
    for (int slot = 0; slot < m_transfers->senderCount(); ++slot)
        connect(&m_transfers->sender(slot), &ItemSender::finished, this, [this, slot](const TransferOutcome &outcome) {
            if (auto pending = std::exchange(m_pendingSend[slot], nullptr))
                pending(outcome);
        });
    SendSlots slots;
    slots.count = m_transfers->senderCount();
    slots.send = [this](int slot, const std::optional<ReadyToSendRow> &row, SendDone done) {
        if (m_transfers->sender(slot).isBusy()) {
            // An item sent by hand is still under way: this slot sends
            // nothing now, and ends a tick later.
            QTimer::singleShot(m_tmrClient.interval(), this, [done] { done(TransferOutcome{}); });
            return;
        }
        m_pendingSend[slot] = std::move(done);
        m_transfers->sender(slot).StartTransferFiles(row, ItemSender::Follow::WhileItemsWait);
    };
    slots.yield = [this](int slot) { return m_transfers->sender(slot).yieldForUrgent(); };
    slots.underWay = [this](int slot) {
        const ItemSender &sender = m_transfers->sender(slot);
        return sender.isBusy() ? sender.currentRow().ReceiverID : QString();
    };
    m_scheduler = std::make_unique<TransferScheduler>(*ctx.store, ctx.settings.ClientByClientTransfer, interval,
                                                      std::move(slots));
    m_scheduler->setTickMs(timing.clientIntervalMs > 0 ? timing.clientIntervalMs : interval * 1000);
    m_scheduler->setQuietAfterSeconds(ctx.settings.StaleAfterSecond);
    // The tick waits while no slot is free, and comes an interval after
    // one is (with one slot: an interval after each item).
    connect(m_scheduler.get(), &TransferScheduler::fullChanged, this, [this](bool full) {
        if (full)
            m_tmrClient.stop();
        else if (m_running && !m_tmrClient.isActive())
            m_tmrClient.start();
    });
    // Any contact from a host ends its wait after being unreachable.
    connect(m_receiving.get(), &ReceivingSession::senderAdmitted, m_scheduler.get(), &TransferScheduler::contactFrom);
    connect(m_scheduler.get(), &TransferScheduler::waitingChanged, this, &CourierHost::waitingQueueChanged);
    // What the windows hold while sending (the receiver, deleting all)
    // waits for the one sender; with several, it never waits.
    if (m_transfers->senderCount() == 1)
        connect(m_scheduler.get(), &TransferScheduler::busyChanged, this, &CourierHost::sendingBusyChanged);
    connect(m_scheduler.get(), &TransferScheduler::pauseChanged, this, &CourierHost::pauseChanged);
    connect(m_scheduler.get(), &TransferScheduler::selectedHostChanged, this, &CourierHost::selectedReceiverChanged);
    m_scheduler->start();
    m_tmrClient.setInterval(timing.clientIntervalMs > 0 ? timing.clientIntervalMs : interval * 1000);
    connect(&m_tmrClient, &QTimer::timeout, this, &CourierHost::tmrClientTick);
    m_tmrClient.start();

    m_signals = std::make_unique<PeriodicSignals>(*ctx.store, ctx.settings, [this] {
        m_addressCheck->CheckIPChange([this] {
            if (Status s = m_portLock->RegisterPortLock(false); !s)
                logUnlessLocked(QStringLiteral("tmrCommands: "), s.error(), s.code());
        });
    });
    m_tmrCommands.setInterval(timing.commandsIntervalMs);
    connect(&m_tmrCommands, &QTimer::timeout, this, &CourierHost::tmrCommandsTick);
    m_tmrCommands.start();

    // Kept across a stop and a new start: a copy it started may still run.
    if (!m_apply)
        m_apply = std::make_unique<ApplyRunner>();
    m_tmrApply.setInterval(timing.applyIntervalMs);
    connect(&m_tmrApply, &QTimer::timeout, this, &CourierHost::tmrApplyTick);
    connect(m_incoming.get(), &IncomingProcessor::itemReadyToUse, this, [this] {
        if (m_context->settings.AutoApplyReceivedFiles && !m_tmrApply.isActive())
            m_tmrApply.start();
        Q_EMIT receivedQueueChanged();
    });
    m_tmrApply.start();
}

void CourierHost::forwardSessions()
{
    m_sending.resize(m_transfers->senderCount());
    for (int slot = 0; slot < m_transfers->senderCount(); ++slot) {
        SendingSession &sending = m_transfers->session(slot);
        connect(&sending, &SendingSession::statusChanged, this, &CourierHost::sendingStatusChanged);
        connect(&sending, &SendingSession::progressChanged, this, &CourierHost::sendingProgress);
        connect(&sending, &SendingSession::receiverInfoChanged, this, &CourierHost::receiverInfoChanged);
        connect(&sending, &SendingSession::progressChanged, this, [this, slot](const TransferProgress &p) {
            m_sending[slot] = p;
            Q_EMIT transfersChanged();
        });
    }
    connect(m_receiving.get(), &ReceivingSession::statusChanged, this, &CourierHost::receivingStatusChanged);
    connect(m_receiving.get(), &ReceivingSession::progressChanged, this, &CourierHost::receivingProgress);
    connect(m_receiving.get(), &ReceivingSession::senderInfoChanged, this, &CourierHost::senderInfoChanged);
    connect(this, &CourierHost::receivingProgress, this, [this](const TransferProgress &p) {
        m_lastReceiving = p;
        Q_EMIT transfersChanged();
    });
}

QList<CourierHost::SendingTransfer> CourierHost::sendingTransfers() const
{
    QList<SendingTransfer> list;
    if (!m_transfers)
        return list;
    for (int slot = 0; slot < m_sending.size() && slot < m_transfers->senderCount(); ++slot) {
        const ItemSender &sender = m_transfers->sender(slot);
        if (!sender.isBusy() || !m_sending.at(slot).active())
            continue;
        list.append({slot, sender.currentRow().ReceiverID, sender.currentRow().FileID, m_sending.at(slot)});
    }
    return list;
}

int CourierHost::sendingCount() const
{
    int n = 0;
    for (int slot = 0; m_transfers && slot < m_transfers->senderCount(); ++slot)
        n += m_transfers->sender(slot).isBusy() ? 1 : 0;
    return n;
}

QList<qint64> CourierHost::itemsUnderWay() const
{
    QList<qint64> ids;
    for (int slot = 0; m_transfers && slot < m_transfers->senderCount(); ++slot)
        if (m_transfers->sender(slot).isBusy())
            ids << m_transfers->sender(slot).currentRow().FileID;
    return ids;
}

QStringList CourierHost::activeTransfers() const
{
    QStringList lines;
    for (const SendingTransfer &t : sendingTransfers())
        lines << t.progress.describe(QStringLiteral("sending to %1").arg(t.receiverId));
    if (m_lastReceiving.active())
        lines << m_lastReceiving.describe(QStringLiteral("receiving"));
    return lines;
}

QByteArray CourierHost::activeTransfersJson() const
{
    QJsonArray transfers;
    for (const SendingTransfer &t : sendingTransfers()) {
        QJsonObject o = t.progress.toJson(QStringLiteral("sending"));
        o.insert(QStringLiteral("receiver"), t.receiverId);
        o.insert(QStringLiteral("fileId"), t.fileId);
        transfers.append(o);
    }
    if (m_lastReceiving.active())
        transfers.append(m_lastReceiving.toJson(QStringLiteral("receiving")));
    return QJsonDocument(transfers).toJson(QJsonDocument::Compact);
}

Result<QList<FleetRow>> CourierHost::fleet()
{
    return m_context->store->fleet(m_context->settings.HostID);
}

const Settings &CourierHost::settings() const
{
    return m_context->settings;
}

qint64 CourierHost::processId() const
{
    return m_context->ProcessID;
}

QDateTime CourierHost::startTime() const
{
    return m_context->StartTime;
}

QString CourierHost::addressLine() const
{
    return m_addressCheck ? m_addressCheck->addressLine() : QString();
}

QString CourierHost::receivingStatus() const
{
    return m_receiving ? m_receiving->statusText() : QString();
}

std::optional<qint64> CourierHost::nextItemId() const
{
    if (!m_scheduler)
        return std::nullopt;
    const auto next = m_scheduler->currentItem();
    return next ? std::optional<qint64>(next->FileID) : std::nullopt;
}

bool CourierHost::receiverFilter() const
{
    return m_scheduler && m_scheduler->hostFilter();
}

QString CourierHost::selectedReceiver() const
{
    return m_scheduler ? m_scheduler->selectedHost() : QString();
}

Result<QList<OtherHostRow>> CourierHost::otherHosts()
{
    return m_context->store->OtherHosts();
}

Result<QList<HostRow>> CourierHost::hosts()
{
    return m_context->store->Hosts();
}

Result<QList<QPair<QString, QVariant>>> CourierHost::settingsRow()
{
    return m_context->store->Config();
}

Result<QList<SyncTimeValue>> CourierHost::syncTimeChoices()
{
    return m_context->store->SyncTimeValues();
}

QStringList CourierHost::addressProviderNames()
{
    return kExtIPSiteNames;
}

bool CourierHost::networkInformation(std::function<void(const QString &)> done,
                                     std::function<void(const QString &)> step)
{
    if (!m_external)
        return false;
    // The text ends with this host's key, which other hosts pin.
    const QString fingerprint = m_transfers ? m_transfers->context().identity.fingerprint : QString();
    const QString keyLine = QStringLiteral("\r\nKey Fingerprint : %1\r\n")
                                .arg(fingerprint.isEmpty() ? QStringLiteral("(none: only the old protocol)") : fingerprint);
    buildNetworkInformation(
        m_context->ProcessID, m_context->StartTime, *m_external,
        [done = std::move(done), keyLine](const QString &text) { done(text + keyLine); }, std::move(step));
    return true;
}

bool CourierHost::accessCodeMatches(AccessCodeKind kind, const QString &answer) const
{
    const Settings &s = m_context->settings;
    return dc::accessCodeMatches(kind == AccessCodeKind::Settings ? s.SettingsAccessCode : s.DeleteAllAccessCode, kind,
                                 answer);
}

CourierHost::TickHold::TickHold(CourierHost &host, Ticks which)
    : m_timer(which == Ticks::Sending ? host.m_tmrClient : host.m_tmrApply), m_wasActive(m_timer.isActive()),
      m_scheduler(which == Ticks::Sending ? host.m_scheduler.get() : nullptr)
{
    m_timer.stop();
    // A slot that comes free takes the next item without a tick: it waits
    // for the question as well.
    if (m_scheduler) {
        m_wasHeld = m_scheduler->isHeld();
        m_scheduler->setHeld(true);
    }
}

CourierHost::TickHold::~TickHold()
{
    if (m_scheduler)
        m_scheduler->setHeld(m_wasHeld);
    if (m_wasActive)
        m_timer.start();
}

bool CourierHost::databaseAvailable() const
{
    return !m_databaseWatch || m_databaseWatch->available();
}

void CourierHost::onDatabaseLost()
{
    if (m_receiving)
        m_receiving->setAccepting(false);
}

void CourierHost::onDatabaseRestored()
{
    if (!m_running)
        return;
    // Whatever the outage cut off is put right as a start would: sends
    // left half recorded wait again, half-received items of senders that
    // are gone are removed (the senders send them again).
    if (!sendingBusy())
        m_transfers->recoverInterruptedSends();
    m_receiving->clearUnfinishedItems();
    m_receiving->setAccepting(true);
    // The heartbeat at once: the lock row may have gone stale meanwhile.
    if (Status s = m_portLock->RegisterPortLock(false); !s)
        WriteLog(QStringLiteral("RegisterPortLock: ") + s.error());
    if (m_scheduler)
        m_scheduler->RebindFilesReadyToSendGrid();
    Q_EMIT receivedQueueChanged();
}

void CourierHost::onDatabaseUnlocked()
{
    if (!m_running)
        return;
    // What the lock cut off is put right: a received item whose row could
    // not be settled or removed while the lock lasted, a send whose answer
    // could not be recorded.
    if (!sendingBusy())
        m_transfers->recoverInterruptedSends();
    m_receiving->clearUnfinishedItems();
    if (m_scheduler)
        m_scheduler->RebindFilesReadyToSendGrid();
}

// While the database is out of reach the timers keep running and skip
// their work: the watch has logged the loss once and will log its end.
void CourierHost::tmrClientTick()
{
    if (m_scheduler && !m_scheduler->isFull() && databaseAvailable())
        m_scheduler->tick();
}

void CourierHost::tmrCommandsTick()
{
    m_tmrCommands.stop();
    if (!databaseAvailable()) {
        m_tmrCommands.start();
        return;
    }
    const QDateTime now = m_context->log ? m_context->log->clock().now() : QDateTime::currentDateTime();
    if (Status s = m_signals->tick(now); !s)
        logUnlessLocked(QStringLiteral("tmrCommands: "), s.error(), s.code());
    checkStalePartners(now);
    if (m_running)
        m_tmrCommands.start();
}

void CourierHost::checkStalePartners(const QDateTime &now)
{
    const Settings &s = m_context->settings;
    auto stale = newlyStale(*m_context->store, s.HostID, now, s.StaleAfterSecond);
    if (!stale) {
        logUnlessLocked(QStringLiteral("FleetWatch: "), stale.error(), stale.code());
        return;
    }
    for (const FleetRow &r : *stale) {
        WriteLog(QStringLiteral("FleetWatch: host %1 (%2) has not been in contact since %3, more than %4 s")
                     .arg(r.HostID, r.HostName, r.lastContact().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")))
                     .arg(s.StaleAfterSecond),
                 true);
        Q_EMIT partnerWentStale(r.HostID, r.HostName, r.lastContact());
    }
}

void CourierHost::tmrApplyTick()
{
    if (!databaseAvailable())
        return;
    if (!m_apply->applyTick(*m_context->store, m_context->settings, m_receiving->ServerState()))
        m_tmrApply.stop();
    // The accounting program takes items off the list in its own time.
    Q_EMIT receivedQueueChanged();
}

Result<QList<ReadyToUseRow>> CourierHost::receivedItems(int limit, qint64 afterId)
{
    return m_context->store->FilesReadyToUse(limit, afterId);
}

Result<qint64> CourierHost::receivedCount()
{
    return m_context->store->countFilesReadyToUse();
}

namespace {

QString listedReceiver(const TransferScheduler *scheduler)
{
    return scheduler && scheduler->hostFilter() && !scheduler->selectedHost().isEmpty() ? scheduler->selectedHost()
                                                                                           : QStringLiteral("%");
}

} // namespace

Result<QList<ReadyToSendRow>> CourierHost::waitingPage(const std::optional<WaitingFrom> &after, int limit)
{
    return m_context->store->FilesReadyToSend(listedReceiver(m_scheduler.get()), limit, {}, after);
}

Result<qint64> CourierHost::waitingCount()
{
    return m_context->store->countFilesReadyToSend(listedReceiver(m_scheduler.get()));
}

Status CourierHost::saveSettings(const QList<QPair<QString, QVariant>> &values, ConfigRefusal *refusal)
{
    return m_context->store->setConfigValues(values, refusal);
}

HostTable &CourierHost::hostTable()
{
    if (!m_hostTable)
        m_hostTable = std::make_unique<HostTable>(*m_context->store, m_context->settings.HostID);
    return *m_hostTable;
}

void CourierHost::applyProviderOrder(const QString &order)
{
    // The discovery reads this string at every call.
    m_context->settings.ExtIPSitePriorities = order;
}

void CourierHost::refreshWaiting()
{
    if (m_scheduler)
        m_scheduler->RebindFilesReadyToSendGrid();
}

void CourierHost::chooseNextItem(qint64 fileId)
{
    if (m_scheduler)
        m_scheduler->setCurrentItem(fileId);
}

void CourierHost::selectReceiver(const QString &hostId)
{
    if (m_scheduler && m_scheduler->selectedHost() != hostId)
        m_scheduler->selectHost(hostId);
}

void CourierHost::setReceiverFilter(bool on)
{
    if (m_scheduler)
        m_scheduler->setHostFilter(on);
}

void CourierHost::pauseTransfers()
{
    if (m_scheduler)
        m_scheduler->pause();
}

bool CourierHost::sendingBusy() const
{
    return m_transfers && (m_transfers->anySenderBusy() || (m_scheduler && m_scheduler->isBusy()));
}

bool CourierHost::deletionWaits() const
{
    return m_transfers && m_transfers->senderCount() == 1 && sendingBusy();
}

Result<int> CourierHost::deleteWaitingItems(const QList<qint64> &fileIds)
{
    // Only an item under way cannot go; the others may, whatever the
    // other senders do.
    const QList<qint64> underWay = itemsUnderWay();
    for (qint64 id : fileIds)
        if (underWay.contains(id))
            return Result<int>::failure(QStringLiteral("item %1 is being sent; try again in a moment").arg(id));
    int removed = 0;
    for (qint64 id : fileIds)
        removed += DeleteFileOut(m_transfers->context(), id) ? 1 : 0;
    if (m_scheduler)
        m_scheduler->RebindFilesReadyToSendGrid();
    return removed;
}

Result<int> CourierHost::deleteAllWaiting(const QString &receiverId)
{
    auto ids = m_context->store->waitingFileIds(receiverId);
    if (!ids)
        return Result<int>::failure(ids.error());
    // What is under way is no longer waiting: it is sent.
    for (qint64 id : itemsUnderWay())
        ids->removeAll(id);
    return deleteWaitingItems(*ids);
}

int CourierHost::deleteReceivedItems(const QList<qint64> &fileIds)
{
    const bool applying = m_tmrApply.isActive();
    m_tmrApply.stop();
    int removed = 0;
    for (qint64 id : fileIds)
        removed += DeleteFileIn(m_transfers->context(), id) ? 1 : 0;
    if (applying)
        m_tmrApply.start();
    if (removed > 0)
        Q_EMIT receivedQueueChanged();
    return removed;
}

void CourierHost::StartTransferFiles(const QString &receiverId)
{
    if (!m_transfers || m_transfers->sender().isBusy())
        return;
    // Never a receiver another sender serves now: its items go in order,
    // on one connection at a time.
    ReceiverChoice others;
    for (int slot = 1; slot < m_transfers->senderCount(); ++slot)
        if (m_transfers->sender(slot).isBusy())
            others.busy << m_transfers->sender(slot).currentRow().ReceiverID;
    auto current = m_transfers->currentWaitingItem(receiverId, others);
    if (!current) {
        WriteLog(QStringLiteral("StartTransferFiles: ") + current.error());
        return;
    }
    m_transfers->sender().StartTransferFiles(*current);
}

void CourierHost::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_tmrClient.stop();
    m_tmrCommands.stop();
    m_tmrApply.stop();
    if (m_portLock) {
        if (Status s = m_portLock->RegisterPortLock(true); !s)
            WriteLog(QStringLiteral("RegisterPortLock: ") + s.error(), true);
    }
    WriteLog(QStringLiteral("DataCourier stopped: process %1").arg(m_context->ProcessID));
    Q_EMIT stopped();
}

} // namespace dc
