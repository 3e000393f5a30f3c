/*
 * Escapes and cuts peer text so it fits one log line, and limits how often peer-caused lines reach
 * the log. PeerLog::write keys each line by address and kind, and keeps the time of the last
 * written line and a count of lines held back since then. A repeat within 60 seconds only raises
 * the count. The next line written after that minute carries the count and starts the count again.
 */
#include "transfer/peerlog.h"

#include "platform/activitylog.h"

namespace dc {

QString peerText(const QString &text, int maxChars)
{
    QString out;
    // Only the first maxChars characters are escaped; the extra capacity leaves room for escapes
    // and the length note.
    const qsizetype shown = std::min<qsizetype>(text.size(), maxChars);
    out.reserve(shown + 24);
    for (qsizetype i = 0; i < shown; ++i) {
        const QChar ch = text.at(i);
        const char16_t u = ch.unicode();
        if (u == u'\\')
            out += QStringLiteral("\\\\");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(u), 2, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    // The note gives the full length, e.g. 200 characters at the default 160 shows 160 and then "…
    // (200 characters)".
    if (text.size() > shown)
        out += QStringLiteral("… (%1 characters)").arg(text.size());
    return out;
}

void PeerLog::write(const QDateTime &now, const QString &address, const QString &kind, const QString &line)
{
    // Old entries go, so many addresses cannot grow the table for ever.
    if (m_seen.size() > 4096) {
        // Only entries written at least 60 seconds ago are removed, so a table full of recent
        // entries can stay above 4096.
        for (auto it = m_seen.begin(); it != m_seen.end();)
            it = it.value().written.secsTo(now) >= 60 ? m_seen.erase(it) : std::next(it);
    }
    const QString key = address + QLatin1Char('\x1f') + kind;
    auto it = m_seen.find(key);
    if (it != m_seen.end() && it->written.isValid() && it->written.secsTo(now) < 60) {
        ++it->suppressed;
        return;
    }
    QString text = line;
    if (it != m_seen.end() && it->suppressed > 0)
        text += QStringLiteral("\r\n(%1 more like this from %2 in the last minute were not written)")
                    .arg(it->suppressed)
                    .arg(address);
    // Writing restarts the minute from now and sets the held-back count to zero.
    m_seen.insert(key, Seen{now, 0});
    WriteLog(text);
}

} // namespace dc
