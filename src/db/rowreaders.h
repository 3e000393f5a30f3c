#pragma once

#include "db/rows.h"

#include <QSqlQuery>

namespace dc::rowreaders {

// Column lists and readers kept side by side so the order cannot drift.
QString fileOutColumns(const QString &desc);
FileOutRow fileOut(const QSqlQuery &q);
QString fileInColumns(const QString &desc);
FileInRow fileIn(const QSqlQuery &q);
QString readyToSendColumns(const QString &desc);
ReadyToSendRow readyToSend(const QSqlQuery &q);
HostRow host(const QSqlQuery &q);
LockRow lock(const QSqlQuery &q);

QString text(const QVariant &v);
qint64 int64(const QVariant &v);
int int32(const QVariant &v);

} // namespace dc::rowreaders
