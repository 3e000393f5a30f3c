/*
 * Builds the item grids: the column lists for the waiting and received tables, the filling of
 * models from query rows, and the arrangement of views. formatGrid gives a model its columns from
 * a GridColumn list and attaches it to the view. The fill functions must produce cells in that
 * same list order, storing each row's FileID as UserRole data on its first cell. arrangeColumns
 * then reorders only the view and hides technical columns. It remembers, per view in QSettings,
 * which of them the user chose to show.
 */
#include "ui/itemgrids.h"

#include "ui/bidi.h"
#include "ui/texts.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>
#include <QLocale>
#include <QStandardItemModel>
#include <QTableView>

namespace dc::ui {

namespace {

// A column whose caption is its own field name.
GridColumn plain(const char *field)
{
    return {QLatin1String(field), QLatin1String(field)};
}

// Every cell is read-only. Text defaults to the leading edge, which is the right side in a
// right-to-left layout.
QStandardItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    item->setTextAlignment(alignment);
    return item;
}

// Paths, codes and addresses read left to right whatever the layout.
QStandardItem *ltrCell(const QString &text)
{
    return cell(leftToRight(text));
}

QStandardItem *number(qint64 n)
{
    return cell(QString::number(n), Qt::AlignTrailing | Qt::AlignVCenter);
}

// rows and ids run in parallel: ids[i] goes onto row i's first cell under Qt::UserRole. With
// append false the model is emptied first.
void setRows(QStandardItemModel &model, const QList<QList<QStandardItem *>> &rows, const QList<qint64> &ids,
             bool append)
{
    if (!append)
        model.removeRows(0, model.rowCount());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        rows[i].first()->setData(ids[i], Qt::UserRole);
        model.appendRow(rows[i]);
    }
}

} // namespace

// The order must match the cells of fillWaitingModel: sixteen columns, FileID first.
const QList<GridColumn> &waitingGridColumns()
{
    static const QList<GridColumn> columns = {
        {QStringLiteral("FileID"), text::kColCode},
        plain("CollID"),
        plain("CollCount"),
        plain("DataType"),
        plain("Actions"),
        {QStringLiteral("FileName"), text::kColFileName},
        {QStringLiteral("FileSize"), text::kColFileSize},
        {QStringLiteral("SendTime"), text::kColSendTime},
        plain("LocalPath"),
        plain("ReceiverID"),
        {QStringLiteral("HostName"), text::kColReceiver},
        plain("ServerIP"),
        plain("ServerPort"),
        plain("RemotePath"),
        {QStringLiteral("Desc"), text::kColDesc},
        {QStringLiteral("Priority"), text::kColPriority},
    };
    return columns;
}

// The order must match the seven cells of fillReceivedModel.
const QList<GridColumn> &receivedGridColumns()
{
    static const QList<GridColumn> columns = {
        {QStringLiteral("FileID"), text::kColCode},
        {QStringLiteral("Desc"), text::kColDesc},
        {QStringLiteral("HostName"), text::kColSender},
        {QStringLiteral("SendTime"), text::kColSendTime},
        {QStringLiteral("ReceiptTime"), text::kColReceiptTime},
        {QStringLiteral("FileName"), text::kColFileName},
        {QStringLiteral("FileSize"), text::kColFileSize},
    };
    return columns;
}

// These fields are moved to the front of the waiting view, in this visual order.
const QStringList &waitingFirstFields()
{
    static const QStringList fields = {QStringLiteral("HostName"), QStringLiteral("Desc"), QStringLiteral("FileName"),
                                       QStringLiteral("FileSize"), QStringLiteral("SendTime"), QStringLiteral("Priority"),
                                       QStringLiteral("FileID")};
    return fields;
}

// These stay hidden unless the user has shown them through the header menu.
const QStringList &waitingTechnicalFields()
{
    static const QStringList fields = {QStringLiteral("CollID"),    QStringLiteral("CollCount"),
                                       QStringLiteral("DataType"),  QStringLiteral("Actions"),
                                       QStringLiteral("LocalPath"), QStringLiteral("ReceiverID"),
                                       QStringLiteral("ServerIP"),  QStringLiteral("ServerPort"),
                                       QStringLiteral("RemotePath")};
    return fields;
}

const QStringList &receivedFirstFields()
{
    static const QStringList fields = {QStringLiteral("HostName"), QStringLiteral("Desc"), QStringLiteral("FileName"),
                                       QStringLiteral("FileSize"), QStringLiteral("SendTime"),
                                       QStringLiteral("ReceiptTime"), QStringLiteral("FileID")};
    return fields;
}

namespace {

QString shownSettingKey(const QTableView &view)
{
    // Keyed by the view's object name, so views that share a name share the choice.
    return QStringLiteral("grids/%1/technicalShown").arg(view.objectName());
}

} // namespace

