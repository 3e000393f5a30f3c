/*
 * Draws a one-line transfer progress bar on standard error. update keeps the latest sending
 * progress and redraws at most every kRedrawMs. printLine prints a message above the bar by
 * erasing it and drawing it again. finish ends the bar's line once and is also run by the
 * destructor. The calls share m_last, m_shown, m_finished and the m_sinceDraw timer.
 */
#include "app/commands/progressbar.h"

#include "platform/terminal.h"

#include <algorithm>

namespace dc {

namespace {

constexpr int kRedrawMs = 100;

QString megabytes(qint64 bytes)
{
    // Decimal megabytes with one place; for example, 1500000 bytes gives "1.5".
    return QString::number(double(bytes) / 1e6, 'f', 1);
}

QString duration(qint64 seconds)
{
    // Hours are not wrapped into days; for example, 3725 seconds gives "1:02:05".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ProgressBar::ProgressBar() = default;

ProgressBar::~ProgressBar()
{
    finish();
}

QString ProgressBar::render(const TransferProgress &p, int columns)
{
    const int percent = std::clamp(p.percent, 0, 100);
    QString tail = QStringLiteral(" %1%").arg(percent, 3);
    if (p.bytesDone >= 0 && p.bytesTotal >= 0)
        tail += QStringLiteral("  %1/%2 MB").arg(megabytes(p.bytesDone), megabytes(p.bytesTotal));
    if (p.bytesPerSecond >= 0)
        tail += QStringLiteral("  %1 MB/s").arg(megabytes(p.bytesPerSecond));
    if (p.secondsLeft >= 0)
        tail += QStringLiteral("  %1 left").arg(duration(p.secondsLeft));
    // The name takes what the bar and the figures leave, up to a third.
    const int room = std::max(10, columns - 1 - int(tail.size()));
    QString name = p.item;
    const int nameRoom = std::min(int(name.size()), room / 3);
    if (name.size() > nameRoom)
        name = name.left(std::max(0, nameRoom - 1)) + QChar(0x2026);
    // The 3 covers " [" and "]". width never goes below 5, so on a narrow terminal the line can
    // run past the columns.
    const int width = std::max(5, room - int(name.size()) - 3);
    const int filled = width * percent / 100;
    return name + QStringLiteral(" [") + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'))
        + QLatin1Char(']') + tail;
}

void ProgressBar::update(const TransferProgress &p)
{
    // Only Sending-phase updates with a known percent are drawn.
    if (p.phase != TransferProgress::Sending || p.percent < 0)
        return;
    // done is true only for the update that crosses from below 100 to 100 or more. It forces that
    // final draw past the throttle once; later 100% updates are throttled as usual.
    const bool done = p.percent >= 100 && m_last.percent < 100;
    m_last = p;
    draw(done);
}

void ProgressBar::draw(bool force)
{
    // Nothing is drawn after finish, or while the stored percent is negative.
    if (m_finished || m_last.percent < 0)
        return;
    // The first draw always passes, because the timer is not valid until started.
    if (!force && m_sinceDraw.isValid() && m_sinceDraw.elapsed() < kRedrawMs)
        return;
    m_sinceDraw.start();
    // Back to the line's start, the bar, then clear what an older, longer
    // bar left.
    writeStandardError("\r" + render(m_last, standardErrorColumns()).toUtf8() + "\x1b[K");
    m_shown = true;
}

void ProgressBar::printLine(const QString &line)
{
    // The bar is erased and redrawn only while one is shown and unfinished; otherwise the line is
    // simply written.
    if (m_shown && !m_finished)
        writeStandardError("\r\x1b[K");
    writeStandardError(line.toUtf8() + '\n');
    if (m_shown && !m_finished)
        draw(true);
}

void ProgressBar::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // The closing line break is written only if a bar was drawn, so a run that never showed
    // progress adds no empty line.
    if (m_shown)
        writeStandardError("\n");
}

} // namespace dc
