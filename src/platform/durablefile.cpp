#include "platform/durablefile.h"

#include <QFileDevice>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace dc {

bool syncData(QFileDevice &file)
{
    if ((file.openMode() & QIODevice::WriteOnly) && !file.flush())
        return false;
#ifdef Q_OS_UNIX
    return ::fdatasync(file.handle()) == 0;
#else
    return true;
#endif
}

} // namespace dc
