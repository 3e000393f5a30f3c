/*
 * Keeps lock-wait bookkeeping on a monotonic millisecond clock and turns it into log lines.
 * waited() lets through at most one line per kWaitLineEveryMs, with a count of the lines held
 * back. gaveUp() and freed() open and close a spell, and probeDue() and probed() space out the
 * looks at the lock during it.
 */
#include "db/lockwatch.h"

#include <QElapsedTimer>

namespace dc {

namespace {

qint64 monotonicMs()
{
    // Started on the first call, so times count from first use; only differences between them are
    // compared.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

LockWatch::LockWatch(std::function<qint64()> nowMs) : m_nowMs(std::move(nowMs)) {}

qint64 LockWatch::now() const
{
    return m_nowMs ? m_nowMs() : monotonicMs();
}

QString LockWatch::waited(const QString &routine, const QString &what, qint64 waitedMs)
{
    const qint64 t = now();
    // A value of -1 means nothing was told yet, so the first wait always gets a line. Example:
    // waits at 0 s, 20 s, 40 s and 61 s log a line at 0 s and at 61 s, the second adding "2 more
    // statements".
    if (m_lastWaitLine >= 0 && t - m_lastWaitLine < kWaitLineEveryMs) {
        ++m_waitsUntold;
        return {};
    }
    QString line = QStringLiteral("%1: waited %2 ms for %3, which another program held")
                       .arg(routine)
                       .arg(waitedMs)
                       .arg(what);
    if (m_waitsUntold > 0)
        line += QStringLiteral(" (%1 more statements waited since the last such line)").arg(m_waitsUntold);
    m_lastWaitLine = t;
    m_waitsUntold = 0;
    return line;
}

QString LockWatch::gaveUp(const QString &routine, const QString &what, qint64 waitedMs)
{
    ++m_gaveUp;
    if (inSpell())
        return {};
    m_spellStart = now();
    m_lastProbe = m_spellStart;
    m_spellWhat = what;
    // Reset to 1 so the closing line counts the statement that opened the spell; statements
    // meeting the lock during the spell are counted by the increment above.
    m_gaveUp = 1;
    return QStringLiteral("%1: waited %2 ms for %3, which another program holds, and gave up; until it is free, "
                          "work that needs it is put off to the next tick and senders are turned away")
        .arg(routine)
        .arg(waitedMs)
        .arg(what);
}

QString LockWatch::freed()
{
    if (!inSpell())
        return {};
    const QString line = QStringLiteral("Store: %1 is free again after %2 s; %3 statement(s) gave up meanwhile and "
                                        "their work is done now")
                             .arg(m_spellWhat, seconds(now() - m_spellStart))
                             .arg(m_gaveUp);
    m_spellStart = -1;
    m_lastProbe = -1;
    m_gaveUp = 0;
    m_spellWhat.clear();
    return line;
}

bool LockWatch::probeDue() const
{
    return inSpell() && now() - m_lastProbe >= kProbeEveryMs;
}

void LockWatch::probed()
{
    m_lastProbe = now();
}

} // namespace dc
