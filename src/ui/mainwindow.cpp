/*
 * The main window of the courier program: a sending pane with the waiting grid, a receiving pane
 * with the received grid, a status line and progress bar for each direction, and a log, all driven
 * by CourierHost signals. The constructor builds the widgets, then the paged loaders that need the
 * grids, then the menus, and wires the host last, because the handlers use the loaders.
 * initiateForm then formats the grids, fills the receiver selector, asks for both lists and shows
 * the window minimised. The grids fill page by page through fetchWaiting and fetchReceived, which
 * keep the position after the last row read. Deleting from a grid holds the host's tick while the
 * clerk answers the prompts.
 */
#include "ui/mainwindow.h"

#include "db/store.h"
#include "platform/activitylog.h"
#include "platform/screenlogbuffer.h"
#include "ui/appicon.h"
#include "ui/bidi.h"
#include "ui/clickablelabel.h"
#include "ui/hosteditor.h"
#include "ui/itemgrids.h"
#include "ui/networkinfowindow.h"
#include "ui/pagedloader.h"
#include "ui/progresstexts.h"
#include "ui/settingsdialog.h"
#include "ui/fleetwindow.h"
#include "ui/systray.h"
#include "ui/texts.h"
#include "ui/objectnames.h"
#include "ui/userprompts.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace dc::ui {

namespace {

// Put before every status text in both directions, so whole lines can be compared in
// showSendingStatus.
const QString kStatusPrefix = QStringLiteral(" Status : ");

// ShowClientProgress / ShowServerProgress: the text when it differs, the
// bar unless the value is -1, never past 100.
void showProgress(QLabel *label, QProgressBar *bar, const QString &text, int value)
{
    // Setting only a changed text spares a redraw for each repeated report.
    if (label->text() != text)
        label->setText(text);
    // A value of -1 means a text-only report, and the bar keeps its last value.
    if (value == -1)
        return;
    // Values whose magnitude passes 100 show as 100, so 150 and -150 both give 100, while 40 stays
    // 40.
    bar->setValue(std::abs(value) > 100 ? 100 : value);
}

// Pairs the member pointer to fill with the object name to give the new widget, so that
// addStatusLines can create widgets straight into the caller's members.
template <typename W>
struct Slot {
    // Address of the window's member that receives the created widget.
    W **widget;
    const char *name;
};

// One direction's progress bar and status line: " وضعيت:", the progress
// text and the status text.
void addStatusLines(QVBoxLayout &into, Slot<QProgressBar> bar, Slot<QLabel> caption, Slot<QLabel> status,
                    Slot<QLabel> progress)
{
    *bar.widget = named(new QProgressBar, bar.name);
    (*bar.widget)->setRange(0, 100);
    (*bar.widget)->setMaximumHeight(18);
    (*bar.widget)->setValue(0);
    // The bar goes above the text row, across the whole width of the pane.
    into.addWidget(*bar.widget);
    // Caption, progress text and status text go in one row; the progress and status texts split
    // the spare width equally (stretch 1 each).
    auto *row = new QHBoxLayout;
    *caption.widget = named(new QLabel(text::kStatus), caption.name);
    *status.widget = named(new QLabel(text::kDisconnected), status.name);
    (*status.widget)->setLayoutDirection(Qt::LeftToRight);
    *progress.widget = named(new QLabel(text::kWaiting), progress.name);
    row->addWidget(*caption.widget);
    row->addWidget(*progress.widget, 1);
    row->addWidget(*status.widget, 1);
    into.addLayout(row);
}

// Both directions report the same way: a status line, the phase of the
// item (in the clerk's words here) and the other side's identity. Without
// `status` the caller shows the status line itself.
void showDirection(CourierHost &host, QObject *context, QLabel *status, QLabel *progress, QProgressBar *bar,
                   QLabel *peer, void (CourierHost::*statusSignal)(const QString &),
                   void (CourierHost::*progressSignal)(const TransferProgress &),
                   void (CourierHost::*peerSignal)(const QString &))
{
    // The sending side passes no label here, because its line is built in showSendingStatus from
    // several senders' reports.
    if (status)
        QObject::connect(&host, statusSignal, context,
                         [status](const QString &text) { status->setText(kStatusPrefix + text); });
    // progressText turns the report into the clerk's words, and percent drives the bar, where -1
    // leaves it unchanged.
    QObject::connect(&host, progressSignal, context, [progress, bar](const TransferProgress &p) {
        showProgress(progress, bar, progressText(p), p.percent);
    });
    // The peer's identity goes through leftToRightFields before it reaches the label in the
    // right-to-left window.
    QObject::connect(&host, peerSignal, context, [peer](const QString &text) { peer->setText(leftToRightFields(text)); });
}

// Returns the FileID that the fill functions keep as user data in column 0. With no current index
// it falls back to row 0, and callers check for an empty model first.
qint64 currentFileId(QTableView *grid, QStandardItemModel *model)
{
    const int row = grid->currentIndex().isValid() ? grid->currentIndex().row() : 0;
    return model->index(row, 0).data(Qt::UserRole).toLongLong();
}

} // namespace

