/*
 * Emulates an older shell launcher on top of detached or followed process starts. The file is
 * checked first, then started with the parameter string as a single argument. Failures are turned
 * into the older launcher's numbers and texts through launchErrorFor. Both ShellLaunch overloads
 * share launchCheck, argumentsOf and failed, and a start that fails after a passing check is
 * reported as result 5.
 */
#include "platform/shelllaunch.h"

#include "platform/childprocess.h"
#include "platform/processlauncher.h"

#include <QFileInfo>

namespace dc {

LaunchError launchErrorFor(int result)
{
    // Results with no case of their own map to this base plus the result; results 11, 27 and 31
    // use the same form with their own texts.
    constexpr int kDefault = -2147220456;
    switch (result) {
    // Results 0 and 8 both give number 7. Results 26 and 5 both give number 75.
    case 0: return {7, QStringLiteral("Out of memory")};
    case 2: return {53, QStringLiteral("File not found")};
    case 3: return {76, QStringLiteral("Path not found")};
    case 5: return {75, QStringLiteral("Path/file access error")};
    case 8: return {7, QStringLiteral("Out of memory")};
    case 11: return {kDefault + 11, QStringLiteral("The executable file is invalid or corrupt")};
    case 26: return {75, QStringLiteral("A sharing violation occurred.")};
    case 27: return {kDefault + 27, QStringLiteral("This file type does not have a valid file association.")};
    case 28: return {286, QStringLiteral("The file could not be opened due to time out.  Please try again in a moment.")};
    case 29: return {285, QStringLiteral("The file could not be opened because the DDE transaction failed.  Please try again in a moment.")};
    case 30: return {285, QStringLiteral("The file could not be opened because the target application is busy.  Please try again in a moment.")};
    case 31: return {kDefault + 31, QStringLiteral("No application is associated with this file type.")};
    case 32: return {48, QStringLiteral("The specified dynamic-link library was not found.")};
    default: return {kDefault + result, QStringLiteral("An error occurred occurred whilst trying to open or print the selected file.")};
    }
}

namespace {

// What the old launcher would have answered before trying: 2 for a file
// that is not there, 31 for one that cannot be run; 0 when it may start.
int launchCheck(const QString &file)
{
    const QFileInfo info(file);
    // A missing file gives result 2, which maps to number 53, "File not found".
    if (!info.exists())
        return 2;
    // A folder, or a file without execute permission, gives result 31, the "no application" error.
    if (!info.isFile() || !info.isExecutable())
        return 31;
    return 0;
}

QStringList argumentsOf(const QString &parameters)
{
    // Empty parameters pass no argument at all, not one empty argument. "a b" stays the single
    // argument "a b".
    return parameters.isEmpty() ? QStringList() : QStringList{parameters};
}

bool failed(int shellResult, LaunchError *error)
{
    if (error)
        *error = launchErrorFor(shellResult);
    // It always returns false, so callers can return its value directly.
    return false;
}

} // namespace

bool ShellLaunch(const QString &file, int /*showCommand*/, const QString &parameters, const QString &directory,
                 const QString & /*operation*/, LaunchError *error)
{
    // Show command and operation play no part; only the file check and the start decide the
    // result.
    if (const int check = launchCheck(file))
        return failed(check, error);
    if (launchDetached(file, argumentsOf(parameters), directory))
        return true;
    // launchDetached's own reason is not kept here; any start failure after the check reports
    // result 5, number 75.
    return failed(5, error);
}

bool ShellLaunch(ChildProcess &child, const QString &file, int /*showCommand*/, const QString &parameters,
                 const QString &directory, const QString & /*operation*/, LaunchError *error)
{
    if (const int check = launchCheck(file))
        return failed(check, error);
    if (Status started = child.start(file, argumentsOf(parameters), directory); !started) {
        if (error) {
            *error = launchErrorFor(5);
            // The followed start appends the child's reason to the text, giving "Path/file access
            // error (<reason>)".
            error->description += QStringLiteral(" (") + started.error() + QLatin1Char(')');
        }
        return false;
    }
    return true;
}

} // namespace dc
