#pragma once

#include <QDir>
#include <QString>

namespace dc {

// The path of `name` inside `folder`. QDir::filePath() would return a name
// that starts with ':' unchanged (Qt reads it as a resource path, so as
// absolute), and the file system would then take it relative to the working
// folder; names that come from peers, archives or the queue go through here.
inline QString childPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace dc
