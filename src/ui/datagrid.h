#pragma once

#include <QColor>
#include <QTableView>

namespace dc::ui {

class RecordTableModel;

// The editable grid a GridControl drives: whether rows may be added,
// changed and deleted, its background, writing and discarding the row
// being edited, deleting the current row, and two notifications (a row was
// written, a write was refused). Only the buttons write: moving the
// current cell never does, and cells open for typing only on a double
// click or a key, never because the current cell moved.
class DataGrid : public QTableView {
    Q_OBJECT
public:
    explicit DataGrid(QWidget *parent = nullptr);

    void setRecords(RecordTableModel *model);
    RecordTableModel *records() const { return m_model; }

    void setAllowAddNew(bool on);
    void setAllowUpdate(bool on);
    void setAllowDelete(bool on) { m_allowDelete = on; }
    bool allowAddNew() const;
    bool allowUpdate() const;
    bool allowDelete() const { return m_allowDelete; }

    void setBackColor(const QColor &colour);
    QColor backColor() const { return m_backColor; }

    // Writes the row being added or edited. On a refusal the Error
    // notification has been raised and the description is returned.
    bool writeCurrentRow(QString *description = nullptr);
    // Closes every open cell editor without keeping what it holds and
    // drops every pending change and the new row.
    void cancelUpdate();
    // Open cell editors (0 or 1).
    int openEditors() const;
    bool deleteCurrentRow();
    int rowCount() const;

Q_SIGNALS:
    // A row was written.
    void AfterUpdate();
    // A write was refused; dataError as RecordTableModel::dataErrorNumber.
    void Error(int dataError, const QString &description);

private:
    bool writeRow(int row, QString *description);
    void closeEditors(bool keepText);
    void updateEditTriggers();

    RecordTableModel *m_model = nullptr;
    QColor m_backColor = Qt::white;
    bool m_allowDelete = false;
};

} // namespace dc::ui
