#pragma once

#include "app/hosttable.h"
#include "db/accesscodes.h"
#include "db/rows.h"
#include "db/settings.h"
#include "outgoing/itemsender.h"
#include "platform/result.h"
#include "transfer/transferprogress.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dc {

class AddressCheck;
class ApplyRunner;
class DatabaseWatch;
class PeriodicSignals;
class TransferScheduler;
class ExternalAddress;
class IncomingProcessor;
class PortLock;
class ReceivingSession;
class TransferServices;
struct StartupContext;

// The running host: the one object that owns the timers and sessions and
// that the daemon, the desktop and the tests all drive. It reports through
// signals and is steered through slots; it never shows anything itself.
// The windows reach the host only through this class: its typed state
// (each direction's phase, item and percent, the peer, the waiting list,
// the settings) and the signals that say when it changed.
class CourierHost : public QObject {
    Q_OBJECT
public:
    explicit CourierHost(std::shared_ptr<StartupContext> context, QObject *parent = nullptr);
    ~CourierHost() override;

    bool isRunning() const { return m_running; }
    StartupContext &context() { return *m_context; }
    ReceivingSession *receiving() { return m_receiving.get(); }
    TransferServices *transfers() { return m_transfers.get(); }
    AddressCheck *addressCheck() { return m_addressCheck.get(); }
    ExternalAddress *externalAddress() { return m_external.get(); }
    TransferScheduler *scheduler() { return m_scheduler.get(); }
    PeriodicSignals *periodicSignals() { return m_signals.get(); }
    QTimer &clientTimer() { return m_tmrClient; }
    QTimer &applyTimer() { return m_tmrApply; }
    ApplyRunner *applyRunner() { return m_apply.get(); }

    // --- what the windows read -------------------------------------------
    const Settings &settings() const;
    qint64 processId() const;
    QDateTime startTime() const;
    // "IP: External=…  Internal=…  Port=…"; empty before the first check.
    QString addressLine() const;
    // The receiving side's last status line.
    QString receivingStatus() const;
    // The item the scheduler sends next, if any waits.
    std::optional<qint64> nextItemId() const;
    bool receiverFilter() const;
    QString selectedReceiver() const;
    Result<QList<OtherHostRow>> otherHosts();
    Result<QList<HostRow>> hosts();
    // The Config row as it is stored, column by column.
    Result<QList<QPair<QString, QVariant>>> settingsRow();
    Result<QList<SyncTimeValue>> syncTimeChoices();
    // The public-address providers, in the order of their settings.
    static QStringList addressProviderNames();
    // The network information text, built step by step (a fresh address
    // discovery runs); false when the host has not started.
    bool networkInformation(std::function<void(const QString &)> done, std::function<void(const QString &)> step);
    // Whether the answer is the access code of that kind (compared as
    // hashes; nothing logs the answer).
    bool accessCodeMatches(AccessCodeKind kind, const QString &answer) const;

    // While a question to the clerk is open, the sending (or applying)
    // ticks wait; they run again as they were when the hold ends.
    enum class Ticks { Sending, Applying };
    class TickHold {
    public:
        TickHold(CourierHost &host, Ticks which);
        ~TickHold();
        TickHold(const TickHold &) = delete;
        TickHold &operator=(const TickHold &) = delete;

    private:
        QTimer &m_timer;
        bool m_wasActive;
        QPointer<TransferScheduler> m_scheduler; // held too while sending waits
        bool m_wasHeld = false;
    };

    // The timers' work, callable by tests without waiting for the timers.
    void tmrClientTick();
    void tmrCommandsTick();
    void checkStalePartners(const QDateTime &now);
    void tmrApplyTick();

    // Deleting items by hand. The waiting-item actions refuse while an item
    // is being sent; each returns how many items it removed.
    Result<int> deleteWaitingItems(const QList<qint64> &fileIds);
    Result<int> deleteAllWaiting(const QString &receiverId);
    int deleteReceivedItems(const QList<qint64> &fileIds);
    bool sendingBusy() const;
    // Whether the waiting list's deletion actions must wait: while the one
    // sender is busy, as they always have; with several senders never (only
    // the items under way are refused, by deleteWaitingItems).
    bool deletionWaits() const;
    // False while the database connection is lost and being opened again.
    bool databaseAvailable() const;

    // The received items waiting for the accounting program, as the
    // received list shows them: a page of at most `limit` after `afterId`.
    Result<QList<ReadyToUseRow>> receivedItems(int limit = 0, qint64 afterId = 0);
    Result<qint64> receivedCount();
    // The waiting list as the window shows it (the scheduler's receiver
    // when its filter is on), a page at a time, and its length.
    Result<QList<ReadyToSendRow>> waitingPage(const std::optional<WaitingFrom> &after, int limit);
    Result<qint64> waitingCount();
    // The Host table as the host editor changes it.
    HostTable &hostTable();
    // The settings dialog's save: every column at once or none; a refused
    // value is described in `refusal`.
    Status saveSettings(const QList<QPair<QString, QVariant>> &values, ConfigRefusal *refusal);
    // The settings dialog's provider order, used from the next discovery on.
    void applyProviderOrder(const QString &order);

