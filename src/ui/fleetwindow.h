#pragma once

#include <QDialog>
#include <QHash>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace dc {
class CourierHost;
}

namespace dc::ui {

// What the host knows of each branch: contacts, address, clock, items and
// the last failure, with the branches not heard from for too long marked;
// the transfer under way to each, and the branches that cannot be reached
// with their next attempt. It reads again on its own while it is open.
class FleetWindow : public QDialog {
    Q_OBJECT
public:
    explicit FleetWindow(CourierHost &host, QWidget *parent = nullptr);

    void load();
    // The rows marked stale, by host id (for tests and the caption).
    QStringList staleHosts() const { return m_stale; }
    // The sending column as the transfers stand now (load() and the
    // throttled repaint after the host reports a change call it).
    void showTransfers();

private:
    CourierHost &m_host;
    QTableWidget *grdFleet;
    QLabel *lblSummary;
    QPushButton *cmdRefresh;
    QPushButton *cmdOK;
    QTimer *m_refresh;
    // Transfers report many times a second; the column is redrawn at most
    // once per this timer's interval.
    QTimer *m_transfersRepaint;
    QStringList m_stale;
    QHash<QString, int> m_rowOf;            // host id → row
    QHash<QString, QString> m_unreachable;  // host id → its wait, in words
};

} // namespace dc::ui
