#pragma once

#include <QObject>

#include <memory>

namespace dc {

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

public Q_SLOTS:
    void start();
    // The orderly end of a run (window closed, SIGTERM).
    void stop();

Q_SIGNALS:
    void started();
    void stopped();

private:
    std::shared_ptr<StartupContext> m_context;
    bool m_running = false;
};

} // namespace dc
