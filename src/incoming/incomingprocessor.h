#pragma once

#include "incoming/commandhandler.h"
#include "transfer/incominghandlers.h"

#include <QObject>

namespace dc {

// The host's incoming side as the receiving session sees it: placing
// received archives and running received commands.
class IncomingProcessor : public QObject, public IncomingHandlers {
    Q_OBJECT
public:
    explicit IncomingProcessor(TransferContext &ctx, QObject *parent = nullptr);

    Status MoveRecievedFile(const Placement &placement) override;
    CommandOutcome RunCommand(const QString &body, const QString &senderId) override;
    void receivedItemReady() override;

    LedgerCommands &ledger() { return m_ledger; }

Q_SIGNALS:
    // An intact item waits for the accounting program.
    void itemReadyToUse();

private:
    TransferContext &m_ctx;
    LedgerCommands m_ledger;
};

} // namespace dc
