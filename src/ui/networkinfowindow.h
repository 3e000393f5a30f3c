#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace dc {
class CourierHost;
}

namespace dc::ui {

// What the host knows about its process and its network identity. Opening
// it runs a fresh discovery, so the text fills in once that has answered.
class NetworkInfoWindow : public QDialog {
    Q_OBJECT
public:
    explicit NetworkInfoWindow(CourierHost &host, QWidget *parent = nullptr);

    // Builds the text step by step.
    void load();
    QString text() const;
    bool isLoaded() const { return m_loaded; }

Q_SIGNALS:
    void loaded();

private:
    void showText(const QString &text);

    CourierHost &m_host;
    QPlainTextEdit *txtInfo;
    QPushButton *cmdOK;
    bool m_loaded = false;
};

} // namespace dc::ui
