#include "incoming/placement.h"

#include "db/codes.h"
#include "platform/ziparchive.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>

namespace dc {

Status MoveRecievedFile(const QString &tempFile, const QString &destination, const QString &dataType)
{
    const QString folder = dataType == DataType::Folder ? destination : QFileInfo(destination).path();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return Status::failure(QStringLiteral("Path not found: cannot create %1").arg(folder), 76);
    if (Status s = extractArchive(tempFile, folder); !s) {
        QFile::remove(tempFile);
        return s;
    }
    QFile::remove(tempFile);
    return {};
}

} // namespace dc
