#pragma once

#include "db/rows.h"
#include "transfer/transfercontext.h"

#include <QObject>
#include <QTimer>

#include <optional>

namespace dc {

class SendingSession;

// What one sending attempt came to.
struct TransferOutcome {
    enum Kind { NothingWaiting, NotConnected, Sent, SendFailed, FileNotFound, Error };
    Kind kind = NothingWaiting;
    qint64 fileId = 0;
    QString receiverId;
    QString detail;
    QString describe() const;
};

// Sends one waiting item: connects to its receiver, prepares its archive
// (nothing for a command), hands it to the sending session and settles the
// row when something fails. The scheduler decides which row comes next.
class ItemSender : public QObject {
    Q_OBJECT
public:
    ItemSender(TransferContext &ctx, SendingSession &session, QObject *parent = nullptr);

    bool isBusy() const { return m_busy; }
    // Starts on `current` (none: nothing waits); reports through finished().
    void StartTransferFiles(const std::optional<ReadyToSendRow> &current);

Q_SIGNALS:
    void finished(const dc::TransferOutcome &outcome);

private:
    void onConnected(bool connected);
    void onSent(bool sent);
    void finish(TransferOutcome outcome);
    void lowerPriorityIfUrgent();
    void recordRefusal(const QString &reason);

    TransferContext &m_ctx;
    SendingSession &m_session;
    ReadyToSendRow m_row;
    bool m_busy = false;
    TransferOutcome m_outcome;
};

} // namespace dc
