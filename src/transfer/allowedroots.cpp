/*
 * Decides whether an item received from another host may write a given path. Every list the class
 * holds is filled through one helper that cleans the path and resolves links in its existing part,
 * so stored and checked paths compare in the same form. forInstallation fills the roots first,
 * then the protected, kept, program, sealed and opened lists. contains() tests whether a path lies
 * under a root. whyRefused() calls contains() first, then checks the other lists in a fixed order,
 * and returns the first reason it finds or an empty string.
 */
#include "transfer/allowedroots.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace dc {

namespace {

QString normalised(const QString &path)
{
    QString p = QDir::cleanPath(QDir::fromNativeSeparators(path));
    // Resolve links in the part that exists, so a link cannot lead out.
    QString existing = p, rest;
    // Walks up to the nearest existing ancestor and collects the missing tail. For example, if
    // only /h exists, /h/a/b gives existing /h and rest "a/b". The loop stops at the filesystem
    // root, whose path() is itself.
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        rest = QFileInfo(existing).fileName() + (rest.isEmpty() ? QString() : QLatin1Char('/') + rest);
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    // canonicalFilePath is empty when nothing could be resolved. In that case the cleaned path is
    // kept unchanged.
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (!canonical.isEmpty())
        p = rest.isEmpty() ? canonical : QDir(canonical).filePath(rest);
    return QDir::cleanPath(p);
}

// `path` is `folder` or lies below it.
bool within(const QString &path, const QString &folder)
{
    if (path.compare(folder, Qt::CaseInsensitive) == 0)
        return true;
    // The trailing slash keeps /h/datax from counting as below /h/data.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, Qt::CaseInsensitive);
}

void addNormalised(QStringList &list, const QString &path)
{
    // Blank and relative paths are dropped silently, so an empty updatePath adds neither a root
    // nor an opened folder.
    if (!path.trimmed().isEmpty() && QDir::isAbsolutePath(path))
        list << normalised(path);
}

} // namespace

AllowedRoots::AllowedRoots(const QStringList &roots)
{
    for (const QString &r : roots)
        addNormalised(m_roots, r);
}

AllowedRoots AllowedRoots::forInstallation(const Installation &in)
{
    AllowedRoots allowed(QStringList{in.home, in.updatePath} + in.extraRoots);
    const QDir home(in.home);
    allowed.protect(home.filePath(QStringLiteral("PreConfig.xml")));
    allowed.protect(home.filePath(QStringLiteral("temp")));
    allowed.protect(home.filePath(QStringLiteral("placements")));
    allowed.protect(in.executable);
    if (!in.databaseFile.isEmpty())
        for (const char *suffix : {"", "-journal", "-wal", "-shm"})
            allowed.protect(in.databaseFile + QLatin1String(suffix));
    // DataTransfer is both kept, so it cannot itself be replaced, and opened below, so items may
    // land inside it.
    allowed.keepFolder(home.filePath(QStringLiteral("DataTransfer")));
    allowed.guardProgram(in.program);
    allowed.seal(in.home);
    allowed.open(home.filePath(QStringLiteral("DataTransfer")));
    allowed.open(in.updatePath);
    for (const QString &extra : in.extraRoots)
        allowed.open(extra);
    return allowed;
}

void AllowedRoots::seal(const QString &folder)
{
    addNormalised(m_sealed, folder);
}

void AllowedRoots::open(const QString &folder)
{
    addNormalised(m_opened, folder);
}

void AllowedRoots::protect(const QString &path)
{
    addNormalised(m_protected, path);
}

void AllowedRoots::keepFolder(const QString &path)
{
    addNormalised(m_kept, path);
}

void AllowedRoots::guardProgram(const QString &path)
{
    addNormalised(m_programs, path);
}

bool AllowedRoots::contains(const QString &path) const
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    // A ".." component is refused here, before cleanPath would fold it away, even when the result
    // would still lie inside a root.
    if (QDir::fromNativeSeparators(path).split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;
    const QString p = normalised(path);
    for (const QString &root : m_roots)
        if (p == root || p.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/')))
            return true;
    return false;
}

QString AllowedRoots::whyRefused(const QString &path, bool programUpdatesTrusted) const
{
    if (!contains(path))
        return QStringLiteral("%1 is outside the folders items may be placed in").arg(path);
    const QString p = normalised(path);
    // within(root, p) means p is a root or lies above one. Writing p would replace that root.
    for (const QString &root : m_roots)
        if (within(root, p))
            return QStringLiteral("%1 would replace a folder items are placed in").arg(path);
    for (const QString &kept : m_kept)
        if (within(kept, p))
            return QStringLiteral("%1 would replace a folder of this installation").arg(path);
    for (const QString &own : m_protected)
        if (within(p, own) || within(own, p))
            return QStringLiteral("%1 belongs to this installation").arg(path);
    bool isProgram = false;
    for (const QString &program : m_programs)
        if (within(p, program) || within(program, p)) {
            if (!programUpdatesTrusted)
                return QStringLiteral("%1 is the accounting program, which only a host trusted with program "
                                      "updates may replace")
                    .arg(path);
            // isProgram is set only when p is the program or lies below it. A folder above the
            // program passes the guard for a trusted host but is still subject to the seal.
            isProgram = within(p, program);
        }
    for (const QString &sealed : m_sealed) {
        if (!within(p, sealed) || isProgram)
            continue;
        // A folder opened inside the sealed one lets items in; one that is
        // the sealed folder or lies above it does not.
        const bool opened = std::any_of(m_opened.cbegin(), m_opened.cend(), [&](const QString &o) {
            // The opened folder must lie strictly inside the sealed one, and p strictly below the
            // opened folder. With sealed /h and opened /h/DataTransfer, /h/DataTransfer/x passes,
            // while /h/DataTransfer and /h/x are refused.
            return within(o, sealed) && o.compare(sealed, Qt::CaseInsensitive) != 0 && within(p, o)
                && p.compare(o, Qt::CaseInsensitive) != 0;
        });
        if (!opened)
            return QStringLiteral("%1 belongs to this installation (in its home items are placed only in DataTransfer "
                                  "and the receive roots below it)")
                .arg(path);
    }
    return {};
}

} // namespace dc
