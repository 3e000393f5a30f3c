#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace dc {

class Store;

// Keeps the running host's database connection: when a statement finds it
// lost, the host is told once (lost), the connection is opened again after
// 1 s, 2 s, 4 s … up to the longest wait, and the host is told once more
// when it is back (restored). Between the two the host's timers skip their
// work; nothing is written to the log for each failed attempt, so a long
// outage is two lines, not one per tick.
class DatabaseWatch : public QObject {
    Q_OBJECT
public:
    DatabaseWatch(Store &store, int longestWaitSeconds, QObject *parent = nullptr);
    ~DatabaseWatch() override;

    bool available() const { return !m_lost; }
    // The wait before the next attempt, for tests and the status line.
    int nextWaitSeconds() const { return m_waitSeconds; }

Q_SIGNALS:
    void lost(const QString &error);
    void restored();

private:
    void onLost(const QString &error);
    void tryAgain();

    Store &m_store;
    int m_longestWait;
    int m_waitSeconds = 1;
    int m_attempts = 0;
    bool m_lost = false;
    QTimer m_retry;
    QElapsedTimer m_since;
};

} // namespace dc
