#pragma once

#include <QString>
#include <QStringList>

namespace dc {

// Takes every right of the group and of others away from a file (0600) or
// folder (0700) that has any; returns whether it had to. Missing paths and
// systems without such modes are left alone.
bool restrictToOwner(const QString &path);

// restrictToOwner for each path; returns those it changed.
QStringList restrictAllToOwner(const QStringList &paths);

} // namespace dc
