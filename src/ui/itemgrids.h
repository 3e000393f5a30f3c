#pragma once

#include "db/rows.h"

#include <QDateTime>
#include <QList>
#include <QString>

class QStandardItemModel;
class QTableView;

namespace dc::ui {

// One column of a queue grid: the data field and the caption shown (the
// field's own name when it has no caption).
struct GridColumn {
    QString field;
    QString caption;
};

// The columns of the two queue grids, in the order of their views.
const QList<GridColumn> &waitingGridColumns();
const QList<GridColumn> &receivedGridColumns();

// The clerk's columns first (`first`, in that order), the rest after them;
// the `technical` ones hidden until the clerk shows them from the header's
// menu, a choice kept per grid (by its object name) for the next start.
void arrangeColumns(QTableView &view, const QList<GridColumn> &columns, const QStringList &first,
                    const QStringList &technical);
// The clerk's order of each queue grid and its technical columns.
const QStringList &waitingFirstFields();
const QStringList &waitingTechnicalFields();
const QStringList &receivedFirstFields();

// "###,###,###,###": groups of three with commas, and nothing at all for 0.
QString formatFileSize(qint64 size);
// "HH:mm YYYY/MM/DD"; empty for no date.
QString formatGridTime(const QDateTime &when);

// FormatGrids: captions and the font size of both grids.
void formatGrid(QTableView &view, QStandardItemModel &model, const QList<GridColumn> &columns);

// Fill a grid's model with rows (or add them after its rows); the FileID of
// each row is kept as the user data of its first cell.
void fillWaitingModel(QStandardItemModel &model, const QList<ReadyToSendRow> &rows, bool append = false);
void fillReceivedModel(QStandardItemModel &model, const QList<ReadyToUseRow> &rows, bool append = false);

} // namespace dc::ui
