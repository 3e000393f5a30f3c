#include "ui/desktop.h"

#include <QApplication>

#include <gtest/gtest.h>

// The window tests drive real widgets on the offscreen platform: no display
// is needed and nothing appears on a screen.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("DataCourier"));
    QApplication::setApplicationVersion(QStringLiteral("1.2.22"));
    // As the program prepares its desktop: right to left, the Persian font
    // and Qt's Persian texts.
    dc::ui::prepareDesktopApplication(app);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
