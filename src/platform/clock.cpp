#include "platform/clock.h"

#include <QFileInfo>

#include <ctime>

namespace dc {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

const SystemClock &SystemClock::instance()
{
    static const SystemClock clock;
    return clock;
}

void keepLocalTimeZone()
{
#ifdef Q_OS_UNIX
    // An unset TZ makes glibc re-read /etc/localtime at every conversion;
    // naming the same file pins it.
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", ":/etc/localtime");
    ::tzset();
#endif
}

} // namespace dc
