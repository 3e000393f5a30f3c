#pragma once

#include "db/rows.h"

#include <QDialog>
#include <QVariant>

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace dc {
class CourierHost;
}

namespace dc::ui {

// Edits the single Config row: the settings of the active host. Nothing
// reaches the database before the accept button; the settings take effect
// at the next start, except the providers' order, which applies at once.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(CourierHost &host, QWidget *parent = nullptr);

    // Fills the four provider lists, reads the row and shows the dialog
    // (not modal).
    void initiateForm();
    // On every activation: the four lists from the order text, once.
    void loadProviderLists();
    // A provider list changed: keeps the four lists a permutation.
    void IPExt_Click(int index);
    // Accept: saves the row. False (and the dialog stays) when the
    // database refused it.
    bool Command4_Click();
    // Cancel: closes; the edits go with the dialog.
    void Command3_Click();

    QComboBox *IPExt(int k) const { return m_ipExt[std::size_t(k)]; }
    QLineEdit *priorities() const { return txtExtIPSitePriorities; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString refusalText(const ConfigRefusal &refusal) const;
    void build();
    void readRow();
    QVariant chosen(QComboBox *list, const QString &column) const;

    CourierHost &m_host;
    QMap<QString, QVariant> m_row; // the row as read
    QComboBox *dbcActiveHost;
    QLineEdit *txtUpdatePath;
    QLineEdit *txtTimerInterval;
    QLineEdit *txtProgramBinaryPath;
    QLineEdit *Text1;
    QCheckBox *chkAutoApplyReceivedFiles;
    QLineEdit *Text2;
    QComboBox *dbcSyncMinute;
    QComboBox *dbcSyncHost;
    QLineEdit *Text3;
    QCheckBox *Check1;
    QLineEdit *txtAliveSignalClientIDs;
    QLineEdit *txtSenderIPType;
    QLineEdit *txtExtIPSitePriorities;
    std::array<QComboBox *, 4> m_ipExt{};
    QPushButton *Command1;
    QPushButton *Command2;
    QPushButton *Command3;
    QPushButton *Command4;
};

} // namespace dc::ui