// The order matters: buildControls creates the grids that the PagedLoaders take, and wireHost
// comes after the loaders because its handlers reload them.
MainWindow::MainWindow(CourierHost &host, QWidget *parent)
    : QMainWindow(parent), m_host(host), m_tray(std::make_unique<SysTray>()),
      m_waitingModel(new QStandardItemModel(this)), m_receivedModel(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("frmMain"));
    setLayoutDirection(Qt::RightToLeft);
    setWindowIcon(appIcon());
    setWindowTitle(text::kCaption);
    buildControls();
    // Seeds the stored sending line with the label's first text, so showSendingStatus has a line
    // before any sender reports.
    m_sendingStatusLine = lblClientStatus->text();
    // Each loader calls back with how many rows to read and whether to start over, and gets back
    // the count read, or -1 on failure.
    m_waitingPages = new PagedLoader(
        grdFilesReadyToSend, [this](int count, bool fromStart) { return fetchWaiting(count, fromStart); },
        kGridPageRows, this);
    m_receivedPages = new PagedLoader(
        grdFilesReadyToUse, [this](int count, bool fromStart) { return fetchReceived(count, fromStart); },
        kGridPageRows, this);
    buildMenus();
    wireHost();
    resize(1000, 700);
}

MainWindow::~MainWindow() = default;

SettingsDialog *MainWindow::settingsDialog() const
{
    return m_settings;
}

HostEditor *MainWindow::hostEditor() const
{
    return m_hosts;
}

NetworkInfoWindow *MainWindow::networkInfo() const
{
    return m_info;
}

