// Takes the documentation's pictures of the windows: runs the host of a
// prepared home with its real windows (under Xvfb in scripts/), waits for a
// transfer to be under way and saves each window as a PNG.
#include "app/courierhost.h"
#include "app/startup.h"
#include "platform/activitylog.h"
#include "ui/datagrid.h"
#include "ui/desktop.h"
#include "ui/gridcontrol.h"
#include "ui/hosteditor.h"
#include "ui/mainwindow.h"
#include "ui/networkinfowindow.h"
#include "ui/settingsdialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Polls condition, processing events for at most 50 ms between checks, and returns false once more
// than timeoutMs have passed without it holding. For example, with 20000 it gives up a little
// after 20 seconds.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// What the display shows of the window, its frame from the window
// manager included: a widget's own grab would draw parts that the screen
// clips away.
bool save(QWidget *window, const QString &path)
{
    window->raise();
    window->activateWindow();
    // Give the window manager time to place and draw the frame.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 700)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // frameGeometry includes the window manager's frame. grabWindow(0, ...) copies that rectangle
    // from the whole screen, so anything lying over the window is captured too.
    const QRect frame = window->frameGeometry();
    QScreen *screen = window->screen();
    const bool ok = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(path, "PNG");
    // One line per picture goes to standard error, saved or not, with the frame's size and
    // position beside the screen size, so a frame cut off by the screen edge can be spotted.
    std::fprintf(stderr, "%s %s (%dx%d at %d,%d on a %dx%d screen)\n", ok ? "saved" : "could not save",
                 qPrintable(path), frame.width(), frame.height(), frame.x(), frame.y(), screen->size().width(),
                 screen->size().height());
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("DataCourier"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DATACOURIER_VERSION));
    dc::ui::prepareDesktopApplication(app);

    QCommandLineParser parser;
    const QCommandLineOption home(QStringLiteral("home"), QStringLiteral("The prepared home."), QStringLiteral("dir"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Where the PNG files go."), QStringLiteral("dir"));
    const QCommandLineOption waitMs(QStringLiteral("wait-ms"), QStringLiteral("How long to wait for a transfer."),
                                    QStringLiteral("ms"), QStringLiteral("120000"));
    const QCommandLineOption mainOnly(QStringLiteral("main-window-as"),
                                      QStringLiteral("Only the main window, saved under this name."),
                                      QStringLiteral("file"));
    parser.addOption(home);
    parser.addOption(out);
    parser.addOption(waitMs);
    parser.addOption(mainOnly);
    parser.process(app);
    const QDir outDir(parser.value(out));

    auto prepared = dc::prepareStart(parser.value(home), true);
    if (!prepared) {
        std::fprintf(stderr, "%s\n", qPrintable(prepared.error()));
        return 1;
    }
    std::shared_ptr<dc::StartupContext> context = *prepared;
    if (dc::Status s = dc::openDatabaseAndLoadSettings(*context); !s) {
        std::fprintf(stderr, "%s\n", qPrintable(s.error()));
        return 1;
    }
    dc::CourierHost host(context);
    // The host starts with its timers running, so the main window shows a real transfer in
    // progress.
    if (dc::Status s = host.start(); !s) {
        std::fprintf(stderr, "%s\n", qPrintable(s.error()));
        return 1;
    }

    int failures = 0;
    dc::ui::MainWindow window(host);
    window.initiateForm();
    window.showMainWindow();
    window.resize(1000, 700);
    // The first waiting item is large: the picture is taken while it goes.
    auto *bar = window.findChild<QProgressBar *>(QStringLiteral("pbClient"));
    // Waits until the client bar is between 20 and 80, so the transfer is visibly midway. With the
    // default 120000 ms this waits up to two minutes; on timeout the picture is still taken.
    if (!waitFor([bar] { return bar->value() >= 20 && bar->value() <= 80; }, parser.value(waitMs).toInt()))
        std::fprintf(stderr, "no transfer seen under way; the picture shows the window as it is\n");
    const QString mainName = parser.isSet(mainOnly) ? parser.value(mainOnly) : QStringLiteral("main-window.png");
    // Each failed save adds 1; any failure makes the exit code 1.
    failures += !save(&window, outDir.filePath(mainName));
    // With --main-window-as only this one picture is taken, under the given file name.
    if (parser.isSet(mainOnly)) {
        host.stop();
        return failures == 0 ? 0 : 1;
    }
    // With the client timer stopped, it no longer fires while the remaining windows are shown and
    // saved.
    host.clientTimer().stop();

    // The main window is its parent and deletes it. Qt::Window makes it a top-level window with
    // its own frame to grab.
    auto *settings = new dc::ui::SettingsDialog(host, &window);
    settings->setWindowFlag(Qt::Window);
    settings->initiateForm();
    // 760 pixels wide and as tall as its size hint asks.
    settings->resize(760, settings->sizeHint().height());
    failures += !save(settings, outDir.filePath(QStringLiteral("settings-dialog.png")));
    settings->close();

    dc::ui::HostEditor editor(host.hostTable(), &window);
    editor.setWindowFlag(Qt::Window);
    editor.initiateForm();
    // A new row is added and its first three columns filled, then an editor is opened on the
    // fourth, so the picture shows a host being entered.
    editor.gridControl()->button("cmdAdd")->click();
    QAbstractItemModel *hosts = editor.grid()->model();
    const int row = hosts->rowCount() - 1;
    hosts->setData(hosts->index(row, 0), QStringLiteral("BRANCH07"));
    hosts->setData(hosts->index(row, 1), QStringLiteral("شعبه هفت - شيراز"));
    hosts->setData(hosts->index(row, 2), QStringLiteral("192.0.2.70"));
    editor.grid()->setCurrentIndex(hosts->index(row, 3));
    editor.grid()->edit(hosts->index(row, 3));
    failures += !save(&editor, outDir.filePath(QStringLiteral("host-editor-adding.png")));
    // Cancel is clicked after the picture instead of keeping the row.
    editor.gridControl()->button("cmdCancel")->click();

    dc::ui::NetworkInfoWindow info(host, &window);
    info.setWindowFlag(Qt::Window);
    info.show();
    info.load();
    // The wait's result is ignored: after 20 seconds the window is saved in whatever state it has
    // reached.
    waitFor([&info] { return info.isLoaded(); }, 20000);
    failures += !save(&info, outDir.filePath(QStringLiteral("network-information.png")));

    host.stop();
    // Exits with 0 only if every picture was saved, and 1 otherwise.
    return failures == 0 ? 0 : 1;
}
