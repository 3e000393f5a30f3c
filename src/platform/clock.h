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

} // namespace dc
