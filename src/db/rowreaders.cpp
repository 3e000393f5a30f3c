/*
 * Turns query rows into the row structs. Each *Columns function builds a select list, and its
 * reader takes the values by position from a query placed on such a row, so a column added or
 * moved in one must be matched in the other. The desc argument is the backend's name for the
 * description column, set where the reader reads Desc. NULL text reads as empty and a NULL number
 * as 0.
 */
#include "db/rowreaders.h"

#include "db/store.h"

namespace dc::rowreaders {

QString text(const QVariant &v)
{
    return v.isNull() ? QString() : v.toString();
}

qint64 int64(const QVariant &v)
{
    // toLongLong would also give 0 for a value it cannot convert, so 0 does not tell NULL apart
    // from bad data.
    return v.isNull() ? 0 : v.toLongLong();
}

int int32(const QVariant &v)
{
    return v.isNull() ? 0 : v.toInt();
}

QString fileOutColumns(const QString &desc)
{
    // Desc is the 15th column (index 14), between RemotePath and Priority, as fileOut reads it.
    return QStringLiteral("FileID, CollID, CollCount, DataType, Status, Actions, FileName, FileSize, "
                          "SendTime, LocalPath, ReceiverID, ReceiverFileID, SentTime, RemotePath, %1, "
                          "Priority")
        .arg(desc);
}

FileOutRow fileOut(const QSqlQuery &q)
{
    FileOutRow r;
    r.FileID = int64(q.value(0));
    r.CollID = int32(q.value(1));
    r.CollCount = int32(q.value(2));
    r.DataType = text(q.value(3));
    r.Status = text(q.value(4));
    r.Actions = text(q.value(5));
    r.FileName = text(q.value(6));
    r.FileSize = int64(q.value(7));
    r.SendTime = sqlToDateTime(q.value(8));
    r.LocalPath = text(q.value(9));
    r.ReceiverID = text(q.value(10));
    r.ReceiverFileID = int64(q.value(11));
    r.SentTime = sqlToDateTime(q.value(12));
    r.RemotePath = text(q.value(13));
    r.Desc = text(q.value(14));
    r.Priority = int32(q.value(15));
    return r;
}

QString fileInColumns(const QString &desc)
{
    // There is no Priority here; desc is last, at index 15.
    return QStringLiteral("FileID, CollID, CollCount, DataType, Status, Actions, ActionsResult, FileName, "
                          "FileSize, ReceiptTime, LocalPath, SenderID, SenderFileID, SendTime, RemotePath, %1")
        .arg(desc);
}

FileInRow fileIn(const QSqlQuery &q)
{
    FileInRow r;
    r.FileID = int64(q.value(0));
    r.CollID = int32(q.value(1));
    r.CollCount = int32(q.value(2));
    r.DataType = text(q.value(3));
    r.Status = text(q.value(4));
    r.Actions = text(q.value(5));
    r.ActionsResult = text(q.value(6));
    r.FileName = text(q.value(7));
    r.FileSize = int64(q.value(8));
    r.ReceiptTime = sqlToDateTime(q.value(9));
    r.LocalPath = text(q.value(10));
    r.SenderID = text(q.value(11));
    r.SenderFileID = int64(q.value(12));
    r.SendTime = sqlToDateTime(q.value(13));
    r.RemotePath = text(q.value(14));
    r.Desc = text(q.value(15));
    return r;
}

QString readyToSendColumns(const QString &desc)
{
    // HostName, ServerIP and ServerPort come from the FilesReadyToSend view's join with Host, so
    // this list fits that view, not FileOut.
    return QStringLiteral("FileID, CollID, CollCount, DataType, Actions, FileName, FileSize, SendTime, "
                          "LocalPath, ReceiverID, HostName, ServerIP, ServerPort, RemotePath, %1, Priority")
        .arg(desc);
}

ReadyToSendRow readyToSend(const QSqlQuery &q)
{
    ReadyToSendRow r;
    r.FileID = int64(q.value(0));
    r.CollID = int32(q.value(1));
    r.CollCount = int32(q.value(2));
    r.DataType = text(q.value(3));
    r.Actions = text(q.value(4));
    r.FileName = text(q.value(5));
    r.FileSize = int64(q.value(6));
    r.SendTime = sqlToDateTime(q.value(7));
    r.LocalPath = text(q.value(8));
    r.ReceiverID = text(q.value(9));
    r.HostName = text(q.value(10));
    r.ServerIP = text(q.value(11));
    r.ServerPort = int32(q.value(12));
    r.RemotePath = text(q.value(13));
    r.Desc = text(q.value(14));
    r.Priority = int32(q.value(15));
    // The unparsed SendTime is kept so a WaitingKey resumes the waiting list by the same value the
    // database compares.
    r.SendTimeStored = q.value(7);
    return r;
}

// The caller's select must give HostID, HostName, HostIP and HostPort in this order.
HostRow host(const QSqlQuery &q)
{
    return HostRow{text(q.value(0)), text(q.value(1)), text(q.value(2)), int32(q.value(3))};
}

// The caller's select must list Lock's columns in table order, from ProcessID to EndTime.
LockRow lock(const QSqlQuery &q)
{
    LockRow r;
    r.ProcessID = int64(q.value(0));
    r.PortNo = int32(q.value(1));
    r.StartTime = sqlToDateTime(q.value(2));
    r.HostName = text(q.value(3));
    r.HostIP = text(q.value(4));
    r.LastActiveTime = sqlToDateTime(q.value(5));
    r.EndTime = sqlToDateTime(q.value(6));
    return r;
}

} // namespace dc::rowreaders
