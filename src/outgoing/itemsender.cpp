#include "outgoing/itemsender.h"

#include "db/codes.h"
#include "db/store.h"
#include "outgoing/itempreparation.h"
#include "platform/activitylog.h"
#include "transfer/sendingsession.h"

#include <QFileInfo>

namespace dc {

QString TransferOutcome::describe() const
{
    switch (kind) {
    case NothingWaiting: return QStringLiteral("nothing is waiting to be sent");
    case NotConnected: return QStringLiteral("item %1: cannot connect to %2").arg(fileId).arg(receiverId);
    case Sent: return QStringLiteral("item %1: sent to %2").arg(fileId).arg(receiverId);
    case SendFailed: return QStringLiteral("item %1: sending to %2 failed; it waits again").arg(fileId).arg(receiverId);
    case FileNotFound: return QStringLiteral("item %1: %2 (status FNF)").arg(fileId).arg(detail);
    case Error: return QStringLiteral("item %1: %2").arg(fileId).arg(detail);
    }
    return {};
}

ItemSender::ItemSender(TransferContext &ctx, SendingSession &session, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_session(session)
{
    connect(&m_session, &SendingSession::connectFinished, this, &ItemSender::onConnected);
    connect(&m_session, &SendingSession::sendFinished, this, &ItemSender::onSent);
}

void ItemSender::StartTransferFiles(const std::optional<ReadyToSendRow> &current)
{
    if (m_busy)
        return;
    m_busy = true;
    m_outcome = {};
    if (!current) {
        finish({TransferOutcome::NothingWaiting, 0, {}, {}});
        return;
    }
    m_row = *current;
    m_outcome.fileId = m_row.FileID;
    m_outcome.receiverId = m_row.ReceiverID;
    m_session.ConnectToServer(m_row.ServerIP, m_row.ServerPort, m_row.ReceiverID, m_row.HostName);
}

void ItemSender::lowerPriorityIfUrgent()
{
    if (m_row.Priority <= kUrgentPriorityLimit)
        if (auto r = m_ctx.store.LowerItemPriority(m_row.FileID); !r)
            WriteLog(QStringLiteral("StartTransferFiles: ") + r.error());
}

void ItemSender::onConnected(bool connected)
{
    if (!m_busy)
        return;
    if (!connected) {
        lowerPriorityIfUrgent();
        m_outcome.kind = TransferOutcome::NotConnected;
        finish(m_outcome);
        return;
    }
    OutgoingItem item;
    item.row = m_row;
    item.fileSize = m_row.FileSize;
    if (m_row.DataType != DataType::Command) {
        auto archive = prepareArchive(m_ctx, m_row);
        if (!archive) {
            appendLogLine(itemLogPathFor(m_ctx, m_row.FileName),
                          QStringLiteral("Error in StartTransferFiles Function:") + archive.error(), true,
                          m_ctx.clock.now());
            Q_EMIT m_session.progressChanged(QStringLiteral("اشکال در ارسال: فايل مورد نظر يافت نشد!"), 0);
            if (auto r = m_ctx.store.ChangeFileOutStatus(OutStatus::FileNotFound, m_row.FileID, m_row.CollID); !r)
                WriteLog(QStringLiteral("StartTransferFiles: ") + r.error());
            m_outcome.kind = TransferOutcome::FileNotFound;
            m_outcome.detail = archive.error().trimmed();
            finish(m_outcome);
            return;
        }
        item.dataFile = *archive;
        item.fileSize = QFileInfo(*archive).size();
    }
    m_session.SendFileToServer(item);
}

void ItemSender::onSent(bool sent)
{
    if (!m_busy)
        return;
    if (!sent)
        lowerPriorityIfUrgent();
    m_outcome.kind = sent ? TransferOutcome::Sent : TransferOutcome::SendFailed;
    finish(m_outcome);
}

void ItemSender::finish(TransferOutcome outcome)
{
    m_session.DisconnectFromServer();
    QTimer::singleShot(m_ctx.timing.finishPauseMs, this, [this, outcome] {
        Q_EMIT m_session.progressChanged(QStringLiteral("در حال انتظار..."), 0);
        m_busy = false;
        Q_EMIT finished(outcome);
    });
}

} // namespace dc
