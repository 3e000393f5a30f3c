#include "ui/itemgrids.h"

#include "ui/texts.h"

#include <QHeaderView>
#include <QLocale>
#include <QStandardItemModel>
#include <QTableView>

namespace dc::ui {

namespace {

GridColumn plain(const char *field)
{
    return {QLatin1String(field), QLatin1String(field)};
}

QStandardItem *cell(const QString &text, Qt::Alignment alignment = Qt::AlignLeading | Qt::AlignVCenter)
{
    auto *item = new QStandardItem(text);
    item->setEditable(false);
    item->setTextAlignment(alignment);
    return item;
}

QStandardItem *number(qint64 n)
{
    return cell(QString::number(n), Qt::AlignTrailing | Qt::AlignVCenter);
}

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

QString formatFileSize(qint64 size)
{
    if (size == 0)
        return {};
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::DefaultNumberOptions);
    return c.toString(size); // the C locale groups with ","
}

QString formatGridTime(const QDateTime &when)
{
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
    view.verticalHeader()->setDefaultSectionSize(view.fontMetrics().height() + 6);
    view.horizontalHeader()->setStretchLastSection(true);
}

void fillWaitingModel(QStandardItemModel &model, const QList<ReadyToSendRow> &rows, bool append)
{
    QList<QList<QStandardItem *>> cells;
    QList<qint64> ids;
    for (const ReadyToSendRow &r : rows) {
        cells.append({number(r.FileID), number(r.CollID), number(r.CollCount), cell(r.DataType), cell(r.Actions),
                      cell(r.FileName), cell(formatFileSize(r.FileSize), Qt::AlignTrailing | Qt::AlignVCenter),
                      cell(formatGridTime(r.SendTime)), cell(r.LocalPath), cell(r.ReceiverID), cell(r.HostName),
                      cell(r.ServerIP), number(r.ServerPort), cell(r.RemotePath), cell(r.Desc), number(r.Priority)});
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
                      cell(formatGridTime(r.ReceiptTime)), cell(r.FileName),
                      cell(formatFileSize(r.FileSize), Qt::AlignTrailing | Qt::AlignVCenter)});
        ids << r.FileID;
    }
    setRows(model, cells, ids, append);
}

} // namespace dc::ui
