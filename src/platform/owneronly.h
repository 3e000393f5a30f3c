#pragma once

#include <QString>
#include <QStringList>

namespace dc {

// Takes every right of the group and of others away from a file (0600) or
// folder (0700) that has any; returns whether it had to. Missing paths and
// systems without such modes are left alone.
bool restrictToOwner(const QString &path);

// Whether `path` is a regular file (not a link) that its owner alone may
// read or write, and belongs to the user this process runs as. Without such
// modes the answer is yes; a missing file gives an explanation too.
// Empty when it is; otherwise why not.
QString whyNotOwnerOnly(const QString &path);

// restrictToOwner for each path; returns those it changed.
QStringList restrictAllToOwner(const QStringList &paths);

} // namespace dc
