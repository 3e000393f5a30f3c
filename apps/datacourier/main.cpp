#include "app/commands/commandline.h"
#include "platform/clock.h"
#include "platform/processinfo.h"
#include "platform/shutdownsignals.h"

#include <QCoreApplication>
#include <QTextStream>

#ifdef DATACOURIER_HAS_GUI
#include "ui/desktop.h"

#include <QApplication>
#endif

#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    dc::keepLocalTimeZone(); // before any thread exists
    dc::ignoreBrokenPipes();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // The windows need a desktop: only a start of the host, not told to be
    // headless, with a display to show them on, gets one.
    std::unique_ptr<QCoreApplication> app;
    [[maybe_unused]] bool desktop = false;
#ifdef DATACOURIER_HAS_GUI
    if (dc::CommandLine::wantsDesktop(arguments) && dc::desktopSessionAvailable()) {
        // A display that cannot be reached falls back to no display at
        // all instead of aborting; the host then runs headless.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        desktop = QGuiApplication::platformName() != QLatin1String("offscreen")
            && QGuiApplication::platformName() != QLatin1String("minimal");
    }
#endif
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("DataCourier"));
    QCoreApplication::setOrganizationName(QStringLiteral("DataCourier")); // the desktop's remembered choices
    QCoreApplication::setApplicationVersion(QStringLiteral(DATACOURIER_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);
    auto commandLine = dc::makeCommandLine();
#ifdef DATACOURIER_HAS_GUI
    if (desktop) {
        dc::ui::prepareDesktopApplication(*static_cast<QApplication *>(app.get()));
        commandLine->setDesktopRunner(&dc::ui::runDesktop);
        commandLine->setDesktopFailureNotice(&dc::ui::showStartFailure);
    }
#endif
    return commandLine->run(arguments, out, err, in);
}
