#pragma once

#include <QString>
#include <QStringList>

namespace dc {

// Where items from other hosts may be placed (and from which received items
// may be deleted): below the home, ActiveHostUpdatePath and whatever an
// administrator adds, but never on the installation's own files. Paths are
// compared after cleaning and resolving links, so neither ".." nor a link
// can lead out; names are compared without regard to case, as the hosts
// that send them treat them.
class AllowedRoots {
public:
    AllowedRoots() = default;
    explicit AllowedRoots(const QStringList &roots);

    // The places of one installation.
    struct Installation {
        QString home;
        QString updatePath;       // ActiveHostUpdatePath
        QStringList extraRoots;   // ExtraReceiveRoots
        QString databaseFile;     // SQLite; empty for a server
        QString program;          // the accounting program
        QString executable;       // this program
    };
    // The home, ActiveHostUpdatePath and the extra roots, less the
    // installation's own files: PreConfig.xml, temp/, the database and its
    // journals, the placement records, this program; the received-items
    // folder is kept; the accounting program is guarded. The home itself
    // is sealed: inside it only DataTransfer/ and the roots the settings
    // name below it take items, so every file the program keeps there,
    // whatever its name, is out of reach.
    static AllowedRoots forInstallation(const Installation &installation);

    // Neither the path nor anything below it is ever written by an item
    // (the bootstrap file, the database, the temp folder, the executable).
    void protect(const QString &path);
    // The folder itself (and every folder above it) is never an item's
    // target, though items may land inside it (the received-items folder).
    void keepFolder(const QString &path);
    // Written only by an item from a host trusted with program updates.
    void guardProgram(const QString &path);
    // Nothing below `folder` is written by an item, except below the
    // folders opened in it (open() of a folder strictly inside it) and the
    // guarded program for a trusted host.
    void seal(const QString &folder);
    void open(const QString &folder);

    // Below one of the roots (or a root itself).
    bool contains(const QString &path) const;
    // Why an item may not write `path`; empty when it may.
    QString whyRefused(const QString &path, bool programUpdatesTrusted = false) const;

    const QStringList &roots() const { return m_roots; }

private:
    QStringList m_roots;
    QStringList m_protected;
    QStringList m_kept;
    QStringList m_programs;
    QStringList m_sealed;
    QStringList m_opened;
};

} // namespace dc
