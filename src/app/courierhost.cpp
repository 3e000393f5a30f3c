#include "app/courierhost.h"

#include "app/pathcorrections.h"
#include "app/portlock.h"
#include "app/startup.h"
#include "platform/networkadapters.h"
#include "platform/processinfo.h"

#include <QCoreApplication>

namespace dc {

CourierHost::CourierHost(std::shared_ptr<StartupContext> context, QObject *parent)
    : QObject(parent), m_context(std::move(context))
{
}

CourierHost::~CourierHost() = default;

Status CourierHost::start()
{
    if (m_running)
        return {};
    StartupContext &ctx = *m_context;
    auto port = ctx.settings.hostPortNumber();
    if (!port)
        return Status::failureOf(port);

    if (ctx.LocalIP.isEmpty())
        ctx.LocalIP = firstLocalAddress();
    m_portLock = std::make_unique<PortLock>(*ctx.store, ctx.ProcessID, ctx.StartTime, localComputerName(), *port,
                                            [this] { return m_context->LocalIP; });
    if (Status s = m_portLock->RegisterPortLock(false); !s)
        return s;

    applyPathCorrections(ctx.settings, ctx.home.root());
    m_running = true;
    WriteLog(QStringLiteral("DataCourier %1 started: host %2 (%3), port %4, process %5, home %6")
                 .arg(QCoreApplication::applicationVersion(), ctx.settings.HostID, ctx.settings.HostName)
                 .arg(*port)
                 .arg(ctx.ProcessID)
                 .arg(ctx.home.root()));
    Q_EMIT started();
    return {};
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
