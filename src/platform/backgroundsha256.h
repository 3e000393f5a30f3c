#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace dc {

class Sha256;

// SHA-256 of a stream computed on a worker thread of its own, so that
// hashing a streamed item (as fast as the link, over a gigabyte) does not
// hold up the event loop that moves the bytes. The thread touches nothing
// but the bytes handed to it (shared, read only) and the files named to it,
// which it opens itself: no socket, timer, database or object of the event
// loop's thread, so the rest of the host stays single-threaded.
class BackgroundSha256 {
public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256 &) = delete;
    BackgroundSha256 &operator=(const BackgroundSha256 &) = delete;

    // Bytes `from` onwards of `bytes` (shared, not copied) come next.
    void add(const QByteArray &bytes, qsizetype from = 0);
    // Bytes [from, to) of the file at `path`, read from the disk, come next.
    void addFile(const QString &path, qint64 from, qint64 to);
    // Waits for what was handed over; the digest as 64 lowercase hex
    // digits, or empty when a file range could not be read whole. Starts
    // over.
    QString finish();
    // Drops what is pending and starts over.
    void reset();

private:
    struct Job {
        QByteArray bytes;
        qsizetype from = 0;
        QString path;
        qint64 fileFrom = 0, fileTo = 0;
        bool finish = false;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    bool m_failed = false;
    bool m_finished = false;
    QString m_digest;
    std::unique_ptr<Sha256> m_hash;
    std::thread m_thread;
};

} // namespace dc
