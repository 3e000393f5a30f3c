#pragma once

#include "ui/recordtablemodel.h"

#include <QDialog>

#include <optional>

class QPushButton;

namespace dc {
class HostTable;
}

namespace dc::ui {

class DataGrid;
class GridControl;

// The Host table as the host editor edits it.
class HostTableModel : public RecordTableModel {
    Q_OBJECT
public:
    explicit HostTableModel(HostTable &table, QObject *parent = nullptr);
    int dataErrorNumber(const Status &failure) const override;
    bool isOwnHost(int row) const;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    Result<QList<QStringList>> readAll() override;
    Status insertRecord(const QStringList &cells) override;
    Status updateRecord(const QStringList &original, const QStringList &cells) override;
    Status deleteRecord(const QStringList &original) override;
    // This host's own code stays as it is.
    bool isCellLocked(const QStringList &original, int column) const override;
    // The connection column shows what the host speaks.
    bool isColumnReadOnly(int column) const override { return column == 4; }

private:
    HostTable &m_table;
};

// frmHost: lists, adds, changes and deletes the hosts this host exchanges
// items with. Its own row cannot be deleted nor its code changed; deleting
// a host that items wait for names their number first.
class HostEditor : public QDialog {
    Q_OBJECT
public:
    explicit HostEditor(HostTable &table, QWidget *parent = nullptr);

    // Re-reads the Host table and shows the editor (not modal).
    void initiateForm();

    DataGrid *grid() const { return grdItemGroup; }
    GridControl *gridControl() const { return GridControl_; }
    HostTableModel *records() const { return m_model; }

private:
    std::optional<QString> deleteQuestion(int row);

    HostTable &m_table;
    HostTableModel *m_model;
    DataGrid *grdItemGroup;
    GridControl *GridControl_;
    QPushButton *Command1;
};

} // namespace dc::ui
