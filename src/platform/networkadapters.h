#pragma once

#include <QList>
#include <QString>

namespace dc {

struct NetworkAdapter {
    QString name;
    QString address; // first IPv4 address
    QString mac;
};

// Interfaces that are up, not loopback and carry an IPv4 address, in the
// order the system lists them (stable between calls). Empty when none.
QList<NetworkAdapter> GetNetworkAdapters();

// The first address of the first adapter, or empty.
QString firstLocalAddress();

} // namespace dc
