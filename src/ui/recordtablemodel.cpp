/*
 * Keeps a grid's rows as text cells, each row holding its values as read beside its edited ones.
 * Edits stay pending until writeRow hands them to the subclass's insertRecord or updateRecord.
 * reload replaces every row from readAll, and setAllowAddNew appends one blank new row at the end.
 * flags decides which single row takes typing. revertAll and deleteRow remove rows while keeping
 * m_newRow and m_editRow pointing at the same rows.
 */
#include "ui/recordtablemodel.h"

namespace dc::ui {

// Captions start as the field names until setCaptions replaces them.
RecordTableModel::RecordTableModel(QStringList fields, QObject *parent)
    : QAbstractTableModel(parent), m_fields(std::move(fields)), m_captions(m_fields)
{
}

void RecordTableModel::setCaptions(const QStringList &captions)
{
    // Only as many captions as both lists hold are copied. Extra ones are ignored, and columns
    // without one keep their previous caption.
    for (qsizetype i = 0; i < m_captions.size() && i < captions.size(); ++i)
        m_captions[i] = captions[i];
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, int(m_fields.size()) - 1);
}

Status RecordTableModel::reload()
{
    // The rows are read before the reset, so a failed read still empties the grid. The new row is
    // dropped as well; a later setAllowAddNew(true) appends it again.
    auto rows = readAll();
    beginResetModel();
    m_rows.clear();
    m_newRow = -1;
    m_editRow = -1;
    if (rows) {
        for (const QStringList &cells : *rows)
            m_rows.append({cells, cells, false});
    }
    endResetModel();
    return rows ? Status() : Status::failureOf(rows);
}

void RecordTableModel::setAllowAddNew(bool on)
{
    m_allowAdd = on;
    // Only one new row exists at a time: a second call adds nothing. Turning the flag off leaves
    // an existing new row in place.
    if (on && m_newRow < 0) {
        const int row = int(m_rows.size());
        beginInsertRows(QModelIndex(), row, row);
        // The new row has no original and one empty cell per field. It is not dirty until a cell
        // is typed into, so writeRow skips it until then.
        m_rows.append({QStringList(), QStringList(m_fields.size(), QString()), true});
        m_newRow = row;
        endInsertRows();
    }
}

void RecordTableModel::setAllowUpdate(bool on)
{
    m_allowUpdate = on;
}

bool RecordTableModel::isRowDirty(int row) const
{
    return row >= 0 && row < m_rows.size() && m_rows[row].dirty;
}

bool RecordTableModel::hasPendingChanges() const
{
    for (const Row &r : m_rows)
        if (r.dirty)
            return true;
    return false;
}

Status RecordTableModel::writeRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return Status::failure(QStringLiteral("there is no current row"));
    Row &r = m_rows[row];
    if (!r.dirty)
        return {};
    // The new row is inserted; any other row is updated from its original values to its cells. On
    // failure nothing changes, so the row keeps what was typed and stays pending.
    const Status s = row == m_newRow ? insertRecord(r.cells) : updateRecord(r.original, r.cells);
    if (!s)
        return s;
    // The written cells become the original that the next update and delete start from.
    r.original = r.cells;
    r.dirty = false;
    if (row == m_newRow)
        m_newRow = -1;
    return {};
}

void RecordTableModel::revertAll()
{
    // Row by row rather than a reset, so the grid keeps its current cell.
    // The new row stops being a change before it goes: removing it moves
    // the grid's current row, and that must not write it.
    if (m_newRow >= 0) {
        m_rows[m_newRow].dirty = false;
        beginRemoveRows(QModelIndex(), m_newRow, m_newRow);
        m_rows.removeAt(m_newRow);
        m_newRow = -1;
        endRemoveRows();
    }
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        Row &r = m_rows[i];
        if (!r.dirty)
            continue;
        // Each dirty stored row goes back to its values as read, and only those rows are
        // repainted.
        r.cells = r.original;
        r.dirty = false;
        Q_EMIT dataChanged(index(int(i), 0), index(int(i), int(m_fields.size()) - 1));
    }
}

Status RecordTableModel::deleteRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return Status::failure(QStringLiteral("there is no current row"));
    // The new row was never stored, so only stored rows are deleted from the data first. A refused
    // delete leaves the grid as it was.
    if (row != m_newRow) {
        if (Status s = deleteRecord(m_rows[row].original); !s)
            return s;
    }
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    // Indices past the removed row move down by one. For example, with m_newRow 5 and row 2
    // removed, m_newRow becomes 4; removing the row itself clears it to -1.
    if (row == m_newRow)
        m_newRow = -1;
    else if (m_newRow > row)
        --m_newRow;
    if (row == m_editRow)
        m_editRow = -1;
    else if (m_editRow > row)
        --m_editRow;
    endRemoveRows();
    return {};
}

int RecordTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RecordTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant RecordTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_fields.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return m_rows[index.row()].cells[index.column()];
    return {};
}

bool RecordTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only cells that flags marks editable take text. Writing the same text again reports success
    // without marking the row dirty.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    Row &r = m_rows[index.row()];
    const QString text = value.toString();
    if (r.cells[index.column()] == text)
        return true;
    r.cells[index.column()] = text;
    r.dirty = true;
    Q_EMIT dataChanged(index, index, {role});
    return true;
}

Qt::ItemFlags RecordTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const int row = index.row();
    // The new row takes typing when either adding or updating is allowed. A stored row takes it
    // only when updating is allowed, no new row is pending, the row is the edit row and its cell
    // is not locked. A read-only column overrides both.
    const bool editable = row == m_newRow
        ? (m_allowAdd || m_allowUpdate)
        : m_allowUpdate && m_newRow < 0 && row == m_editRow && !isCellLocked(m_rows[row].original, index.column());
    if (editable && !isColumnReadOnly(index.column()))
        f |= Qt::ItemIsEditable;
    return f;
}

// By default every column takes typing and no cell is locked; subclasses narrow this.
bool RecordTableModel::isColumnReadOnly(int) const
{
    return false;
}

bool RecordTableModel::isCellLocked(const QStringList &, int) const
{
    return false;
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display captions come from the model; everything else is left to the base
    // class.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_captions.size())
        return m_captions[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

} // namespace dc::ui
