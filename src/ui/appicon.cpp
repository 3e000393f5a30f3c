/*
 * Draws the program icon at run time: a blue disc on a transparent square with two arrows, the
 * upper pointing right and the lower left, rendered at five pixel sizes and collected into one
 * QIcon.
 */
#include "ui/appicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace dc::ui {

namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0x9f));
    p.drawEllipse(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94));
    auto arrow = [&](qreal y, bool right, const QColor &colour) {
        QPainterPath path;
        // Sizes are fractions of the side: at 32 px the shaft runs from 6.4 to 25.6 and is 2.88
        // thick, and the 5.76-long head spreads 4.6 either side of the centre line.
        const qreal x0 = s * 0.2, x1 = s * 0.8, h = s * 0.09, head = s * 0.18;
        if (right) {
            path.moveTo(x0, y - h / 2);
            path.lineTo(x1 - head, y - h / 2);
            path.lineTo(x1 - head, y - h * 1.6);
            path.lineTo(x1, y);
            path.lineTo(x1 - head, y + h * 1.6);
            path.lineTo(x1 - head, y + h / 2);
            path.lineTo(x0, y + h / 2);
        } else {
            path.moveTo(x1, y - h / 2);
            path.lineTo(x0 + head, y - h / 2);
            path.lineTo(x0 + head, y - h * 1.6);
            path.lineTo(x0, y);
            path.lineTo(x0 + head, y + h * 1.6);
            path.lineTo(x0 + head, y + h / 2);
            path.lineTo(x1, y + h / 2);
        }
        path.closeSubpath();
        p.setBrush(colour);
        p.drawPath(path);
    };
    arrow(s * 0.36, true, QColor(0xff, 0xd0, 0x4a));
    arrow(s * 0.64, false, QColor(0x9f, 0xe8, 0xa0));
    return pixmap;
}

} // namespace

QIcon appIcon()
{
    QIcon icon;
    // Each size is drawn separately rather than scaled from one pixmap.
    for (int size : {16, 22, 32, 48, 64})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace dc::ui
