#pragma once

#include "outgoing/itemsender.h"
#include "platform/clocksetter.h"
#include "transfer/sendingsession.h"
#include "transfer/transfercontext.h"

#include <memory>
#include <vector>

namespace dc {

struct StartupContext;

// The sending half of a host, built from a started context: what the
// daemon and `datacourier send-next` share. It holds `senders` independent
// senders, each with its own session; the first is the one of `send-next`
// and of a send started by hand.
class TransferServices {
public:
    explicit TransferServices(StartupContext &ctx, int senders = 1);
    ~TransferServices();

    TransferContext &context() { return m_context; }
    int senderCount() const { return int(m_slots.size()); }
    SendingSession &session(int slot = 0) { return *m_slots.at(slot).session; }
    ItemSender &sender(int slot = 0) { return *m_slots.at(slot).sender; }
    bool anySenderBusy() const;

    // The first waiting item for `receiverId` ("%" or empty: any receiver).
    Result<std::optional<ReadyToSendRow>> currentWaitingItem(const QString &receiverId,
                                                             const ReceiverChoice &choice = {});

    // When no sending of this home is under way: items whose sending was
    // cut off (a stop, a crash, a killed send-next) wait again, and the
    // archives such attempts left in temp/ go.
    void recoverInterruptedSends();

private:
    std::unique_ptr<ClockSetter> m_clockSetter;
    TransferContext m_context;
    struct Slot {
        std::unique_ptr<SendingSession> session;
        std::unique_ptr<ItemSender> sender;
    };
    std::vector<Slot> m_slots;
};

// The folders received items may be placed in: the home, the update path
// and the configured extra roots.
AllowedRoots allowedRootsFor(const StartupContext &ctx);

} // namespace dc
