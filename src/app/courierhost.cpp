#include "app/courierhost.h"

#include "app/startup.h"

#include <QCoreApplication>

namespace dc {

CourierHost::CourierHost(std::shared_ptr<StartupContext> context, QObject *parent)
    : QObject(parent), m_context(std::move(context))
{
}

CourierHost::~CourierHost() = default;

void CourierHost::start()
{
    if (m_running)
        return;
    m_running = true;
    WriteLog(QStringLiteral("DataCourier %1 started: process %2, home %3")
                 .arg(QCoreApplication::applicationVersion())
                 .arg(m_context->ProcessID)
                 .arg(m_context->home.root()));
    Q_EMIT started();
}

void CourierHost::stop()
{
    if (!m_running)
        return;
    m_running = false;
    WriteLog(QStringLiteral("DataCourier stopped: process %1").arg(m_context->ProcessID));
    Q_EMIT stopped();
}

} // namespace dc
