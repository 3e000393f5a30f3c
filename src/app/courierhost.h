#pragma once

#include "outgoing/itemsender.h"
#include "platform/result.h"

#include <QObject>

#include <memory>

namespace dc {

class AddressCheck;
class ExternalAddress;
class IncomingProcessor;
class PortLock;
class ReceivingSession;
class TransferServices;
struct StartupContext;

// The running host: the one object that owns the timers and sessions and
// that the daemon, the desktop and the tests all drive. It reports through
// signals and is steered through slots; it never shows anything itself.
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

    // Corrects the program paths, starts listening on HostPort and registers
    // the port lock. A failure ends the start.
    Status start();

public Q_SLOTS:
    // Sends the current waiting item (of one receiver, or of all); the
    // outcome arrives through transferFinished.
    void StartTransferFiles(const QString &receiverId = QString());
    // The orderly end of a run (window closed, SIGTERM): stamps the port
    // lock's end time. A database that is gone by then does not keep the
    // process from ending.
    void stop();

Q_SIGNALS:
    void started();
    void stopped();
    void transferFinished(const dc::TransferOutcome &outcome);
    void addressLineChanged(const QString &text);

private:
    std::shared_ptr<StartupContext> m_context;
    std::unique_ptr<PortLock> m_portLock;
    std::unique_ptr<TransferServices> m_transfers;
    std::unique_ptr<IncomingProcessor> m_incoming;
    std::unique_ptr<ReceivingSession> m_receiving;
    std::unique_ptr<ExternalAddress> m_external;
    std::unique_ptr<AddressCheck> m_addressCheck;
    bool m_running = false;
};

} // namespace dc
