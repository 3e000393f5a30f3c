#include "platform/owneronly.h"

#include <QFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace dc {

bool restrictToOwner(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0)
        return false;
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : (st.st_mode & 0700) | 0600;
    return ::chmod(native.constData(), wanted) == 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

QStringList restrictAllToOwner(const QStringList &paths)
{
    QStringList changed;
    for (const QString &path : paths)
        if (restrictToOwner(path))
            changed << path;
    return changed;
}

} // namespace dc