void MainWindow::buildControls()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    // Both buttons are created here but placed in the sending pane's first row below.
    cmdSettings = named(new QPushButton(text::kSettings), "cmdSettings");
    cmdClients = named(new QPushButton(text::kBranches), "cmdClients");

    // Sending side.
    Frame1 = named(new QGroupBox(text::kSendFrame), "Frame1");
    auto *send = new QVBoxLayout(Frame1);
    auto *filterRow = new QHBoxLayout;
    chkFilterByHst = named(new QCheckBox(text::kFilterByHost), "chkFilterByHst");
    dbcOtherHosts = named(new QComboBox, "dbcOtherHosts");
    dbcOtherHosts->setMinimumWidth(180);
    cmdPause = named(new QPushButton(text::kPause), "cmdPause");
    cmdDeleteAll = named(new QPushButton(text::kDeleteAll), "cmdDeleteAll");
    // The settings and branches buttons share the first row with the
    // sending controls: a row of its own costs the grids height.
    filterRow->addWidget(cmdSettings);
    filterRow->addWidget(cmdClients);
    filterRow->addSpacing(12);
    filterRow->addWidget(chkFilterByHst);
    filterRow->addWidget(dbcOtherHosts);
    filterRow->addStretch();
    filterRow->addWidget(cmdPause);
    filterRow->addWidget(cmdDeleteAll);
    send->addLayout(filterRow);
    lblFileToSendDesc = named(new QLabel(text::kFilesToSend), "lblFileToSendDesc");
    send->addWidget(lblFileToSendDesc);
    grdFilesReadyToSend = named(new QTableView, "grdFilesReadyToSend");
    grdFilesReadyToSend->setMinimumHeight(100);
    send->addWidget(grdFilesReadyToSend, 3);
    // Fills pbClient, Label1, lblClientStatus and lblClientStatus2 with new named widgets.
    addStatusLines(*send, {&pbClient, "pbClient"}, {&Label1, "Label1"}, {&lblClientStatus, "lblClientStatus"},
                   {&lblClientStatus2, "lblClientStatus2"});
    auto *infoRow = new QHBoxLayout;
    lblReceiverHostInfo = named(new QLabel, "lblReceiverHostInfo");
    // A click on the address opens the network information window (connected at the end of this
    // method).
    lblIP = named(new ClickableLabel(text::kAddressLabel), "lblIP");
    lblIP->setCursor(Qt::PointingHandCursor);
    lblIP->setLayoutDirection(Qt::LeftToRight);
    infoRow->addWidget(lblIP, 1);
    infoRow->addWidget(lblReceiverHostInfo, 1);
    send->addLayout(infoRow);
    // The two directions and the log share the height in a splitter, so
    // the window fits a 1024×768 screen and the clerk gives room to what
    // matters now; the log may be folded away entirely.
    auto *panes = named(new QSplitter(Qt::Vertical), "splPanes");
    // No pane may fold at first; the log alone is made foldable further down.
    panes->setChildrenCollapsible(false);
    panes->addWidget(Frame1);

    // Receiving side.
    Frame2 = named(new QGroupBox, "Frame2");
    // Frame2 only holds Frame3: no border or margins of its own, which
    // would cost height twice.
    Frame2->setFlat(true);
    Frame2->setStyleSheet(QStringLiteral("QGroupBox#Frame2 { border: 0; margin: 0; padding: 0; }"));
    auto *frame2Layout = new QVBoxLayout(Frame2);
    frame2Layout->setContentsMargins(0, 0, 0, 0);
    Frame3 = named(new QGroupBox(text::kReceiveFrame), "Frame3");
    frame2Layout->addWidget(Frame3);
    auto *receive = new QVBoxLayout(Frame3);
    Label6 = named(new QLabel(text::kReceivedFiles), "Label6");
    receive->addWidget(Label6);
    grdFilesReadyToUse = named(new QTableView, "grdFilesReadyToUse");
    grdFilesReadyToUse->setMinimumHeight(80);
    receive->addWidget(grdFilesReadyToUse, 2);
    addStatusLines(*receive, {&pbServer, "pbServer"}, {&Label7, "Label7"}, {&lblServerStatus, "lblServerStatus"},
                   {&lblServerStatus2, "lblServerStatus2"});
    lblSenderHostInfo = named(new QLabel, "lblSenderHostInfo");
    receive->addWidget(lblSenderHostInfo);
    panes->addWidget(Frame2);

    txtLog = named(new QPlainTextEdit, "txtLog");
    txtLog->setReadOnly(true);
    txtLog->setLayoutDirection(Qt::LeftToRight);
    txtLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    panes->addWidget(txtLog);
    panes->setCollapsible(panes->indexOf(txtLog), true);
    // When the splitter grows or shrinks, sending, receiving and log share the change 4:3:1.
    panes->setStretchFactor(0, 4);
    panes->setStretchFactor(1, 3);
    panes->setStretchFactor(2, 1);
    layout->addWidget(panes, 1);
    setCentralWidget(central);

    // Both grids route the Delete key through eventFilter and a right click through showGridMenu,
    // so either way reaches the same delete methods.
    for (QTableView *grid : {grdFilesReadyToSend, grdFilesReadyToUse}) {
        grid->installEventFilter(this);
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(grid, &QWidget::customContextMenuRequested, this,
                [this, grid](const QPoint &pos) { showGridMenu(grid, pos); });
    }
    // A clicked waiting row is the item sent next; the refresh that follows
    // shows it as the current row, where it stays until it is sent.
    connect(grdFilesReadyToSend, &QTableView::clicked, this, [this](const QModelIndex &index) {
        // A click on a row without a positive FileID is ignored and leaves the host's choice as it
        // was.
        if (const qint64 id = m_waitingModel->index(index.row(), 0).data(Qt::UserRole).toLongLong(); id > 0)
            m_host.chooseNextItem(id);
    });
    connect(cmdSettings, &QPushButton::clicked, this, &MainWindow::openSystemSettings);
    connect(cmdClients, &QPushButton::clicked, this, &MainWindow::openHostEditor);
    // The pause goes straight to the host, which answers with pauseChanged and so updates the
    // button through showPause.
    connect(cmdPause, &QPushButton::clicked, &m_host, &CourierHost::pauseTransfers);
    connect(cmdDeleteAll, &QPushButton::clicked, this, &MainWindow::deleteAllWaiting);
    connect(chkFilterByHst, &QCheckBox::clicked, this, &MainWindow::filterClicked);
    // selectorChanged ignores index -1, which clear() and unknown ids produce.
    connect(dbcOtherHosts, &QComboBox::currentIndexChanged, this, &MainWindow::selectorChanged);
    connect(lblIP, &ClickableLabel::clicked, this, &MainWindow::openNetworkInformation);
}

