#include "app/courierhost.h"

#include "app/pathcorrections.h"
#include "app/portlock.h"
#include "app/startup.h"
#include "app/transferservices.h"
#include "identity/addresscheck.h"
#include "incoming/incomingprocessor.h"
#include "platform/networkadapters.h"
#include "platform/processinfo.h"
#include "transfer/receivingsession.h"

#include <QCoreApplication>

namespace dc {

CourierHost::CourierHost(std::shared_ptr<StartupContext> context, QObject *parent)
    : QObject(parent), m_context(std::move(context))
{
}

CourierHost::~CourierHost()
{
    m_addressCheck.reset();
    m_external.reset();
    m_receiving.reset();
    m_incoming.reset();
    m_transfers.reset();
}

Status CourierHost::start()
{
    if (m_running)
        return {};
    StartupContext &ctx = *m_context;
    auto port = ctx.settings.hostPortNumber();
    if (!port)
        return Status::failureOf(port);
    if (*port < 0 || *port > 65535)
        return Status::failure(QStringLiteral("Overflow: HostPort %1 is not a TCP port").arg(*port), 6);

    applyPathCorrections(ctx.settings, ctx.home.root());
    m_transfers = std::make_unique<TransferServices>(ctx);
    connect(&m_transfers->sender(), &ItemSender::finished, this, &CourierHost::transferFinished);
    m_incoming = std::make_unique<IncomingProcessor>(m_transfers->context());
    m_receiving = std::make_unique<ReceivingSession>(m_transfers->context(), *m_incoming);
    m_receiving->clearUnfinishedItems();
    if (!m_receiving->InitiateServer(static_cast<quint16>(*port)))
        return Status::failure(QStringLiteral("Error Initiating Server: cannot listen on port %1").arg(*port));

    if (ctx.LocalIP.isEmpty())
        ctx.LocalIP = firstLocalAddress();
    m_portLock = std::make_unique<PortLock>(*ctx.store, ctx.ProcessID, ctx.StartTime, localComputerName(), *port,
                                            [this] { return m_context->LocalIP; });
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

    m_running = true;
    WriteLog(QStringLiteral("DataCourier %1 started: host %2 (%3), port %4, process %5, home %6")
                 .arg(QCoreApplication::applicationVersion(), ctx.settings.HostID, ctx.settings.HostName)
                 .arg(*port)
                 .arg(ctx.ProcessID)
                 .arg(ctx.home.root()));
    Q_EMIT started();
    return {};
}

void CourierHost::StartTransferFiles(const QString &receiverId)
{
    if (!m_transfers || m_transfers->sender().isBusy())
        return;
    auto current = m_transfers->currentWaitingItem(receiverId);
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
    if (m_portLock) {
        if (Status s = m_portLock->RegisterPortLock(true); !s)
            WriteLog(QStringLiteral("RegisterPortLock: ") + s.error(), true);
    }
    WriteLog(QStringLiteral("DataCourier stopped: process %1").arg(m_context->ProcessID));
    Q_EMIT stopped();
}

} // namespace dc
