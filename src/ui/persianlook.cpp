#include "ui/persianlook.h"

#include <QApplication>
#include <QFontDatabase>

namespace dc::ui {

QFont persianFont(int pointSize)
{
    const QStringList families = QFontDatabase::families();
    for (const char *candidate : {"Tahoma", "Noto Sans Arabic UI", "Noto Sans Arabic", "Noto Naskh Arabic",
                                  "DejaVu Sans"}) {
        const QString family = QLatin1String(candidate);
        if (families.contains(family)) {
            QFont font(family, pointSize);
            return font;
        }
    }
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    return font;
}

void applyPersianLook(QApplication &app)
{
    app.setLayoutDirection(Qt::RightToLeft);
    app.setFont(persianFont());
}

} // namespace dc::ui
