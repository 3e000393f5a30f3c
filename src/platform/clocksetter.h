#pragma once

#include "platform/result.h"

#include <QDateTime>

namespace dc {

// Setting the computer's clock. Production uses the system call; tests use
// a recorder, so nothing under test ever changes the real clock.
class ClockSetter {
public:
    virtual ~ClockSetter() = default;
    virtual Status setLocalTime(const QDateTime &when) = 0;
};

// clock_settime on Linux (needs CAP_SYS_TIME); fails with a clear reason
// when the process lacks the right.
class SystemClockSetter final : public ClockSetter {
public:
    Status setLocalTime(const QDateTime &when) override;
};

} // namespace dc
