/*
 * Gives the application its Persian look. It picks the first installed family from a fixed
 * preference list, or falls back to the application font at the asked size. It then installs Qt's
 * own Persian translation once.
 */
#include "ui/persianlook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>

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

bool applyPersianLook(QApplication &app)
{
    app.setLayoutDirection(Qt::RightToLeft);
    app.setFont(persianFont());
    // Once per application; it lives as long as the application does.
    static QTranslator *qtTexts = nullptr;
    // A later call still resets the direction and font, but loads no second translator.
    if (qtTexts)
        return true;
    auto *translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Persian, QLocale::Iran), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Nothing is installed and qtTexts stays null, so a later call tries the load again.
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    qtTexts = translator;
    return true;
}

} // namespace dc::ui
