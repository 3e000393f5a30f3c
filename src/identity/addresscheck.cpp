/*
 * Keeps this host's recorded public address in step with what the external lookup reports, and
 * builds the text of the network information window. CheckIPChange reads the network adapters
 * first, then waits for ExternalAddress::GetIP. In its callback it updates the address line and
 * the shared local address. If the lookup gave a usable address that differs from the Host row, it
 * also writes that address to the Host row and to the settings. buildNetworkInformation uses the
 * same lookup and hands out its text through the step and done callbacks.
 */
#include "identity/addresscheck.h"

#include "db/settings.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/networkadapters.h"

#include <QDateTime>

namespace dc {

// Only references are kept, so the store, settings, local address string and lookup must outlive
// this object and any check still waiting for its answer.
AddressCheck::AddressCheck(Store &store, Settings &settings, QString &localIp, ExternalAddress &external,
                           QObject *parent)
    : QObject(parent), m_store(store), m_settings(settings), m_localIp(localIp), m_external(external)
{
}

void AddressCheck::CheckIPChange(std::function<void()> done)
{
    const QList<NetworkAdapter> adapters = GetNetworkAdapters();
    // The adapter list is copied into the callback because it is read only when the answer
    // arrives, and this must still be alive then.
    m_external.GetIP([this, adapters, done](const GetIpResult &result) {
        const QString ext = result.address;
        const QString internal = adapters.isEmpty() ? QString() : adapters.first().address;
        const QString line =
            QStringLiteral("IP: External=%1   Internal=%2   Port=%3").arg(ext, internal, m_settings.HostPort);
        // The signal fires only when the text changes. m_line starts empty and the line always
        // carries its prefix, so the first check always emits.
        if (line != m_line) {
            m_line = line;
            Q_EMIT addressLineChanged(line);
        }
        // With no adapters, m_localIp keeps its previous value rather than becoming empty.
        if (!adapters.isEmpty())
            m_localIp = internal;
        // No answer at all is treated like a failed discovery: an empty
        // address is never stored.
        if (ext.contains(QLatin1String("Problem")) || ext.isEmpty()) {
            WriteLog(QStringLiteral("Getting IP problem, Current IP %1 Error : %2").arg(m_settings.HostIP, ext), true);
        } else {
            auto row = m_store.HostByID(m_settings.HostID);
            // Nothing is written when reading the row fails, when no row has this HostID, or when
            // the row already holds ext; the settings address is then left unchanged too.
            if (row && row->has_value() && (*row)->HostIP != ext) {
                // A failed store write is only logged; the settings still take the new address
                // below.
                if (Status s = m_store.setHostAddress(m_settings.HostID, ext); !s)
                    WriteLog(QStringLiteral("CheckIPChange: ") + s.error(), true);
                WriteLog(QStringLiteral("IP Changed from %1 to %2").arg(m_settings.HostIP, ext), true);
                m_settings.HostIP = ext;
            }
        }
        if (done)
            done();
    });
}

void buildNetworkInformation(qint64 processId, const QDateTime &startTime, ExternalAddress &external,
                             std::function<void(const QString &)> done, std::function<void(const QString &)> step)
{
    const QList<NetworkAdapter> adapters = GetNetworkAdapters();
    // Everything is captured by value except external, which must stay alive until the answer
    // comes.
    external.GetIP([=, &external](const GetIpResult &result) {
        const QString br = QStringLiteral("\r\n");
        QString text;
        // Each step shows what has been built so far.
        auto append = [&](const QString &part) {
            text += part;
            if (step)
                step(text);
        };
        append(QStringLiteral("Process ID : %1").arg(processId) + br);
        append(br + QStringLiteral("Start Time : ") + startTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + br);
        QString addressPart = br + QStringLiteral("External (Public) IP Address (from ") + result.url
            + QStringLiteral(") : ") + br + result.address + br + br;
        if (!result.errorDetail.isEmpty())
            addressPart += result.errorDetail + br + br;
        append(addressPart + QStringLiteral("Internal IP and MAC Addresses: ") + br);
        if (adapters.isEmpty()) {
            // Nothing to list: the old window stopped here with an error.
            WriteLog(QStringLiteral("Info Form Load: Subscript out of range (no network adapter with an IPv4 address)"),
                     true);
            done(text);
            return;
        }
        for (const NetworkAdapter &a : adapters)
            append(a.address + QStringLiteral(" -> ") + a.mac + br);
        append(br + br);
        QString order = external.order();
        // Digits in the order become provider names, so "3;1;0;2" lists the fourth, second, first
        // and third names joined by ';'.
        for (int i = 0; i < 4; ++i)
            order.replace(QString::number(i), kExtIPSiteNames.at(i));
        append(QStringLiteral("Current Order: ") + order + br + br);
        for (int i = 0; i < 4; ++i)
            append(kExtIPSiteNames.at(i) + QStringLiteral(" Failure Counter : %1").arg(external.failures()[i]) + br);
        done(text);
    });
}

} // namespace dc
