#pragma once

#include <QColor>
#include <QTableView>

namespace dc::ui {

class RecordTableModel;

// The editable grid a GridControl drives: whether rows may be added,
// changed and deleted, its background, writing and discarding the current
// row, deleting it, and two notifications (a row was written, a write was
// refused). Moving off a changed row writes it, as such grids do.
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

    // Writes the current row. On a refusal the Error notification has been
    // raised and the description is returned.
    bool writeCurrentRow(QString *description = nullptr);
    void cancelUpdate();
    bool deleteCurrentRow();
    int rowCount() const;

Q_SIGNALS:
    // A row was written.
    void AfterUpdate();
    // A write was refused; dataError as RecordTableModel::dataErrorNumber.
    void Error(int dataError, const QString &description);

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    bool writeRow(int row, QString *description);
    void commitOpenEditor();
    void updateEditTriggers();

    RecordTableModel *m_model = nullptr;
    QColor m_backColor = Qt::white;
    bool m_allowDelete = false;
    // Set while the grid itself changes rows (writing, reverting,
    // deleting): moving the current row then writes nothing.
    bool m_quiet = false;
};

} // namespace dc::ui
