#pragma once

#include "app/courierhost.h"
#include "ui/codegate.h"
#include "platform/screenlogbuffer.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace dc::ui {

class ClickableLabel;
class HostEditor;
class FleetWindow;
class NetworkInfoWindow;
class PagedLoader;
class SettingsDialog;
class SysTray;

// The program's one permanent window. It shows what the host reports
// (queues, both directions' status, the log, this host's addresses) and
// hands the user's actions to the host; it lives hidden behind its tray
// icon. Controls carry their traditional names as object names.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(CourierHost &host, QWidget *parent = nullptr);
    CodeGate &codeGate() { return m_codeGate; } // tests move its clock
    ~MainWindow() override;

    // The window's part of the start: caption, tray icon, grids, host
    // filter, then shown and minimised (hidden behind the tray).
    bool initiateForm();

    void FormatGrids();
    void RebindFilesReadyToSendGrid();
    void RebindFilesReadyToUseGrid();

    SysTray &tray() { return *m_tray; }
    CourierHost &host() { return m_host; }

    // The menu entries and buttons, callable by tests as the clicks are.
    void showMainWindow();
    void hideMainWindow();
    void trayLeftClick();
    void openSystemSettings();
    void openHostEditor();
    void openNetworkInformation();
    void openFleet();
    void deleteAllWaiting();
    void deleteWaitingRow();
    void deleteReceivedRow();
    // Asks the closing question; on Yes unloads. Returns whether it did.
    bool confirmAndUnload();

    SettingsDialog *settingsDialog() const;
    HostEditor *hostEditor() const;
    NetworkInfoWindow *networkInfo() const;
    FleetWindow *fleetWindow() const;
    bool isUnloaded() const { return m_unloaded; }

Q_SIGNALS:
    // The user confirmed the exit and the port lock was stamped.
    void unloaded();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildMenus();
    void wireHost();
    void fillHostSelector();
    void selectorChanged(int index);
    void filterClicked(bool checked);
    void schedulerBusy(bool busy);
    void showPause(int remainingSeconds);
    // The sending status line: the sessions' last status, or how many
    // senders are at work when more than one is.
    void showSendingStatus();
    void addLogLine(const QString &line);
    void unload();
    void showGridMenu(QTableView *grid, const QPoint &pos);

    CourierHost &m_host;
    std::unique_ptr<SysTray> m_tray;
    QStandardItemModel *m_waitingModel;
    QStandardItemModel *m_receivedModel;
    // The access code for `kind`, asked unless wrong codes before still
    // hold the next one back; true when it matched `stored`.
    bool askAccessCode(AccessCodeKind kind);
    CodeGate m_codeGate;
    static constexpr int kGridPageRows = 200;
    static constexpr int kWaitingRowsToFindNext = 2000;
    int fetchWaiting(int count, bool fromStart);
    int fetchReceived(int count, bool fromStart);
    PagedLoader *m_waitingPages = nullptr;
    PagedLoader *m_receivedPages = nullptr;
    std::optional<WaitingFrom> m_waitingEnd; // the last waiting row shown
    qint64 m_receivedEnd = 0;                // the last received row shown
    qint64 m_receivedCount = 0; // as last counted: more means new items
    ScreenLogBuffer m_logLines;
    bool m_logRefreshPending = false;
    QString m_sendingStatusLine;
    bool m_unloaded = false;

    QPushButton *cmdSettings;
    QPushButton *cmdClients;
    QPlainTextEdit *txtLog;
    QGroupBox *Frame1;
    QPushButton *cmdPause;
    QPushButton *cmdDeleteAll;
    QComboBox *dbcOtherHosts;
    QCheckBox *chkFilterByHst;
    QTableView *grdFilesReadyToSend;
    QProgressBar *pbClient;
    ClickableLabel *lblIP;
    QLabel *lblReceiverHostInfo;
    QLabel *lblClientStatus;
    QLabel *lblClientStatus2;
    QLabel *lblFileToSendDesc;
    QLabel *Label1;
    QGroupBox *Frame2;
    QGroupBox *Frame3;
    QProgressBar *pbServer;
    QTableView *grdFilesReadyToUse;
    QLabel *lblSenderHostInfo;
    QLabel *Label7;
    QLabel *Label6;
    QLabel *lblServerStatus2;
    QLabel *lblServerStatus;
    QMenu *mnuTrayPopup;

    QPointer<SettingsDialog> m_settings;
    QPointer<HostEditor> m_hosts;
    QPointer<NetworkInfoWindow> m_info;
    QPointer<FleetWindow> m_fleet;
};

} // namespace dc::ui
