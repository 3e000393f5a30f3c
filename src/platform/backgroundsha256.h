#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace dc {

class Sha256;

// SHA-256 of a file read back range by range on a worker thread of its
// own, each range first put on the disk when asked: the receiver of a
// streamed item checks what its disk holds without stopping the event loop
// that moves the bytes for the disk or the hash. The thread touches nothing
// but the files named to it, which it opens itself: no socket, timer,
// database or object of the event loop's thread, so the rest of the host
// stays single-threaded.
class BackgroundSha256 {
public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256 &) = delete;
    BackgroundSha256 &operator=(const BackgroundSha256 &) = delete;

    // Bytes [from, to) of the file at `path`, read from the disk, come next.
    // With `sync`, the file's data is first put on the disk (fdatasync), and
    // syncedTo() tells when that is done: the event loop does not stop for
    // the disk.
    void addFile(const QString &path, qint64 from, qint64 to, bool sync = false);
    // The end of the last range whose data is on the disk (see addFile).
    qint64 syncedTo() const { return m_syncedTo.load(); }
    // Waits for what was handed over; the digest as 64 lowercase hex
    // digits, or empty when a file range could not be read whole. Starts
    // over.
    QString finish();
    // Drops what is pending and starts over.
    void reset();

private:
    struct Job {
        QString path;
        qint64 fileFrom = 0, fileTo = 0;
        bool finish = false;
        bool sync = false;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    bool m_failed = false;
    bool m_finished = false;
    std::atomic<qint64> m_syncedTo{0};
    QString m_digest;
    std::unique_ptr<Sha256> m_hash;
    std::thread m_thread;
};

} // namespace dc
