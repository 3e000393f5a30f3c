/*
 * Lists usable network interfaces from Qt's interface list, keeping one IPv4 address for each, and
 * picks the first address for callers that need only one.
 */
#include "platform/networkadapters.h"

#include <QNetworkInterface>

namespace dc {

QList<NetworkAdapter> GetNetworkAdapters()
{
    QList<NetworkAdapter> adapters;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        // The break keeps only the first IPv4 entry, so each interface appears at most once.
        // Interfaces with only IPv6 addresses are left out.
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            adapters.append({iface.name(), entry.ip().toString(), iface.hardwareAddress()});
            break;
        }
    }
    return adapters;
}

QString firstLocalAddress()
{
    const auto adapters = GetNetworkAdapters();
    // Returns an empty string when no interface is up with an IPv4 address.
    return adapters.isEmpty() ? QString() : adapters.first().address;
}

} // namespace dc