void MainWindow::buildMenus()
{
    QMenu *mnuConfig = menuBar()->addMenu(text::kSettings);
    mnuConfig->setObjectName(QStringLiteral("mnuConfig"));
    QAction *mnuHost = mnuConfig->addAction(text::kMenuHosts, this, &MainWindow::openHostEditor);
    mnuHost->setObjectName(QStringLiteral("mnuHost"));
    QAction *mnuConfigParams = mnuConfig->addAction(text::kMenuSystemSettings, this, &MainWindow::openSystemSettings);
    mnuConfigParams->setObjectName(QStringLiteral("mnuConfigParams"));
    QAction *mnuFleet = menuBar()->addAction(text::kMenuFleet, this, &MainWindow::openFleet);
    mnuFleet->setObjectName(QStringLiteral("mnuFleet"));

    // Shown only from the tray icon's right click, at the cursor.
    mnuTrayPopup = new QMenu(QStringLiteral("trayPopup"), this);
    mnuTrayPopup->setObjectName(QStringLiteral("mnuTrayPopup"));
    mnuTrayPopup->setLayoutDirection(Qt::RightToLeft);
    mnuTrayPopup->addAction(text::kMenuShow, this, &MainWindow::showMainWindow)
        ->setObjectName(QStringLiteral("mnuShowMainWindow"));
    mnuTrayPopup->addAction(text::kMenuHide, this, &MainWindow::hideMainWindow)
        ->setObjectName(QStringLiteral("mnuHideMainWindow"));
    // Exit goes through close(), so closeEvent still asks the clerk before unloading.
    mnuTrayPopup->addAction(text::kMenuExit, this, [this] { close(); })->setObjectName(QStringLiteral("mnuExit"));

    connect(m_tray.get(), &SysTray::LeftClick, this, &MainWindow::trayLeftClick);
    connect(m_tray.get(), &SysTray::RightClick, this, [this] { mnuTrayPopup->popup(QCursor::pos()); });
}

void MainWindow::wireHost()
{
    connect(&m_host, &CourierHost::logLine, this, &MainWindow::addLogLine);
    // Once per absence: the host tells only when a branch goes stale.
    connect(&m_host, &CourierHost::partnerWentStale, this,
            [this](const QString &id, const QString &name, const QDateTime &last) {
                // The balloon stays 30000 ms; the time of last contact is shown as yyyy/MM/dd
                // HH:mm, left to right.
                m_tray->ShowBalloonTip(
                    text::kFleetStaleMessage.arg(leftToRight(id), name,
                                                 leftToRight(last.toString(QStringLiteral("yyyy/MM/dd HH:mm")))),
                    SysTray::Warning, text::kFleetStaleTitle, 30000);
                // An open fleet window rereads its list so the stale branch shows there too.
                if (m_fleet)
                    m_fleet->load();
            });
    connect(&m_host, &CourierHost::waitingQueueChanged, this, [this] {
        // Reports that come while the host is stopped leave the grid as it is.
        if (!m_host.isRunning())
            return;
        // reload starts over from the first page, so fetchWaiting resets its position.
        m_waitingPages->reload();
        grdFilesReadyToSend->resizeColumnsToContents();
        // When the host cannot give the full count, the label shows how many rows the grid holds
        // instead.
        const auto count = m_host.waitingCount();
        lblFileToSendDesc->setText(text::kFilesToSendCountOpen
                                   + QString::number(count ? *count : m_waitingModel->rowCount())
                                   + text::kFilesToSendCountClose);
        // The item sent next is the current row; in all-receivers mode it
        // walks down the list. A little more of the list is read to show it,
        // not the whole list.
        const auto next = m_host.nextItemId();
        if (!next)
            return;
        // Walks the rows looking for the next item; at the end of the loaded rows it reads one
        // more page, stopping when nothing is left, when kWaitingRowsToFindNext rows are loaded,
        // or when a read adds no row, which would otherwise loop forever.
        for (int row = 0;; ++row) {
            if (row == m_waitingModel->rowCount()) {
                if (!m_waitingPages->hasMore() || m_waitingPages->loaded() >= kWaitingRowsToFindNext)
                    break;
                m_waitingPages->loadMore();
                if (row == m_waitingModel->rowCount())
                    break;
            }
            if (m_waitingModel->index(row, 0).data(Qt::UserRole).toLongLong() == *next) {
                grdFilesReadyToSend->setCurrentIndex(m_waitingModel->index(row, 0));
                break;
            }
        }
    });
    // Any change to the received queue rereads its grid from the first page.
    connect(&m_host, &CourierHost::receivedQueueChanged, this, &MainWindow::RebindFilesReadyToUseGrid);
    connect(&m_host, &CourierHost::addressLineChanged, lblIP, &QLabel::setText);
    // The address may already be known before the connection was made, so the current line is
    // shown once here.
    if (!m_host.addressLine().isEmpty())
        lblIP->setText(m_host.addressLine());

    // No status label for sending: the three handlers below compose that line.
    showDirection(m_host, this, nullptr, lblClientStatus2, pbClient, lblReceiverHostInfo,
                  &CourierHost::sendingStatusChanged, &CourierHost::sendingProgress, &CourierHost::receiverInfoChanged);
    // Every sender's session reports to the one status line; while more
    // than one is at work the line says how many instead.
    connect(&m_host, &CourierHost::sendingStatusChanged, this, [this](const QString &text) {
        // Kept so the single-sender line comes back once the number of senders drops to one.
        m_sendingStatusLine = kStatusPrefix + text;
        showSendingStatus();
    });
    // A change in the number of active senders can switch the line between the count text and the
    // stored line.
    connect(&m_host, &CourierHost::transfersChanged, this, &MainWindow::showSendingStatus);
    connect(&m_host, &CourierHost::transferFinished, this, &MainWindow::showSendingStatus);
    showDirection(m_host, this, lblServerStatus, lblServerStatus2, pbServer, lblSenderHostInfo,
                  &CourierHost::receivingStatusChanged, &CourierHost::receivingProgress,
                  &CourierHost::senderInfoChanged);
    // A receiving status set before this wiring would otherwise not show until the next change.
    if (!m_host.receivingStatus().isEmpty())
        lblServerStatus->setText(kStatusPrefix + m_host.receivingStatus());
    connect(&m_host, &CourierHost::sendingBusyChanged, this, &MainWindow::schedulerBusy);
    connect(&m_host, &CourierHost::pauseChanged, this, &MainWindow::showPause);
    connect(&m_host, &CourierHost::selectedReceiverChanged, this, [this](const QString &hostId) {
        // The blocker stops this programmatic change from reaching selectorChanged and being sent
        // back to the host; an unknown id gives index -1, which shows no selection.
        const QSignalBlocker block(dbcOtherHosts);
        dbcOtherHosts->setCurrentIndex(dbcOtherHosts->findData(hostId));
    });
}

