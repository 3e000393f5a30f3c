#pragma once

#include "outgoing/itemsender.h"
#include "platform/clocksetter.h"
#include "transfer/sendingsession.h"
#include "transfer/transfercontext.h"

#include <memory>

namespace dc {

struct StartupContext;

// The sending half of a host, built from a started context: what the
// daemon and `datacourier send-next` share.
class TransferServices {
public:
    explicit TransferServices(StartupContext &ctx);
    ~TransferServices();

    TransferContext &context() { return m_context; }
    SendingSession &session() { return m_session; }
    ItemSender &sender() { return m_sender; }

    // The first waiting item for `receiverId` ("%" or empty: any receiver).
    Result<std::optional<ReadyToSendRow>> currentWaitingItem(const QString &receiverId);

    // When no sending of this home is under way: items whose sending was
    // cut off (a stop, a crash, a killed send-next) wait again, and the
    // archives such attempts left in temp/ go.
    void recoverInterruptedSends();

private:
    std::unique_ptr<ClockSetter> m_clockSetter;
    TransferContext m_context;
    SendingSession m_session;
    ItemSender m_sender;
};

// The folders received items may be placed in: the home, the update path
// and the configured extra roots.
AllowedRoots allowedRootsFor(const StartupContext &ctx);

} // namespace dc
