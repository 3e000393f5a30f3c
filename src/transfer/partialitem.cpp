/*
 * Keeps a record of a partly received item in the temp folder, so a later send of the same item
 * can resume. save writes key=value lines, percent-encoding the text fields, to a side file and
 * renames it over the record. load reads a record back and rejects an incomplete or inconsistent
 * one. keptIds and find scan the temp folder for FILEID<id>.part records that match a sender's
 * item. expired and dropKeptItem let stale records and their data be cleaned up.
 */
#include "transfer/partialitem.h"

#include "transfer/admission.h"
#include "db/codes.h"
#include "db/store.h"
#include "platform/activitylog.h"
#include "transfer/itemremoval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace dc {

QString PartialItem::pathFor(const TransferContext &ctx, qint64 fileId)
{
    return temporaryFilePath(ctx, fileId) + QStringLiteral(".part");
}

Status PartialItem::save(const TransferContext &ctx)
{
    // keptAt is set before writing, so the saved record carries the time of this save; expired()
    // measures from it.
    keptAt = ctx.clock.now();
    // Written beside and renamed over the old record, without waiting for
    // the disk: after a crash the record is this one or an older one, and
    // an older offset only means that more is sent again.
    const QString path = pathFor(ctx, fileId);
    // Named so that nothing looking for FILEID* files takes it for one.
    QFile file(QDir(ctx.tempPath).filePath(QStringLiteral(".new-FILEID%1.part").arg(fileId)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Status::failure(QStringLiteral("PartialItem: cannot write %1: %2").arg(file.fileName(), file.errorString()));
    QByteArray text;
    // Percent-encoding keeps a newline or '=' inside a value from breaking the line format.
    text += "sender=" + senderId.toUtf8().toPercentEncoding() + '\n';
    text += "senderFileId=" + QByteArray::number(senderFileId) + '\n';
    text += "fileName=" + fileName.toUtf8().toPercentEncoding() + '\n';
    text += "fileSize=" + QByteArray::number(fileSize) + '\n';
    text += "sendTime=" + sendTime.toUtf8().toPercentEncoding() + '\n';
    text += "token=" + token.toUtf8().toPercentEncoding() + '\n';
    text += "offset=" + QByteArray::number(offset) + '\n';
    text += "keptAt=" + keptAt.toString(Qt::ISODate).toUtf8() + '\n';
    const bool written = file.write(text) == text.size();
    file.close();
    // std::rename replaces the old record in one step (QFile::rename will not).
    if (!written || std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return Status::failure(QStringLiteral("PartialItem: cannot write %1").arg(path));
    return {};
}

std::optional<PartialItem> PartialItem::load(const TransferContext &ctx, qint64 fileId)
{
    QFile file(pathFor(ctx, fileId));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    PartialItem p;
    p.fileId = fileId;
    int fields = 0;
    // Lines without '=' and lines with unknown keys are skipped. A bad number or time makes the
    // whole record unreadable.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(eq + 1)));
        bool ok = true;
        if (key == "sender")
            p.senderId = text;
        else if (key == "senderFileId")
            p.senderFileId = text.toLongLong(&ok);
        else if (key == "fileName")
            p.fileName = text;
        else if (key == "fileSize")
            p.fileSize = text.toLongLong(&ok);
        else if (key == "sendTime")
            p.sendTime = text;
        else if (key == "token")
            p.token = text;
        else if (key == "offset")
            p.offset = text.toLongLong(&ok);
        else if (key == "keptAt")
            ok = (p.keptAt = QDateTime::fromString(text, Qt::ISODate)).isValid();
        else
            continue;
        if (!ok)
            return std::nullopt;
        ++fields;
    }
    // Needs eight recognised fields and an offset from 0 up to fileSize.
    if (fields != 8 || p.offset < 0 || p.offset > p.fileSize)
        return std::nullopt;
    return p;
}

QList<qint64> PartialItem::keptIds(const TransferContext &ctx)
{
    QList<qint64> ids;
    for (const QString &name : QDir(ctx.tempPath).entryList({QStringLiteral("FILEID*.part")}, QDir::Files)) {
        bool ok = false;
        // "FILEID" is six characters and ".part" five, so "FILEID42.part" yields mid(6, 2), which
        // is "42". The ".new-FILEID..." side files do not match the pattern.
        const qint64 id = name.mid(6, name.size() - 6 - 5).toLongLong(&ok);
        if (ok)
            ids << id;
    }
    return ids;
}

std::optional<PartialItem> PartialItem::find(const TransferContext &ctx, const QString &senderId, qint64 senderFileId,
                                             const QString &fileName, qint64 fileSize, const QString &sendTime)
{
    // Returns the first matching record; records that fail to load are skipped.
    for (qint64 id : keptIds(ctx)) {
        const auto p = load(ctx, id);
        if (p && p->senderId == senderId && p->senderFileId == senderFileId && p->fileName == fileName
            && p->fileSize == fileSize && p->sendTime == sendTime)
            return p;
    }
    return std::nullopt;
}

void PartialItem::remove(const TransferContext &ctx, qint64 fileId)
{
    QFile::remove(pathFor(ctx, fileId));
}

void dropKeptItem(TransferContext &ctx, qint64 fileId)
{
    PartialItem::remove(ctx, fileId);
    removeTemporaryData(ctx, fileId);
    auto row = ctx.store.FileIn(fileId);
    if (!row) {
        WriteLog(QStringLiteral("dropKeptItem: ") + row.error(), true);
        return;
    }
    if (!row->has_value())
        return;
    const QString status = (*row)->Status;
    // A row that is received, ready to remove or applied is left alone. Only the row of an
    // unfinished item goes through DeleteFileIn.
    if (status == InStatus::ReceivedSuccessfully || status == InStatus::ReadyToRemove || status == InStatus::Applied)
        return;
    DeleteFileIn(ctx, fileId);
}

bool PartialItem::expired(const TransferContext &ctx, qint64 fileId)
{
    const auto p = load(ctx, fileId);
    // A record that is missing or cannot be read counts as expired, as does one kept more than
    // kKeepSeconds.
    return !p || p->keptAt.secsTo(ctx.clock.now()) > kKeepSeconds;
}

} // namespace dc
