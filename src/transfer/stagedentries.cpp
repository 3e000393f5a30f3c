/*
 * Writes a streamed folder's bytes into its separate files. The constructor lays the manifest's
 * files end to end, each with its start offset in the stream, and keeps the folder entries apart.
 * start or continueAt prepares the disk and opens the file that takes the next byte; write splits
 * incoming bytes across file boundaries and opens the next file as each one fills; complete makes
 * the folders and empty files at the end. hashRange walks the same list with its own cursor,
 * m_hashNext, which carries over between calls.
 */
#include "transfer/stagedentries.h"

#include "platform/backgroundsha256.h"
#include "platform/childpath.h"
#include "platform/ziparchive.h"

#include <QDir>
#include <QFileInfo>

namespace dc {

StagedEntries::StagedEntries(QString folder, const EntryManifest &manifest) : m_folder(std::move(folder))
{
    for (const ManifestEntry &e : manifest.entries) {
        if (e.folder) {
            m_folders << childPath(m_folder, e.path);
            continue;
        }
        // Example: sizes 10, 0 and 5 give starts 0, 10 and 10 and m_total 15; a zero-size file
        // shares its start with the file after it.
        m_files.append({childPath(m_folder, e.path), m_total, e.size});
        m_total += e.size;
    }
}

Status StagedEntries::start()
{
    close();
    // Whatever an earlier attempt left in the folder is discarded.
    QDir(m_folder).removeRecursively();
    // Files are made as their data arrives (complete() makes the rest): a
    // list of many names costs the disk nothing until its bytes come.
    if (!makeFolders(m_folder))
        return Status::failure(QStringLiteral("cannot create %1").arg(m_folder));
    m_position = 0;
    m_hashNext = 0;
    return openFor(0);
}

Status StagedEntries::continueAt(qint64 offset)
{
    close();
    if (offset < 0 || offset > m_total)
        return Status::failure(QStringLiteral("offset %1 lies outside the folder's %2 bytes").arg(offset).arg(m_total));
    for (const File &f : m_files) {
        const QFileInfo info(f.path);
        // The bytes of this file that lie before the offset: with offset 12, a file starting at 10
        // with size 5 holds 2, and a file starting at 15 holds 0.
        const qint64 held = std::clamp<qint64>(offset - f.start, 0, f.size);
        if (held == 0 && !info.exists())
            continue; // not reached yet
        // A file past the offset that does exist has a held count of 0, so the resize below
        // empties it.
        if (!info.isFile() || info.size() < held)
            return Status::failure(QStringLiteral("%1 does not hold its first %2 bytes").arg(f.path).arg(held));
        if (info.size() != held) {
            QFile file(f.path);
            if (!file.resize(held))
                return Status::failure(QStringLiteral("cannot cut %1: %2").arg(f.path, file.errorString()));
        }
    }
    m_position = offset;
    m_hashNext = 0;
    return openFor(offset);
}

Status StagedEntries::openFor(qint64 offset)
{
    // The first file that still takes bytes at `offset`.
    qsizetype i = 0;
    while (i < m_files.size() && m_files.at(i).start + m_files.at(i).size <= offset)
        ++i;
    // Empty files take no bytes and are never opened here; complete() creates them.
    while (i < m_files.size() && m_files.at(i).size == 0)
        ++i;
    m_out.close();
    m_current = i;
    // Past the last file, m_current equals the file count, so any further write fails with "more
    // data".
    if (i >= m_files.size())
        return {};
    m_out.setFileName(m_files.at(i).path);
    // Append, so that a file cut by continueAt keeps the bytes it already holds.
    if (!makeFolders(QFileInfo(m_out.fileName()).path()) || !m_out.open(QIODevice::WriteOnly | QIODevice::Append))
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(m_out.fileName(), m_out.errorString()));
    return {};
}

Status StagedEntries::write(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (m_current < 0)
            return Status::failure(QStringLiteral("%1 is not open for writing").arg(m_folder));
        if (m_current >= m_files.size())
            return Status::failure(QStringLiteral("more data than the folder's %1 bytes").arg(m_total));
        const File &f = m_files.at(m_current);
        // Only what is left of the current file is written here; the rest of the bytes goes to the
        // files after it on later passes.
        const qint64 take = std::min<qint64>(bytes.size() - done, f.start + f.size - m_position);
        if (m_out.write(bytes.data() + done, take) != take)
            return Status::failure(QStringLiteral("cannot write %1: %2").arg(f.path, m_out.errorString()));
        done += take;
        m_position += take;
        // The next file opens as soon as this one is full, including after the folder's last byte.
        if (m_position == f.start + f.size)
            if (Status s = openFor(m_position); !s)
                return s;
    }
    return {};
}

Status StagedEntries::complete()
{
    for (const QString &f : m_folders)
        if (!makeFolders(f))
            return Status::failure(QStringLiteral("cannot create %1").arg(f));
    for (const File &f : m_files) {
        // Files with data were made by write(); only zero-size ones that do not exist yet are
        // created here.
        if (f.size > 0 || QFileInfo::exists(f.path))
            continue;
        QFile file(f.path);
        if (!makeFolders(QFileInfo(f.path).path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return Status::failure(QStringLiteral("cannot create %1: %2").arg(f.path, file.errorString()));
    }
    return {};
}

bool StagedEntries::flush()
{
    return !m_out.isOpen() || m_out.flush();
}

void StagedEntries::close()
{
    m_out.close();
    m_current = -1;
}

void StagedEntries::hashRange(BackgroundSha256 &hasher, qint64 from, qint64 to, bool sync)
{
    for (; m_hashNext < m_files.size(); ++m_hashNext) {
        const File &f = m_files.at(m_hashNext);
        const qint64 end = f.start + f.size;
        // The walk stops at the first file starting at or past `to`. The exception is a zero-size
        // file sitting exactly at the end of the whole stream, so that trailing empty files still
        // get their end marked on the final range.
        if (f.start >= to && !(f.size == 0 && f.start == to && to == m_total))
            break;
        const qint64 a = std::max(from, f.start), b = std::min(to, end);
        if (b > a)
            hasher.addFile(f.path, a - f.start, b - f.start, sync, b);
        // m_hashNext is left on this file, so the next range continues it.
        if (end > to)
            break; // the rest of it comes with a later range
        hasher.endEntry();
    }
}

} // namespace dc
