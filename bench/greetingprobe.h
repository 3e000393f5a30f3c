#pragma once

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// Watches a running host from a thread of its own while a benchmark loads
// it: every `intervalMs` a new caller connects to the host's port and times
// its greeting (the first bytes), and the process's open descriptors and
// resident memory are read from /proc.
class GreetingProbe {
public:
    struct Figures {
        int samples = 0;
        int turnedAway = 0; // closed or reset before any greeting
        int noAnswer = 0;   // neither connected nor greeted within the wait
        double medianMs = 0;
        double p95Ms = 0;
        double maxMs = 0;
        int maxOpenFiles = 0;
        double maxRssMB = 0;
    };

    GreetingProbe(quint16 port, qint64 pid, int intervalMs = 100, int waitMs = 10000);
    ~GreetingProbe();
    GreetingProbe(const GreetingProbe &) = delete;
    GreetingProbe &operator=(const GreetingProbe &) = delete;

    Figures stop();

private:
    void run();
    // Milliseconds until the first byte; -1 turned away, -2 no answer.
    double sample() const;

    const quint16 m_port;
    const qint64 m_pid;
    const int m_intervalMs;
    const int m_waitMs;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<double> m_greetings;
    Figures m_figures;
    std::thread m_thread;
};
