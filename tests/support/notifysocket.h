#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace dc::test {

// Stands in for systemd's notification socket: a host started with
// NOTIFY_SOCKET set to path() reports here (READY=1, WATCHDOG=1, …). Each
// message is taken with the time it arrived, on a thread of its own, so the
// times are right whatever the test's own thread is doing.
class NotifySocket {
public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool listening() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    struct Message {
        std::chrono::steady_clock::time_point at;
        QByteArray text;
    };
    QList<Message> messages() const;
    // The arrival times of the messages that contain `text`.
    QList<std::chrono::steady_clock::time_point> arrivals(const QByteArray &text) const;

private:
    void receive();

    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<Message> m_messages;
    std::thread m_thread;
};

} // namespace dc::test
