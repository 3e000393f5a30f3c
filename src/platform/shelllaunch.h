#pragma once

#include <QString>

namespace dc {

// What a failed launch reports: a number and a description in the style of
// the old shell launcher. Callers log it if they wish; none has to.
struct LaunchError {
    int number = 0;
    QString description;
};

// Starts `file` with `parameters` as a detached process (show command and
// operation are kept for the callers' sake; there is no window to show
// here). The parameter string is handed over as one argument, exactly as
// given. Returns true when the process started.
bool ShellLaunch(const QString &file, int showCommand, const QString &parameters, const QString &directory,
                 const QString &operation = QStringLiteral("open"), LaunchError *error = nullptr);

class ChildProcess;

// ShellLaunch for a caller that follows what it started: the same checks and
// errors, but the program becomes `child`'s, so the caller learns when and
// how it ends. Fails, without starting anything, while `child` still runs.
bool ShellLaunch(ChildProcess &child, const QString &file, int showCommand, const QString &parameters,
                 const QString &directory, const QString &operation = QStringLiteral("open"),
                 LaunchError *error = nullptr);

// The old launcher's result table: shell result codes 0..32 to an error.
LaunchError launchErrorFor(int shellResult);

} // namespace dc
