#include "ui/datagrid.h"

#include "ui/recordtablemodel.h"

#include <QApplication>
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
    updateEditTriggers();
}

void DataGrid::updateEditTriggers()
{
    // Cells open for typing only while adding or updating is allowed.
    setEditTriggers(allowAddNew() || allowUpdate() ? QAbstractItemView::AllEditTriggers
                                                   : QAbstractItemView::NoEditTriggers);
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

void DataGrid::commitOpenEditor()
{
    // What is typed in a cell belongs to the row before it is written.
    QWidget *focus = QApplication::focusWidget();
    if (state() == QAbstractItemView::EditingState && focus && isAncestorOf(focus)) {
        commitData(focus);
        closeEditor(focus, QAbstractItemDelegate::NoHint);
    }
}

bool DataGrid::writeRow(int row, QString *description)
{
    if (!m_model)
        return false;
    if (!m_model->isRowDirty(row))
        return true;
    m_quiet = true;
    const Status s = m_model->writeRow(row);
    m_quiet = false;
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
    commitOpenEditor();
    if (!m_model)
        return false;
    const int row = currentIndex().isValid() ? currentIndex().row() : m_model->pendingNewRow();
    return writeRow(row, description);
}

void DataGrid::cancelUpdate()
{
    if (state() == QAbstractItemView::EditingState) {
        if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
            closeEditor(focus, QAbstractItemDelegate::RevertModelCache);
    }
    if (m_model) {
        m_quiet = true;
        m_model->revertAll();
        m_quiet = false;
    }
}

bool DataGrid::deleteCurrentRow()
{
    if (!m_model || !currentIndex().isValid())
        return false;
    m_quiet = true;
    const Status s = m_model->deleteRow(currentIndex().row());
    m_quiet = false;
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

void DataGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    if (m_quiet || !m_model || !previous.isValid() || current.row() == previous.row())
        return;
    if (m_model->isRowDirty(previous.row()) && !writeRow(previous.row(), nullptr)) {
        // The refused row stays current so it can be corrected.
        QMetaObject::invokeMethod(this, [this, row = previous.row(), column = previous.column()] {
            if (m_model && row < m_model->rowCount())
                setCurrentIndex(m_model->index(row, column));
        }, Qt::QueuedConnection);
    }
}

} // namespace dc::ui
