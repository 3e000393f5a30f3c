#include "transfer/allowedroots.h"

#include <QDir>
#include <QFileInfo>

namespace dc {

namespace {
QString normalised(const QString &path)
{
    QString p = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // Resolve links in the part that exists, so a link cannot lead out.
    QFileInfo info(p);
    QString existing = p, rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        rest = QFileInfo(existing).fileName() + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (!canonical.isEmpty())
        p = rest.isEmpty() ? canonical : QDir(canonical).filePath(rest);
    return QDir::cleanPath(p);
}
} // namespace

AllowedRoots::AllowedRoots(const QStringList &roots)
{
    for (const QString &r : roots)
        if (!r.trimmed().isEmpty() && QDir::isAbsolutePath(r))
            m_roots << normalised(r);
}

bool AllowedRoots::contains(const QString &path) const
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    if (QDir::fromNativeSeparators(path).split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;
    const QString p = normalised(path);
    for (const QString &root : m_roots)
        if (p == root || p.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')))
            return true;
    return false;
}

} // namespace dc