// Always returns true; a missing notification area is only logged, and the window then waits
// minimised on the taskbar.
bool MainWindow::initiateForm()
{
    const Settings &settings = m_host.settings();
    setWindowTitle(text::kCaption + text::kCaptionHost + settings.HostName + text::kCaptionVersion
                   + QCoreApplication::applicationVersion());
    if (!m_tray->Init(this, text::kTrayTooltip + settings.HostName))
        WriteLog(QStringLiteral("initiateForm: the desktop has no notification area; the window stays on the "
                                "taskbar, minimised, instead of hiding behind a tray icon"));

    FormatGrids();
    fillHostSelector();
    // In client-by-client mode the host filter is forced on and locked, the selector is usable and
    // the pause button shows; otherwise the selector is disabled and the pause hidden.
    if (settings.ClientByClientTransfer) {
        chkFilterByHst->setChecked(true);
        chkFilterByHst->setEnabled(false);
        dbcOtherHosts->setEnabled(true);
        cmdPause->show();
    } else {
        chkFilterByHst->setChecked(false);
        dbcOtherHosts->setEnabled(false);
        cmdPause->hide();
    }
    {
        // Blocked so that showing the host's current receiver does not send it back through
        // selectorChanged.
        const QSignalBlocker block(dbcOtherHosts);
        dbcOtherHosts->setCurrentIndex(dbcOtherHosts->findData(m_host.selectedReceiver()));
    }
    // The waiting grid fills later, when the host answers with waitingQueueChanged; the received
    // grid fills now.
    RebindFilesReadyToSendGrid();
    RebindFilesReadyToUseGrid();

    // Shown and then minimised; when a tray icon is present, changeEvent then hides the window
    // behind it.
    show();
    setWindowState(windowState() | Qt::WindowMinimized);
    return true;
}

// formatGrid sets captions and font first, then arrangeColumns orders the columns and hides the
// technical ones; the received grid has no technical columns.
void MainWindow::FormatGrids()
{
    formatGrid(*grdFilesReadyToSend, *m_waitingModel, waitingGridColumns());
    formatGrid(*grdFilesReadyToUse, *m_receivedModel, receivedGridColumns());
    arrangeColumns(*grdFilesReadyToSend, waitingGridColumns(), waitingFirstFields(), waitingTechnicalFields());
    arrangeColumns(*grdFilesReadyToUse, receivedGridColumns(), receivedFirstFields(), {});

}

