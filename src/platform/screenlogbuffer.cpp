/*
 * Keeps recent log lines, newest first, in a list that never grows past its limit.
 */
#include "platform/screenlogbuffer.h"

#include <algorithm>

namespace dc {

// A zero or negative limit still keeps one line.
ScreenLogBuffer::ScreenLogBuffer(int maxLines) : m_maxLines(std::max(1, maxLines)) {}

void ScreenLogBuffer::add(const QString &line)
{
    // New lines go to the front, so trimming from the end always drops the oldest lines.
    m_lines.prepend(line);
    while (m_lines.size() > m_maxLines)
        m_lines.removeLast();
}

QString ScreenLogBuffer::text() const
{
    return m_lines.join(QLatin1Char('\n'));
}

} // namespace dc
