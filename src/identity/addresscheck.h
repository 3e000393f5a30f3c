#pragma once

#include "identity/externaladdress.h"

#include <QObject>
#include <QString>

namespace dc {

class Store;
struct Settings;

// CheckIPChange: refreshes LocalIP and the address line, asks for the
// external address and, when it differs from this host's registered
// address, stores it in the Host row and in the settings. A failed
// discovery ("Problem", or no provider answering) changes nothing.
class AddressCheck : public QObject {
    Q_OBJECT
public:
    AddressCheck(Store &store, Settings &settings, QString &localIp, ExternalAddress &external,
                 QObject *parent = nullptr);

    // Runs one check; done() is called when it is over.
    void CheckIPChange(std::function<void()> done = {});
    const QString &addressLine() const { return m_line; }

Q_SIGNALS:
    // "IP: External=… Internal=… Port=…", the text of the address label.
    void addressLineChanged(const QString &text);

private:
    Store &m_store;
    Settings &m_settings;
    QString &m_localIp;
    ExternalAddress &m_external;
    QString m_line;
};

// The text of the network information window, built step by step; stops at
// the first error with the "Info Form Load: " line. `step` (optional) sees
// the text after every step, `done` the finished text.
void buildNetworkInformation(qint64 processId, const QDateTime &startTime, ExternalAddress &external,
                             std::function<void(const QString &)> done,
                             std::function<void(const QString &)> step = {});

} // namespace dc
