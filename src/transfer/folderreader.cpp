/*
 * Presents the files of a manifest as one sequential read-only stream. readData reads through the
 * files, opening each in turn through startNext and feeding the bytes to the hash. A digest is
 * appended once a file's listed size has been read. After the last read, finishEntries must be
 * called to record trailing empty files and to detect a stream that ended early.
 */
#include "transfer/folderreader.h"

#include "platform/childpath.h"
#include "platform/sha256.h"

namespace dc {

FolderReader::FolderReader(QString root, EntryManifest manifest)
    : m_root(std::move(root)), m_hash(std::make_unique<Sha256>())
{
    for (const ManifestEntry &e : manifest.entries)
        if (!e.folder)
            m_files.append(e);
    m_total = manifest.totalBytes();
}

FolderReader::~FolderReader() = default;

bool FolderReader::startNext()
{
    m_file.close();
    // m_index starts at -1, so the first call opens file 0. An empty file gets its digest appended
    // at once and the loop moves on; a file that fails to open sets m_failed.
    while (++m_index < m_files.size()) {
        const ManifestEntry &e = m_files.at(m_index);
        m_left = e.size;
        m_file.setFileName(childPath(m_root, e.path));
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_failed = true;
            return false;
        }
        if (m_left > 0)
            return true;
        m_digests << m_hash->hex(); // an empty file
        m_file.close();
    }
    return false;
}

void FolderReader::finishEntries()
{
    if (m_failed)
        return;
    // Unread bytes of the current file, or any later non-empty file, mean the stream ended early.
    // If only empty files remain, startNext records their digests and returns false.
    if (m_left > 0 || startNext())
        m_failed = true; // bytes were left unread
}

qint64 FolderReader::readData(char *data, qint64 maxSize)
{
    if (m_failed)
        return -1;
    qint64 done = 0;
    while (done < maxSize) {
        if (m_left == 0 && !startNext())
            break;
        // Reads are capped at m_left, so a file that grew is read only up to its listed size.
        const qint64 n = m_file.read(data + done, std::min(maxSize - done, m_left));
        if (n <= 0) {
            m_failed = true; // shorter than listed, or unreadable
            break;
        }
        m_hash->add(data + done, qsizetype(n));
        done += n;
        m_left -= n;
        if (m_left == 0) {
            m_digests << m_hash->hex();
            m_file.close();
        }
    }
    // Returns -1 when nothing was read and the stream failed, and 0 at its end. Bytes read before
    // a failure are returned first, and the failure is reported on the next call.
    if (done == 0 && (m_failed || m_index >= m_files.size()))
        return m_failed ? -1 : 0;
    return done;
}

} // namespace dc
