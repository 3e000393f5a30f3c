#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace dc {
class CourierHost;
}

namespace dc::ui {

// What the host knows of each branch: contacts, address, clock, items and
// the last failure, with the branches not heard from for too long marked.
// It reads again on its own while it is open.
class FleetWindow : public QDialog {
    Q_OBJECT
public:
    explicit FleetWindow(CourierHost &host, QWidget *parent = nullptr);

    void load();
    // The rows marked stale, by host id (for tests and the caption).
    QStringList staleHosts() const { return m_stale; }

private:
    CourierHost &m_host;
    QTableWidget *grdFleet;
    QLabel *lblSummary;
    QPushButton *cmdRefresh;
    QPushButton *cmdOK;
    QTimer *m_refresh;
    QStringList m_stale;
};

} // namespace dc::ui
