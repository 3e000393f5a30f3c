/*
 * Overwrites the settings fields in place, and the corrections run in order, so each check sees
 * the fields the earlier ones set.
 */
#include "app/pathcorrections.h"

#include <QDir>
#include <QFileInfo>

namespace dc {

void applyPathCorrections(Settings &s, const QString &home)
{
    const QString dataTransfer = QDir(home).filePath(QStringLiteral("DataTransfer"));
    if (s.ProgramBinaryPath.isEmpty() || !QFileInfo(s.ProgramBinaryPath).isDir())
        s.ProgramBinaryPath = home;
    // The name is looked for in the already corrected folder, so a path reset to the home can also
    // reset the name.
    if (!QFileInfo(QDir(s.ProgramBinaryPath).filePath(s.ProgramBinaryName)).isFile())
        s.ProgramBinaryName = kDefaultProgramBinaryName;
    if (s.ActiveHostUpdatePath.isEmpty() || !QFileInfo(s.ActiveHostUpdatePath).isDir())
        s.ActiveHostUpdatePath = dataTransfer;
    if (s.ActiveHostUpdatePath.left(1) != s.ProgramBinaryPath.left(1))
        s.ActiveHostUpdatePath = dataTransfer;
}

} // namespace dc
