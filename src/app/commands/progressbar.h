#pragma once

#include "transfer/transferprogress.h"

#include <QElapsedTimer>
#include <QString>

namespace dc {

// A one-line progress bar on a terminal's standard error: the item, a bar,
// the percent, the bytes, the rate and the time left, redrawn in place at
// most ten times a second. Lines printed meanwhile go above it.
class ProgressBar {
public:
    ProgressBar();
    ~ProgressBar();
    void update(const TransferProgress &p);
    // A line of text (a log line) without tearing the bar.
    void printLine(const QString &line);
    // Leaves the bar as it stands and moves to the next line.
    void finish();

    // The bar's text for `p` in `columns` columns (no control characters).
    static QString render(const TransferProgress &p, int columns);

private:
    void draw(bool force);

    TransferProgress m_last;
    bool m_shown = false;
    bool m_finished = false;
    QElapsedTimer m_sinceDraw;
};

} // namespace dc
