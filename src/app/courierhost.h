#pragma once

#include "platform/result.h"

#include <QObject>

#include <memory>

namespace dc {

class PortLock;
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

    // Registers the port lock and corrects the program paths. A failure
    // ends the start.
    Status start();

public Q_SLOTS:
    // The orderly end of a run (window closed, SIGTERM): stamps the port
    // lock's end time. A database that is gone by then does not keep the
    // process from ending.
    void stop();

Q_SIGNALS:
    void started();
    void stopped();

private:
    std::shared_ptr<StartupContext> m_context;
    std::unique_ptr<PortLock> m_portLock;
    bool m_running = false;
};

} // namespace dc
