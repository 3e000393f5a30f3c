#pragma once

#include <QObject>

class QSocketNotifier;

namespace dc {

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal delivered on the event loop, so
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

// A write to a closed pipe or socket (standard error of a supervisor that
// went away, a peer that hung up) fails with an error instead of ending the
// process without a word.
void ignoreBrokenPipes();

} // namespace dc
