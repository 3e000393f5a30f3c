#include "ui/datagrid.h"

#include "ui/recordtablemodel.h"

#include <QHeaderView>
#include <QPalette>

namespace dc::ui {

DataGrid::DataGrid(QWidget *parent) : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    horizontalHeader()->setStretchLastSection(true);
    setBackColor(Qt::white);
}

void DataGrid::setRecords(RecordTableModel *model)
{
    m_model = model;
    setModel(model);
}

void DataGrid::setAllowAddNew(bool on)
{
    if (!m_model)
        return;
    m_model->setAllowAddNew(on);
    if (on && m_model->pendingNewRow() >= 0) {
        const QModelIndex first = m_model->index(m_model->pendingNewRow(), 0);
        setCurrentIndex(first);
        scrollTo(first);
    }
    updateEditTriggers();
}

void DataGrid::setAllowUpdate(bool on)
{
    if (!m_model)
        return;
    m_model->setAllowUpdate(on);
    // The row current when editing starts is the one edited.
    int row = -1;
    if (on && m_model->rowCount() > 0)
        row = currentIndex().isValid() ? currentIndex().row() : 0;
    m_model->setEditRow(row);
    if (on && row >= 0 && !currentIndex().isValid())
        setCurrentIndex(m_model->index(row, 0));
    updateEditTriggers();
}

void DataGrid::updateEditTriggers()
{
    // Cells open for typing only while adding or updating is allowed, and
    // only when the clerk asks (double click, F2, a key): an editor that
    // opened by itself when the current cell moved would outlive the mode.
    if (!(allowAddNew() || allowUpdate())) {
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        closeEditors(false);
        return;
    }
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked
                    | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
}

bool DataGrid::allowAddNew() const
{
    return m_model && m_model->allowAddNew();
}

bool DataGrid::allowUpdate() const
{
    return m_model && m_model->allowUpdate();
}

void DataGrid::setBackColor(const QColor &colour)
{
    m_backColor = colour;
    QPalette p = palette();
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::AlternateBase, colour);
    setPalette(p);
}

void DataGrid::closeEditors(bool keepText)
{
    // The delegate's editors are the viewport's own children; one may be
    // open without the focus (the focus is on the button just clicked).
    const auto editors = viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *editor : editors) {
        if (editor->isWindow())
            continue;
        if (keepText)
            commitData(editor);
        closeEditor(editor, keepText ? QAbstractItemDelegate::NoHint : QAbstractItemDelegate::RevertModelCache);
    }
}

int DataGrid::openEditors() const
{
    int count = 0;
    for (QWidget *w : viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        count += !w->isWindow() && w->isVisible() ? 1 : 0;
    return count;
}

bool DataGrid::writeRow(int row, QString *description)
{
    if (!m_model)
        return false;
    if (!m_model->isRowDirty(row))
        return true;
    const Status s = m_model->writeRow(row);
    if (!s) {
        Q_EMIT Error(m_model->dataErrorNumber(s), s.error());
        if (description)
            *description = s.error();
        return false;
    }
    Q_EMIT AfterUpdate();
    return true;
}

bool DataGrid::writeCurrentRow(QString *description)
{
    // What is typed in a cell belongs to the row before it is written.
    closeEditors(true);
    if (!m_model)
        return false;
    const int row = m_model->pendingNewRow() >= 0 ? m_model->pendingNewRow() : m_model->editRow();
    if (row < 0)
        return true; // nothing was opened for changes
    return writeRow(row, description);
}

void DataGrid::cancelUpdate()
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    closeEditors(false);
    if (m_model)
        m_model->revertAll();
}

bool DataGrid::deleteCurrentRow()
{
    if (!m_model || !currentIndex().isValid())
        return false;
    const Status s = m_model->deleteRow(currentIndex().row());
    if (!s) {
        Q_EMIT Error(m_model->dataErrorNumber(s), s.error());
        return false;
    }
    return true;
}

int DataGrid::rowCount() const
{
    return m_model ? m_model->rowCount() : 0;
}

} // namespace dc::ui
