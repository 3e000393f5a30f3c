#include "platform/clock.h"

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

} // namespace dc
