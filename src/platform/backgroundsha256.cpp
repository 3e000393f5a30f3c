/*
 * The caller's thread queues jobs under m_mutex and wakes one worker thread. The worker runs the
 * jobs in order: it hashes file ranges into one running Sha256, closes an entry's digest at an end
 * mark, and publishes the whole digest at a finish job. finish() and reset() both queue a finish
 * job and block until the worker sets m_finished, so every job queued before them has been run by
 * the time they return. syncedTo() is read without the lock, because m_syncedTo is atomic.
 */
#include "platform/backgroundsha256.h"

#include "platform/durablefile.h"
#include "platform/sha256.h"

#include <QFile>

namespace dc {

// m_hash is declared before m_thread, so it is built before run() can touch it.
BackgroundSha256::BackgroundSha256() : m_hash(std::make_unique<Sha256>()), m_thread([this] { run(); }) {}

BackgroundSha256::~BackgroundSha256()
{
    {
        std::lock_guard lock(m_mutex);
        // m_stop is set under the lock so the worker's wait predicate sees it. run() then returns
        // without running the jobs still queued, and join() waits at most for the range being
        // read.
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void BackgroundSha256::addFile(const QString &path, qint64 from, qint64 to, bool sync, qint64 streamEnd)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({path, from, to, false, sync, streamEnd, false});
    }
    m_wake.notify_one();
}

void BackgroundSha256::endEntry()
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({{}, 0, 0, false, false, -1, true});
    }
    m_wake.notify_one();
}

QStringList BackgroundSha256::takeEntryDigests()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_finishedEntryDigests, {});
}

QString BackgroundSha256::finish()
{
    std::unique_lock lock(m_mutex);
    // Cleared before queueing, so a true left by an earlier finish cannot end the wait below.
    m_finished = false;
    m_jobs.push_back({{}, 0, 0, true, false, -1, false});
    m_wake.notify_one();
    m_done.wait(lock, [this] { return m_finished; });
    return std::exchange(m_digest, {});
}

void BackgroundSha256::reset()
{
    std::unique_lock lock(m_mutex);
    m_jobs.clear();
    // What the thread is hashing now is thrown away with the rest.
    m_finished = false;
    m_jobs.push_back({{}, 0, 0, true, false, -1, false});
    m_wake.notify_one();
    // The finish job drains whatever the worker was hashing. The digest it publishes is then
    // cleared, along with the entry digests and the sync mark.
    m_done.wait(lock, [this] { return m_finished; });
    m_digest.clear();
    m_finishedEntryDigests.clear();
    m_syncedTo = 0;
}

void BackgroundSha256::run()
{
    QByteArray block;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        if (job.endEntry) {
            m_entryDigests << m_hash->hex(); // starts the hash over
            continue;
        }
        if (job.finish) {
            const QString digest = m_hash->hex(); // starts the hash over
            std::lock_guard lock(m_mutex);
            // One failed range since the last finish empties both results: three entries with one
            // unreadable range give an empty digest and no entry digests.
            m_digest = m_failed ? QString() : digest;
            m_finishedEntryDigests = m_failed ? QStringList() : std::exchange(m_entryDigests, {});
            m_entryDigests.clear();
            m_failed = false;
            m_finished = true;
            m_done.notify_all();
            continue;
        }
        QFile file(job.path);
        bool ok = file.open(QIODevice::ReadOnly);
        // Syncing comes before reading back, and m_syncedTo advances only when the sync succeeds.
        if (ok && job.sync) {
            ok = syncData(file);
            if (ok)
                m_syncedTo = job.streamEnd >= 0 ? job.streamEnd : job.fileTo;
        }
        ok = ok && file.seek(job.fileFrom);
        block.resize(1 << 20);
        // Reads in blocks of at most 1 MiB: a 2.5 MiB range reads 1, 1 and 0.5 MiB. A read of 0
        // bytes before the range is done, as at a short file, fails the job.
        for (qint64 left = job.fileTo - job.fileFrom; ok && left > 0;) {
            const qint64 n = file.read(block.data(), std::min<qint64>(left, block.size()));
            ok = n > 0;
            if (ok) {
                m_hash->add(block.constData(), qsizetype(n));
                left -= n;
            }
        }
        if (!ok) {
            std::lock_guard lock(m_mutex);
            m_failed = true;
        }
    }
}

} // namespace dc
