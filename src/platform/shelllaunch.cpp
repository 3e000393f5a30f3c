#include "platform/shelllaunch.h"

#include "platform/processlauncher.h"

#include <QFileInfo>

namespace dc {

LaunchError launchErrorFor(int result)
{
    constexpr int kDefault = -2147220456;
    switch (result) {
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

bool ShellLaunch(const QString &file, int /*showCommand*/, const QString &parameters, const QString &directory,
                 const QString & /*operation*/, LaunchError *error)
{
    const QFileInfo info(file);
    int shellResult = 0;
    if (!info.exists())
        shellResult = 2;
    else if (!info.isFile() || !info.isExecutable())
        shellResult = 31;
    if (shellResult == 0) {
        if (launchDetached(file, parameters.isEmpty() ? QStringList() : QStringList{parameters}, directory))
            return true;
        shellResult = 5;
    }
    if (error)
        *error = launchErrorFor(shellResult);
    return false;
}

} // namespace dc
