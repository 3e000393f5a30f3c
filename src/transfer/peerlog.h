#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace dc {

// Text a peer sent, fit for one log line: control characters (line breaks
// among them) escaped so the peer cannot forge lines, and cut to a bounded
// length so it cannot fill the disk.
QString peerText(const QString &text, int maxChars = 160);

// Log lines caused by what peers send. The first line of a kind from one
// address is written; the same kind from the same address within the next
// minute is only counted, and the first line after that minute says how
// many were left out. A peer that repeats a refused request cannot flood
// the log.
class PeerLog {
public:
    // `kind` names the line without its variable parts, e.g. the routine
    // and the reason.
    void write(const QDateTime &now, const QString &address, const QString &kind, const QString &line);

private:
    struct Seen {
        QDateTime written;
        int suppressed = 0;
    };
    QHash<QString, Seen> m_seen;
};

} // namespace dc
