#pragma once

#include <QMetaType>
#include <QString>

namespace dc {

// Where a transfer stands, as the sessions report it: a phase, the item's
// description where the phase has one, and the percent done (-1 when the
// phase does not move the bar). The windows turn it into their own words.
struct TransferProgress {
    enum Phase {
        // both directions
        Waiting,
        // sending
        Connecting,
        Introducing,
        Connected,
        SendingStarts,
        Sending,
        AwaitingAnswer,
        Sent,
        SendFailed,
        SourceMissing,
        // receiving
        ConnectionRequested,
        ReceivingPrepared,
        ReceivingStarts,
        Receiving,
        Checking,
        ReceivedIntact,
        ReceivedIncomplete,
        ReceivingCutOff,
    };
    Phase phase = Waiting;
    QString item;
    int percent = -1;
    // While an item streams: its rate and the seconds it still needs (-1:
    // unknown, or not a streamed item).
    qint64 bytesPerSecond = -1;
    qint64 secondsLeft = -1;

    bool operator==(const TransferProgress &) const = default;
};

} // namespace dc

Q_DECLARE_METATYPE(dc::TransferProgress)