// Lists every other host by name, or by HostID when the name is empty, with the HostID kept as
// item data. On a read error the selector stays empty and the error is logged. No item is current
// afterwards until initiateForm picks the host's receiver.
void MainWindow::fillHostSelector()
{
    const QSignalBlocker block(dbcOtherHosts);
    dbcOtherHosts->clear();
    auto hosts = m_host.otherHosts();
    if (!hosts) {
        WriteLog(QStringLiteral("initiateForm: ") + hosts.error());
        return;
    }
    for (const OtherHostRow &h : *hosts)
        dbcOtherHosts->addItem(h.HostName.isEmpty() ? h.HostID : h.HostName, h.HostID);
    dbcOtherHosts->setCurrentIndex(-1);
}

void MainWindow::RebindFilesReadyToSendGrid()
{
    m_host.refreshWaiting(); // answers with waitingQueueChanged
}

// The balloon shows only when the count grew and received files are not applied automatically, and
// stays 500000 ms. When the count cannot be read, the stored count stays as it was.
void MainWindow::RebindFilesReadyToUseGrid()
{
    m_receivedPages->reload();
    grdFilesReadyToUse->resizeColumnsToContents();
    const auto count = m_host.receivedCount();
    if (!count)
        return;
    if (*count > m_receivedCount && !m_host.settings().AutoApplyReceivedFiles)
        m_tray->ShowBalloonTip(text::kNewDataMessage, SysTray::Information, text::kNewDataTitle, 500000);
    m_receivedCount = *count;
}

// Reads `count` waiting rows after the last one read, or from the top when fromStart clears the
// position, and appends them unless starting over. On success the position moves to the key of the
// last row; for example, a first call that reads 50 rows leaves it at row 50, so the next call
// continues from row 51. On error the error is logged and -1 returned, and the position stays
// where it was.
int MainWindow::fetchWaiting(int count, bool fromStart)
{
    if (fromStart)
        m_waitingEnd.reset();
    auto rows = m_host.waitingPage(m_waitingEnd, count);
    if (!rows) {
        logUnlessLocked(QStringLiteral("RebindFilesReadyToSendGrid: "), rows.error(), rows.code());
        return -1;
    }
    fillWaitingModel(*m_waitingModel, *rows, !fromStart);
    if (!rows->isEmpty())
        m_waitingEnd = WaitingFrom{WaitingKey::of(rows->last()), false};
    return int(rows->size());
}

// Same paging as fetchWaiting, but the position is the FileID of the last row read, 0 meaning the
// top. A connection failure is shown to the clerk; other errors go to the log.
int MainWindow::fetchReceived(int count, bool fromStart)
{
    if (fromStart)
        m_receivedEnd = 0;
    auto rows = m_host.receivedItems(count, m_receivedEnd);
    if (!rows) {
        if (rows.error().endsWith(QLatin1String("Connection Failure")))
            prompts().tell(this, programTitle(), QStringLiteral("Connection Failure"), QMessageBox::NoIcon);
        else
            logUnlessLocked(QStringLiteral("RebindFilesReadyToUseGrid:\r\n"), rows.error(), rows.code());
        return -1;
    }
    fillReceivedModel(*m_receivedModel, *rows, !fromStart);
    if (!rows->isEmpty())
        m_receivedEnd = rows->last().FileID;
    return int(rows->size());
}

// Index -1 (cleared or no match) selects nothing at the host.
void MainWindow::selectorChanged(int index)
{
    if (index < 0)
        return;
    m_host.selectReceiver(dbcOtherHosts->itemData(index).toString());
}

// The selector is usable only while the filter is on, and the host learns the choice at once.
void MainWindow::filterClicked(bool checked)
{
    dbcOtherHosts->setEnabled(checked);
    m_host.setReceiverFilter(checked);
}

void MainWindow::schedulerBusy(bool busy)
{
    // Only what must wait for the item under way is held: the receiver
    // cannot change in the middle of a tick and deleting all waits for the
    // sending to end. The list stays usable (a row chosen now goes next)
    // and so does the pause, so one unreachable branch does not grey the
    // sending area for the seconds each attempt to reach it takes.
    dbcOtherHosts->setEnabled(!busy && chkFilterByHst->isChecked());
    cmdDeleteAll->setEnabled(!busy);
}

