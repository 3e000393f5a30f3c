// Hands arbitrary bytes to the check that every received archive passes
// before anything of it is written.
#include "platform/ziparchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cstdint>
#include <cstdlib>

using namespace dc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray archive(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    ArchiveLimits limits;
    limits.maxEntries = 1000;
    limits.maxExpandedBytes = 1 << 24;
    auto entries = inspectArchiveData(archive, limits);
    if (!entries)
        return 0;
    qint64 total = 0;
    for (const ArchiveEntry &entry : *entries) {
        // Whatever passed must stay inside its destination.
        if (entry.name.isEmpty() || entry.name.startsWith(QLatin1Char('/')) || entry.name.contains(QLatin1Char('\\'))
            || entry.size < 0)
            std::abort();
        for (const QString &part : entry.name.split(QLatin1Char('/')))
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
                std::abort();
        total += entry.size;
    }
    if (total > limits.maxExpandedBytes || entries->size() > limits.maxEntries)
        std::abort();

    // What passed is written out as a received item would be; nothing may
    // land outside the folder, and lying sizes must be caught.
    static const QString root = QDir::tempPath() + QStringLiteral("/dc-fuzz-archive-%1").arg(QCoreApplication::applicationPid());
    QDir(root).removeRecursively();
    QDir().mkpath(root + QStringLiteral("/out"));
    // Run from an empty folder inside the root, so a name resolved against
    // the working folder instead of the destination is caught below.
    QDir().mkpath(root + QStringLiteral("/cwd"));
    QDir::setCurrent(root + QStringLiteral("/cwd"));
    {
        QFile file(root + QStringLiteral("/item.zip"));
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(archive);
    }
    (void)extractEntries(root + QStringLiteral("/item.zip"), *entries, root + QStringLiteral("/out"), false);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path != root + QStringLiteral("/item.zip") && path != root + QStringLiteral("/cwd")
            && !path.startsWith(root + QStringLiteral("/out")))
            std::abort();
    }
    QDir(root).removeRecursively();
    return 0;
}