    // Corrects the program paths, starts listening on HostPort and registers
    // the port lock. A failure ends the start.
    Status start();
    // Each sender's item under way.
    struct SendingTransfer {
        int slot = 0;
        QString receiverId;
        qint64 fileId = 0;
        TransferProgress progress;
    };
    QList<SendingTransfer> sendingTransfers() const;
    // How many senders are under way (connecting included).
    int sendingCount() const;
    QList<qint64> itemsUnderWay() const;
    // The transfers under way, a line each ("sending to BRANCH01: …, 42 %,
    // 12.3 MB/s, 0:00:10 left"); empty when none.
    QStringList activeTransfers() const;
    // The same as a JSON array, for `status --json`.
    QByteArray activeTransfersJson() const;
    // What this host knows of every other host, for the branches' window.
    Result<QList<FleetRow>> fleet();

public Q_SLOTS:
    // Sends the current waiting item (of one receiver, or of all); the
    // outcome arrives through transferFinished.
    void StartTransferFiles(const QString &receiverId = QString());
    // Client-by-client mode: skip the next ten ticks of the scheduler.
    void pauseTransfers();
    // Reads the waiting list again; answers with waitingQueueChanged.
    void refreshWaiting();
    // All-receivers mode: the clerk's choice of the item sent next; the
    // walk goes on from there. Ignored in client-by-client mode and while
    // an item is being sent.
    void chooseNextItem(qint64 fileId);
    // The host selector and its filter box (the scheduler's receiver).
    void selectReceiver(const QString &hostId);
    void setReceiverFilter(bool on);
    // The orderly end of a run (window closed, SIGTERM): stamps the port
    // lock's end time. A database that is gone by then does not keep the
    // process from ending.
    void stop();

Q_SIGNALS:
    void started();
    void stopped();
    void transferFinished(const dc::TransferOutcome &outcome);
    void addressLineChanged(const QString &text);
    // The waiting list was re-read (after every tick, a deletion, a change
    // of receiver); the received list gained or lost items.
    void waitingQueueChanged();
    void receivedQueueChanged();
    // A line for the screen's log.
    void logLine(const QString &line);
    // Each direction's state: a status line, the phase of its item, the
    // peer's identity line.
    void sendingStatusChanged(const QString &text);
    void sendingProgress(const dc::TransferProgress &progress);
    void receiverInfoChanged(const QString &text);
    void receivingStatusChanged(const QString &text);
    void receivingProgress(const dc::TransferProgress &progress);
    void senderInfoChanged(const QString &text);
    // A transfer either way started, moved on or ended.
    void transfersChanged();
    // The scheduler: a tick is under way (with one sender; with several
    // this is never told); the pause's remaining seconds (-1: not paused);
    // the receiver chosen in client-by-client mode.
    void sendingBusyChanged(bool busy);
    void pauseChanged(int remainingSeconds);
    void selectedReceiverChanged(const QString &hostId);
    // A partner has not been in contact for longer than StaleAfterSecond;
    // told once per absence.
    void partnerWentStale(const QString &hostId, const QString &hostName, const QDateTime &lastContact);

private:
    QList<TransferProgress> m_sending; // per sender
    TransferProgress m_lastReceiving;
    void startTimers();
    void forwardSessions();
    void onDatabaseLost();
    void onDatabaseRestored();
    void onDatabaseUnlocked();

    std::shared_ptr<StartupContext> m_context;
    std::unique_ptr<PortLock> m_portLock;
    std::unique_ptr<DatabaseWatch> m_databaseWatch;
    std::unique_ptr<HostTable> m_hostTable;
    std::unique_ptr<TransferServices> m_transfers;
    std::unique_ptr<IncomingProcessor> m_incoming;
    std::unique_ptr<ReceivingSession> m_receiving;
    std::unique_ptr<ExternalAddress> m_external;
    std::unique_ptr<AddressCheck> m_addressCheck;
    std::unique_ptr<TransferScheduler> m_scheduler;
    std::unique_ptr<PeriodicSignals> m_signals;
    std::unique_ptr<ApplyRunner> m_apply;
    std::vector<std::function<void(const TransferOutcome &)>> m_pendingSend;
    QTimer m_tmrClient;
    QTimer m_tmrCommands;
    QTimer m_tmrApply;
    bool m_running = false;
};

} // namespace dc