// With more than one sender, the line gives their count, so 3 senders show the prefix and
// kSendingToBranches filled with 3; otherwise it shows the last status stored from
// sendingStatusChanged. The label is set only when the line differs.
void MainWindow::showSendingStatus()
{
    const int senders = m_host.sendingCount();
    const QString line =
        senders > 1 ? kStatusPrefix + rightToLeft(text::kSendingToBranches.arg(senders)) : m_sendingStatusLine;
    if (lblClientStatus->text() != line)
        lblClientStatus->setText(line);
}

// A negative value means no pause, and the button reads Pause again; otherwise it counts down the
// seconds left.
void MainWindow::showPause(int remainingSeconds)
{
    cmdPause->setText(remainingSeconds < 0 ? text::kPause : QString::number(remainingSeconds));
}

// The first line of a burst schedules one zero-delay redraw, and later lines only join the buffer
// until it runs. The view scrolls to the top because the newest line is there.
void MainWindow::addLogLine(const QString &line)
{
    // Newest on top, at most the buffer's lines (the daily log files keep
    // everything). A burst of lines redraws the view once.
    m_logLines.add(line);
    if (m_logRefreshPending)
        return;
    m_logRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_logRefreshPending = false;
        txtLog->setPlainText(m_logLines.text());
        txtLog->verticalScrollBar()->setValue(0);
    });
}

// Clears the minimised flag and brings the window forward, undoing both a hide into the tray and a
// minimise on the taskbar.
void MainWindow::showMainWindow()
{
    setVisible(true);
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// Only minimises; changeEvent turns that into hiding when a tray icon is present.
void MainWindow::hideMainWindow()
{
    setWindowState(windowState() | Qt::WindowMinimized);
}

void MainWindow::trayLeftClick()
{
    // Minimised counts as hidden: without a notification area the window
    // waits minimised on the taskbar.
    if (isVisible() && !isMinimized())
        hideMainWindow();
    else
        showMainWindow();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Only a change to the minimised state with a tray icon present hides the window; without a
    // tray icon it stays minimised on the taskbar.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray && m_tray->isPresent()) {
        // Hiding from inside the state change confuses some window
        // managers; once the event is over it is safe.
        QTimer::singleShot(0, this, [this] {
            // Checked again because the window may have been restored before the deferred call
            // ran.
            if (isMinimized())
                hide();
        });
    }
}

// Returns true only for a matching code. While the gate imposes a wait, the clerk is told how many
// seconds remain and is not asked. A wrong code is recorded with the gate, which sets the next
// wait, and a right one is recorded as well; a cancel counts as neither.
bool MainWindow::askAccessCode(AccessCodeKind kind)
{
    if (const int wait = m_codeGate.secondsToWait(); wait > 0) {
        prompts().tell(this, programTitle(), text::kWaitBeforeNextCode.arg(wait), QMessageBox::Warning);
        return false;
    }
    const auto code = prompts().askCode(this, QString(), text::kPasswordPrompt);
    if (!code)
        return false; // cancelled: not a wrong code
    if (!m_host.accessCodeMatches(kind, *code)) {
        m_codeGate.wrong();
        return false;
    }
    m_codeGate.right();
    return true;
}

void MainWindow::openSystemSettings()
{
    // One settings dialog at a time: asking again brings the open one to
    // the front with what was typed in it, instead of reading the row anew.
    if (m_settings && m_settings->isVisible()) {
        m_settings->raise();
        m_settings->activateWindow();
        return;
    }
    if (!askAccessCode(AccessCodeKind::Settings))
        return;
    // The dialog is created once and reused, and initiateForm refills it each time it opens.
    if (!m_settings)
        m_settings = new SettingsDialog(m_host, this);
    m_settings->initiateForm();
}

void MainWindow::openHostEditor()
{
    // Created once on the host table and reused; each opening calls initiateForm again.
    if (!m_hosts)
        m_hosts = new HostEditor(m_host.hostTable(), this);
    m_hosts->initiateForm();
}

void MainWindow::openNetworkInformation()
{
    // The network window opens only while the host runs.
    if (!m_host.isRunning())
        return;
    if (m_info) { // one window: a second click brings it to the front
        m_info->raise();
        m_info->activateWindow();
        return;
    }
    auto *info = new NetworkInfoWindow(m_host, this);
    // Deleted when closed, so the next click creates a new window.
    info->setAttribute(Qt::WA_DeleteOnClose);
    m_info = info;
    info->show();
    info->load();
}

FleetWindow *MainWindow::fleetWindow() const
{
    return m_fleet;
}

// An open fleet window is reread and brought forward; a new one is loaded before it is shown.
void MainWindow::openFleet()
{
    if (m_fleet) {
        m_fleet->load();
        m_fleet->raise();
        m_fleet->activateWindow();
        return;
    }
    auto *fleet = new FleetWindow(m_host, this);
    fleet->setAttribute(Qt::WA_DeleteOnClose);
    m_fleet = fleet;
    fleet->load();
    fleet->show();
}

