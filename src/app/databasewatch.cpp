/*
 * Turns a loss reported by the store into one lost signal, then reconnect attempts on a
 * single-shot timer with doubling waits, then one restored signal. The store's handler only queues
 * onLost, which arms the timer; each tryAgain either re-arms it with a longer wait or clears the
 * lost flag.
 */
#include "app/databasewatch.h"

#include "db/store.h"
#include "platform/activitylog.h"

#include <algorithm>

namespace dc {

// The longest wait is held at 1 s or more, so a zero or negative setting never makes the timer
// retry with no wait.
DatabaseWatch::DatabaseWatch(Store &store, int longestWaitSeconds, QObject *parent)
    : QObject(parent), m_store(store), m_longestWait(std::max(1, longestWaitSeconds))
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &DatabaseWatch::tryAgain);
    // The store reports from inside whatever statement found the loss; the
    // answer (log, timers) waits for the event loop.
    m_store.setConnectionLostHandler([this](const QString &error) {
        QMetaObject::invokeMethod(this, [this, error] { onLost(error); }, Qt::QueuedConnection);
    });
}

DatabaseWatch::~DatabaseWatch()
{
    m_store.setConnectionLostHandler(nullptr);
}

void DatabaseWatch::onLost(const QString &error)
{
    // Losses reported while already retrying are ignored, so each outage gives one log line and
    // one lost signal.
    if (m_lost)
        return;
    m_lost = true;
    m_attempts = 0;
    m_waitSeconds = 1;
    m_since.start();
    WriteLog(QStringLiteral("DatabaseWatch: the connection to the database is lost (%1); the host waits and opens it "
                            "again, every %2 s at the longest")
                 .arg(error)
                 .arg(m_longestWait));
    Q_EMIT lost(error);
    m_retry.start(m_waitSeconds * 1000);
}

void DatabaseWatch::tryAgain()
{
    ++m_attempts;
    const Status s = m_store.reconnect();
    if (!s) {
        // Waits double up to the longest: with a longest of 10 s the attempts come 1, 2, 4, 8, 10,
        // 10 … s apart.
        m_waitSeconds = std::min(m_waitSeconds * 2, m_longestWait);
        m_retry.start(m_waitSeconds * 1000);
        return;
    }
    m_lost = false;
    WriteLog(QStringLiteral("DatabaseWatch: connected to the database again after %1 s (%2 attempt(s)); the host goes on")
                 .arg(m_since.elapsed() / 1000)
                 .arg(m_attempts));
    Q_EMIT restored();
}

} // namespace dc
