#pragma once

#include <QString>
#include <QStringList>

namespace dc {

// The folders under which items from other hosts may be placed (and from
// which received items may be deleted): the home, ActiveHostUpdatePath and
// whatever an administrator adds. Paths are compared after cleaning, so
// ".." cannot climb out.
class AllowedRoots {
public:
    AllowedRoots() = default;
    explicit AllowedRoots(const QStringList &roots);

    bool contains(const QString &path) const;
    const QStringList &roots() const { return m_roots; }

private:
    QStringList m_roots;
};

} // namespace dc
