/*
 * There are two ways to set the local time behind one factory. SystemClockSetter sets the system
 * real-time clock. RecordingClockSetter appends the requested time to a file as a text line.
 * makeClockSetter returns the recorder whenever DATACOURIER_RECORD_CLOCK names a file.
 */
#include "platform/clocksetter.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace dc {

Status SystemClockSetter::setLocalTime(const QDateTime &when)
{
    if (!when.isValid())
        return Status::failure(QStringLiteral("setLocalTime: invalid time"));
#ifdef Q_OS_WIN
    return Status::failure(QStringLiteral("setLocalTime: not supported on this platform"));
#else
    timespec ts{};
    // Only whole seconds are set. toSecsSinceEpoch converts the given time to its instant since
    // the epoch, which is what CLOCK_REALTIME takes.
    ts.tv_sec = static_cast<time_t>(when.toSecsSinceEpoch());
    ts.tv_nsec = 0;
    if (::clock_settime(CLOCK_REALTIME, &ts) != 0) {
        // errno is saved before the message is built. A permission failure adds a hint about the
        // capability to the system's reason.
        const int e = errno;
        return Status::failure(QStringLiteral("setLocalTime: %1%2")
                                   .arg(QString::fromLocal8Bit(std::strerror(e)),
                                        e == EPERM ? QStringLiteral(" (the process needs CAP_SYS_TIME)") : QString()),
                               e);
    }
    return {};
#endif
}

} // namespace dc

namespace dc {

Status RecordingClockSetter::setLocalTime(const QDateTime &when)
{
    QFile file(m_file);
    if (!file.open(QIODevice::Append))
        return Status::failure(QStringLiteral("setLocalTime: cannot record in %1").arg(m_file));
    // One write of the whole line, so a reader never sees half of it.
    const QByteArray line = when.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toUtf8() + '\n';
    // A short write and a failed flush both give the same failure.
    if (file.write(line) != line.size() || !file.flush())
        return Status::failure(QStringLiteral("setLocalTime: cannot record in %1").arg(m_file));
    return {};
}

std::unique_ptr<ClockSetter> makeClockSetter()
{
    // When the variable is unset or empty, the real system clock is set.
    const QString record = qEnvironmentVariable("DATACOURIER_RECORD_CLOCK");
    if (!record.isEmpty())
        return std::make_unique<RecordingClockSetter>(record);
    return std::make_unique<SystemClockSetter>();
}

} // namespace dc
