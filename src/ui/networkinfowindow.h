#pragma once

#include <QDateTime>
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace dc {
class ExternalAddress;
}

namespace dc::ui {

// What the host knows about its process and its network identity. Opening
// it runs a fresh discovery, so the text fills in once that has answered.
class NetworkInfoWindow : public QDialog {
    Q_OBJECT
public:
    NetworkInfoWindow(qint64 processId, QDateTime startTime, ExternalAddress &external, QWidget *parent = nullptr);

    // Builds the text step by step.
    void load();
    QString text() const;
    bool isLoaded() const { return m_loaded; }

Q_SIGNALS:
    void loaded();

private:
    void showText(const QString &text);

    qint64 m_processId;
    QDateTime m_startTime;
    ExternalAddress &m_external;
    QPlainTextEdit *txtInfo;
    QPushButton *cmdOK;
    bool m_loaded = false;
};

} // namespace dc::ui
