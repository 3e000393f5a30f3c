/*
 * Records a folder tree as sorted text lines, each a path followed by a SHA-256 hex of the file or
 * the word folder. Two snapshots are equal only when no entry was added, removed or changed. The
 * difference helper lists the lines that one side lacks.
 */
#include "support/treesnapshot.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

namespace dc::test {

QStringList treeSnapshot(const QString &root, const std::function<bool(const QFileInfo &)> &skip)
{
    QStringList tree;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Skipping an entry leaves out only that entry: the iterator still walks into a skipped
        // folder.
        if (skip && skip(it.fileInfo()))
            continue;
        // Files and folders only: a running host's local socket is neither.
        if (!it.fileInfo().isDir() && !it.fileInfo().isFile())
            continue;
        QFile f(path);
        // A file that cannot be opened for reading is also written as folder.
        tree << path + QLatin1Char(' ')
                + QString::fromLatin1(it.fileInfo().isDir() || !f.open(QIODevice::ReadOnly)
                                          ? QByteArray("folder")
                                          : QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }
    // Sorting makes the result independent of the iterator's order.
    tree.sort();
    return tree;
}

QStringList homeSnapshot(const QString &root)
{
    return treeSnapshot(root, [](const QFileInfo &info) {
        return info.fileName().startsWith(QLatin1String("tvnDC.sqlite"))
            || info.fileName().startsWith(QLatin1String("tvnDC-LOG-"));
    });
}

std::string snapshotDifference(const QStringList &now, const QStringList &before)
{
    QStringList lines;
    for (const QString &entry : now)
        if (!before.contains(entry))
            lines << QStringLiteral("+ ") + entry;
    for (const QString &entry : before)
        if (!now.contains(entry))
            lines << QStringLiteral("- ") + entry;
    return lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace dc::test