// Does nothing while a deletion waits or the grid is empty. The hold keeps the host's sending tick
// for the rest of this method, through the code prompt and both confirmations. Each confirmation
// defaults to Yes, and No or Cancel ends it. Without the filter the receiver is empty, which the
// host receives for all receivers.
void MainWindow::deleteAllWaiting()
{
    if (m_host.deletionWaits() || m_waitingModel->rowCount() == 0)
        return;
    CourierHost::TickHold hold(m_host, CourierHost::Ticks::Sending);
    if (!askAccessCode(AccessCodeKind::DeleteAll))
        return;
    const QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    if (prompts().ask(this, text::kWarningTitle, text::kDeleteAllFirst + QLatin1Char('\n') + text::kAreYouSure,
                      QMessageBox::Critical, buttons, QMessageBox::Yes)
        != QMessageBox::Yes)
        return;
    if (prompts().ask(this, text::kWarningTitle, text::kDeleteAllSecond + QLatin1Char('\n') + text::kAreYouSure,
                      QMessageBox::Critical, buttons, QMessageBox::Yes)
        != QMessageBox::Yes)
        return;
    // Exactly the rows the list holds (not only the pages shown): with the
    // host filter on, those of the selected receiver.
    const QString receiver = m_host.receiverFilter() ? m_host.selectedReceiver() : QString();
    if (auto removed = m_host.deleteAllWaiting(receiver); !removed)
        WriteLog(QStringLiteral("cmdDeleteAll_Click : ") + removed.error());
}

// Deletes the current waiting row, or row 0 when none is current, after one confirmation that
// defaults to No, holding the sending tick meanwhile.
void MainWindow::deleteWaitingRow()
{
    if (m_host.deletionWaits() || m_waitingModel->rowCount() == 0)
        return;
    CourierHost::TickHold hold(m_host, CourierHost::Ticks::Sending);
    if (prompts().ask(this, text::kWarningTitle, text::kDeleteWaiting + QLatin1Char('\n') + text::kDeleteFileSure,
                      QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    if (auto removed = m_host.deleteWaitingItems({currentFileId(grdFilesReadyToSend, m_waitingModel)}); !removed)
        WriteLog(QStringLiteral("DeleteFileOut: ") + removed.error());
}

// Holds the applying tick instead and does not check deletionWaits; the result of the deletion is
// not looked at.
void MainWindow::deleteReceivedRow()
{
    if (m_receivedModel->rowCount() == 0)
        return;
    CourierHost::TickHold hold(m_host, CourierHost::Ticks::Applying);
    if (prompts().ask(this, text::kWarningTitle, text::kDeleteReceived + QLatin1Char('\n') + text::kDeleteFileSure,
                      QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    m_host.deleteReceivedItems({currentFileId(grdFilesReadyToUse, m_receivedModel)});
}

// The single menu entry deletes from whichever grid was clicked.
void MainWindow::showGridMenu(QTableView *grid, const QPoint &pos)
{
    QMenu menu(this);
    menu.addAction(text::kDeleteRow, this, [this, grid] {
        if (grid == grdFilesReadyToSend)
            deleteWaitingRow();
        else
            deleteReceivedRow();
    });
    menu.exec(grid->viewport()->mapToGlobal(pos));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The Delete key is consumed on both grids and never reaches the view; every other event
    // passes on.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        if (watched == grdFilesReadyToSend) {
            deleteWaitingRow();
            return true;
        }
        if (watched == grdFilesReadyToUse) {
            deleteReceivedRow();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// After unloading, any further close is accepted without asking again; No keeps the program
// running.
bool MainWindow::confirmAndUnload()
{
    if (m_unloaded)
        return true;
    if (prompts().ask(this, text::kQuestionTitle, text::kExitQuestion, QMessageBox::Question,
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return false;
    unload();
    return true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (confirmAndUnload())
        event->accept();
    else
        event->ignore();
}

// The flag is set first so that a close arriving during shutdown passes confirmAndUnload at once.
// The host stops before the tray icon is removed and unloaded is emitted, and exit(0) then ends
// the event loop.
void MainWindow::unload()
{
    m_unloaded = true;
    m_host.stop(); // stamps the port lock's end time
    m_tray.reset(); // the icon leaves the notification area
    Q_EMIT unloaded();
    QCoreApplication::exit(0);
}

} // namespace dc::ui
