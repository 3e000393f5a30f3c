/*
 * Adapts MoveRecievedFile and RunCommand to the IncomingHandlers interface by passing the shared
 * TransferContext and the ledger strings, which are built once from the settings here.
 */
#include "incoming/incomingprocessor.h"

#include "incoming/placement.h"

namespace dc {

IncomingProcessor::IncomingProcessor(TransferContext &ctx, QObject *parent)
    : QObject(parent), m_ctx(ctx), m_ledger(LedgerCommands::fromSettings(ctx.settings))
{
}

Status IncomingProcessor::MoveRecievedFile(const Placement &placement)
{
    return dc::MoveRecievedFile(m_ctx, placement);
}

IncomingHandlers::CommandOutcome IncomingProcessor::RunCommand(const QString &body, const QString &senderId)
{
    return dc::RunCommand(m_ctx, m_ledger, body, senderId);
}

void IncomingProcessor::receivedItemReady()
{
    Q_EMIT itemReadyToUse();
}

} // namespace dc
