#pragma once

#include <QDateTime>

namespace dc {

// Where "now" comes from. Production code asks a Clock so that tests can
// move time instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0; // local time
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    static const SystemClock &instance();
};

// Reads the local time zone once for the life of the process. Without it
// the C library looks at the zone file again for every local time it
// converts, which dominates reading a long list of times. A change of the
// computer's zone is seen at the next start.
void keepLocalTimeZone();

} // namespace dc
