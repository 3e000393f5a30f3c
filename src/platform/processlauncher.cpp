/*
 * Starts a detached process through QProcess with all three standard streams sent to the null
 * device, so the child neither reads from nor writes to this process's terminal.
 */
#include "platform/processlauncher.h"

#include <QProcess>

namespace dc {

bool launchDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                    QString *error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // An empty working directory leaves the child in QProcess's default, which is this process's
    // current directory.
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (process.startDetached())
        return true;
    // QProcess's reason is passed back only when the caller supplied somewhere to put it.
    if (error)
        *error = process.errorString();
    return false;
}

} // namespace dc
