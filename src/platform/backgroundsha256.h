#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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
    // `streamEnd`: where this range ends in the stream syncedTo() counts
    // (the range's own end when the stream is one file).
    void addFile(const QString &path, qint64 from, qint64 to, bool sync = false, qint64 streamEnd = -1);
    // The ranges since the last mark are one entry of its own: its digest
    // joins entryDigests() and the hash starts over.
    void endEntry();
    // The end of the last range whose data is on the disk (see addFile).
    qint64 syncedTo() const { return m_syncedTo.load(); }
    // Waits for what was handed over; the digest as 64 lowercase hex
    // digits, or empty when a file range could not be read whole. Starts
    // over.
    QString finish();
    // The entries' digests in order, as of the last finish(); taken once.
    QStringList takeEntryDigests();
    // Drops what is pending and starts over.
    void reset();

private:
    struct Job {
        QString path;
        qint64 fileFrom = 0, fileTo = 0;
        bool finish = false;
        bool sync = false;
        qint64 streamEnd = -1;
        bool endEntry = false;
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
    QStringList m_entryDigests, m_finishedEntryDigests;
    std::unique_ptr<Sha256> m_hash;
    std::thread m_thread;
};

} // namespace dc
