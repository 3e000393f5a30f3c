/*
 * Prepares the Qt application for the desktop, runs the main window until it is left, and shows a
 * start failure in a message box. runDesktop links two outside requests to the window. A second
 * start, reported by the guard's activationRequested, brings the existing window forward. The
 * session manager's commit request asks the window's closing question, so a No can hold off a
 * logoff.
 */
#include "ui/desktop.h"

#include "app/courierhost.h"
#include "app/instanceguard.h"
#include "platform/activitylog.h"
#include "ui/appicon.h"
#include "ui/mainwindow.h"
#include "ui/persianlook.h"
#include "ui/userprompts.h"

#include <QApplication>
#include <QSessionManager>

namespace dc::ui {

void prepareDesktopApplication(QApplication &app)
{
    if (!applyPersianLook(app))
        WriteLog(QStringLiteral("prepareDesktopApplication: Qt's Persian translation (qtbase_fa.qm, package "
                                "qt6-translations-l10n) is not installed; standard buttons stay English"));
    app.setWindowIcon(appIcon());
    app.setQuitOnLastWindowClosed(false);
}

int runDesktop(CourierHost &host, InstanceGuard &guard)
{
    MainWindow window(host);
    window.initiateForm();
    QObject::connect(&guard, &InstanceGuard::activationRequested, &window, [&window] {
        WriteLog(QStringLiteral("ActivatePreviousInstance: a second start asked for this window"), true);
        window.showMainWindow();
    });
    // Logging off asks the same question as closing the window; No keeps
    // the session from ending where the desktop allows that.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager &manager) {
        // When the session manager gives no permission to interact, no question can be shown and
        // the session ends without asking.
        if (!manager.allowsInteraction()) {
            return;
        }
        const bool leaving = window.confirmAndUnload();
        // The interaction is released once the answer is in, whatever it was; only a No then
        // cancels the shutdown.
        manager.release();
        if (!leaving)
            manager.cancel();
    });
    return QApplication::exec();
}

void showStartFailure(const QString &message)
{
    prompts().tell(nullptr, programTitle(), message, QMessageBox::Critical);
}

} // namespace dc::ui
