#pragma once

#include "app/instanceguard.h"

#include <QObject>

#include <functional>

namespace dc {

class CourierHost;

// The work the command line hands to the running host of its home, so that
// one process writes the queue: sending the next item and removing items.
// Each request waits until no item is being sent, then runs and answers.
//   send-next [RECEIVER] · queue-remove ID… · queue-clear [RECEIVER] · received-remove ID…
class LocalRequests : public QObject {
    Q_OBJECT
public:
    explicit LocalRequests(CourierHost &host, QObject *parent = nullptr);

    void handle(const QStringList &request, const InstanceGuard::Answer &answer);

private:
    // Runs `work` once `idle` holds (at once if it does now).
    void whenIdle(std::function<bool()> idle, std::function<void()> work);
    void sendNext(const QString &receiver, const InstanceGuard::Answer &answer);

    CourierHost &m_host;
};

} // namespace dc
