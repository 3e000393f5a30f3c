#pragma once

#include "platform/result.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

namespace dc::ui {

// Rows of text cells that a DataGrid edits in place: changes stay pending
// until the row is written, a new row exists only on screen until then,
// and a failed write keeps the row as the user typed it. Subclasses read
// and write the rows.
class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit RecordTableModel(QStringList fields, QObject *parent = nullptr);

    const QStringList &fields() const { return m_fields; }
    void setCaptions(const QStringList &captions);

    // Re-reads every row; pending changes are dropped.
    Status reload();

    void setAllowAddNew(bool on);
    void setAllowUpdate(bool on);
    bool allowAddNew() const { return m_allowAdd; }
    bool allowUpdate() const { return m_allowUpdate; }

    // The row being added (shown at the end), or -1.
    int pendingNewRow() const { return m_newRow; }
    // While updating is allowed, only this row takes changes (-1: none).
    // One row at a time: what the clerk types goes nowhere else, however
    // the current cell moves.
    void setEditRow(int row) { m_editRow = row; }
    int editRow() const { return m_editRow; }
    bool isRowDirty(int row) const;
    bool hasPendingChanges() const;
    // Writes one row; on success it is no longer pending.
    Status writeRow(int row);
    // Drops every pending change, and the new row.
    void revertAll();
    Status deleteRow(int row);
    // The number a refused write is reported by (see the grid control).
    virtual int dataErrorNumber(const Status &failure) const = 0;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    virtual Result<QList<QStringList>> readAll() = 0;
    virtual Status insertRecord(const QStringList &cells) = 0;
    virtual Status updateRecord(const QStringList &original, const QStringList &cells) = 0;
    virtual Status deleteRecord(const QStringList &original) = 0;
    // A cell of a stored row that must keep its value.
    virtual bool isCellLocked(const QStringList &original, int column) const;
    // A column that only shows (nobody types into it, not even a new row).
    virtual bool isColumnReadOnly(int column) const;

private:
    struct Row {
        QStringList original; // as read; empty for the new row
        QStringList cells;
        bool dirty = false;
    };
    QStringList m_fields;
    QStringList m_captions;
    QList<Row> m_rows;
    int m_newRow = -1;
    int m_editRow = -1;
    bool m_allowAdd = false;
    bool m_allowUpdate = false;
};

} // namespace dc::ui
