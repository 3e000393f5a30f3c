#pragma once

#include "ui/recordtablemodel.h"

#include <QDialog>

class QPushButton;

namespace dc {
class Store;
}

namespace dc::ui {

class DataGrid;
class GridControl;

// The Host table as the host editor edits it.
class HostTableModel : public RecordTableModel {
    Q_OBJECT
public:
    explicit HostTableModel(Store &store, QObject *parent = nullptr);
    int dataErrorNumber(const Status &failure) const override;

protected:
    Result<QList<QStringList>> readAll() override;
    Status insertRecord(const QStringList &cells) override;
    Status updateRecord(const QStringList &original, const QStringList &cells) override;
    Status deleteRecord(const QStringList &original) override;

private:
    Store &m_store;
};

// frmHost: lists, adds, changes and deletes the hosts this host exchanges
// items with.
class HostEditor : public QDialog {
    Q_OBJECT
public:
    explicit HostEditor(Store &store, QWidget *parent = nullptr);

    // Re-reads the Host table and shows the editor (not modal).
    void initiateForm();

    DataGrid *grid() const { return grdItemGroup; }
    GridControl *gridControl() const { return GridControl_; }
    HostTableModel *records() const { return m_model; }

private:
    HostTableModel *m_model;
    DataGrid *grdItemGroup;
    GridControl *GridControl_;
    QPushButton *Command1;
};

} // namespace dc::ui
