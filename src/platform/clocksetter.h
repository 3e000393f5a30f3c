#pragma once

#include "platform/result.h"

#include <QDateTime>
#include <QString>

#include <memory>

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

// Appends each requested time to a file instead of setting the clock.
class RecordingClockSetter final : public ClockSetter {
public:
    explicit RecordingClockSetter(QString file) : m_file(std::move(file)) {}
    Status setLocalTime(const QDateTime &when) override;

private:
    QString m_file;
};

// The system setter, or a recorder when DATACOURIER_RECORD_CLOCK names a
// file (for test runs and dry runs on machines whose clock must not move).
std::unique_ptr<ClockSetter> makeClockSetter();

} // namespace dc
