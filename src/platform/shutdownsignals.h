#pragma once

#include <QObject>

class QSocketNotifier;

namespace dc {

// Turns SIGINT and SIGTERM into a Qt signal delivered on the event loop, so
// that a stop request runs the same orderly shut-down as closing the window.
class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

Q_SIGNALS:
    void shutdownRequested(int signalNumber);

private:
    void onReadable();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace dc
