#pragma once

#include <QString>
#include <QStringList>

namespace dc {

// The in-memory copy of the screen log, newest line first. It keeps at most
// maxLines lines so a host that runs for months does not grow without end;
// the daily files keep everything.
class ScreenLogBuffer {
public:
    static constexpr int kDefaultMaxLines = 2000;

    explicit ScreenLogBuffer(int maxLines = kDefaultMaxLines);

    void add(const QString &line);
    const QStringList &lines() const { return m_lines; }
    QString text() const; // lines joined, newest on top
    int maxLines() const { return m_maxLines; }

private:
    QStringList m_lines;
    int m_maxLines;
};

} // namespace dc
