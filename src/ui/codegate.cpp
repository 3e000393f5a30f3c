/*
 * Turns wrong codes in a row into a time before which no code is taken, read from a replaceable
 * millisecond clock.
 */
#include "ui/codegate.h"

#include <QElapsedTimer>

#include <algorithm>
#include <memory>

namespace dc::ui {

CodeGate::CodeGate()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    m_now = [timer] { return timer->elapsed(); };
}

int CodeGate::secondsToWait() const
{
    const qint64 left = m_notBefore - m_now();
    // Rounds up: 1500 ms left reads as 2 seconds.
    return left > 0 ? int((left + 999) / 1000) : 0;
}

void CodeGate::wrong()
{
    m_wrongInARow = std::min(m_wrongInARow + 1, 7);
    // With the count capped at 7 the delays are 1, 2, 4 … 32 s, then 64 s clipped to 60.
    const qint64 delayMs = std::min<qint64>(1000LL << (m_wrongInARow - 1), 60000);
    m_notBefore = m_now() + delayMs;
}

void CodeGate::right()
{
    m_wrongInARow = 0;
    m_notBefore = 0;
}

} // namespace dc::ui