void arrangeColumns(QTableView &view, const QList<GridColumn> &columns, const QStringList &first,
                    const QStringList &technical)
{
    QHeaderView *header = view.horizontalHeader();
    // Field name to model column; -1 when the list has no such field.
    auto logical = [&](const QString &field) {
        for (qsizetype i = 0; i < columns.size(); ++i)
            if (columns[i].field == field)
                return int(i);
        return -1;
    };
    // The model keeps its columns (FileID first, as the rows' data); only
    // the view's order changes.
    int place = 0;
    for (const QString &field : first) {
        const int column = logical(field);
        // Moving each found field to the next free place gives the first list's order, so HostName
        // lands at 0 and Desc at 1. A field absent from columns takes no place.
        if (column >= 0)
            header->moveSection(header->visualIndex(column), place++);
    }
    // With no stored value the list is empty, so every technical column starts hidden.
    const QStringList shown = QSettings().value(shownSettingKey(view)).toStringList();
    for (const QString &field : technical)
        if (const int column = logical(field); column >= 0)
            view.setColumnHidden(column, !shown.contains(field));
    // The menu is attached only once. A header already set to a custom context menu is left alone,
    // so a second call only reapplies the order and the visibility.
    if (technical.isEmpty() || header->contextMenuPolicy() == Qt::CustomContextMenu)
        return;
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(header, &QWidget::customContextMenuRequested, &view, [&view, columns, technical, logical](const QPoint &pos) {
        QMenu menu(&view);
        for (const QString &field : technical) {
            const int column = logical(field);
            if (column < 0)
                continue;
            QAction *action = menu.addAction(columns[column].caption);
            action->setCheckable(true);
            action->setChecked(!view.isColumnHidden(column));
            // Each toggle rewrites the stored list: the field is removed, then added back when
            // shown, so it appears at most once.
            QObject::connect(action, &QAction::toggled, &view, [&view, column, field](bool on) {
                view.setColumnHidden(column, !on);
                QSettings settings;
                QStringList kept = settings.value(shownSettingKey(view)).toStringList();
                kept.removeAll(field);
                if (on)
                    kept << field;
                settings.setValue(shownSettingKey(view), kept);
            });
        }
        menu.exec(view.horizontalHeader()->viewport()->mapToGlobal(pos));
    });
}

QString formatFileSize(qint64 size)
{
    // A size of zero shows as a blank cell, not as 0.
    if (size == 0)
        return {};
    QLocale c = QLocale::c();
    // Default options turn group separators on, so 1234567 becomes 1,234,567 whatever the user's
    // locale.
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    return c.toString(size); // the C locale groups with ","
}

QString formatGridTime(const QDateTime &when)
{
    // Time before date; an invalid time gives an empty cell.
    return when.isValid() ? when.toString(QStringLiteral("HH:mm yyyy/MM/dd")) : QString();
}

void formatGrid(QTableView &view, QStandardItemModel &model, const QList<GridColumn> &columns)
{
    model.setColumnCount(columns.size());
    for (qsizetype i = 0; i < columns.size(); ++i)
        model.setHeaderData(int(i), Qt::Horizontal, columns[i].caption);
    view.setModel(&model);
    QFont font = view.font();
    font.setPointSize(10);
    view.setFont(font);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Row height is the line height of the font plus 6 pixels, measured after the font has been
    // set to 10 points.
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.horizontalHeader()->setStretchLastSection(true);
}

void fillWaitingModel(QStandardItemModel &model, const QList<ReadyToSendRow> &rows, bool append)
{
    QList<QList<QStandardItem *>> cells;
    QList<qint64> ids;
    for (const ReadyToSendRow &r : rows) {
        cells.append({number(r.FileID), number(r.CollID), number(r.CollCount), cell(r.DataType), cell(r.Actions),
                      ltrCell(r.FileName), cell(formatFileSize(r.FileSize), Qt::AlignTrailing | Qt::AlignVCenter),
                      cell(formatGridTime(r.SendTime)), ltrCell(r.LocalPath), ltrCell(r.ReceiverID), cell(r.HostName),
                      ltrCell(r.ServerIP), number(r.ServerPort), ltrCell(r.RemotePath), cell(r.Desc),
                      number(r.Priority)});
        // FileID also goes to ids so setRows can store it on the row.
        ids << r.FileID;
    }
    setRows(model, cells, ids, append);
}

void fillReceivedModel(QStandardItemModel &model, const QList<ReadyToUseRow> &rows, bool append)
{
    QList<QList<QStandardItem *>> cells;
    QList<qint64> ids;
    for (const ReadyToUseRow &r : rows) {
        cells.append({number(r.FileID), cell(r.Desc), cell(r.HostName), cell(formatGridTime(r.SendTime)),
                      cell(formatGridTime(r.ReceiptTime)), ltrCell(r.FileName),
                      cell(formatFileSize(r.FileSize), Qt::AlignTrailing | Qt::AlignVCenter)});
        // FileID also goes to ids so setRows can store it on the row.
        ids << r.FileID;
    }
    setRows(model, cells, ids, append);
}

} // namespace dc::ui
