#pragma once

#include "db/settings.h"
#include "platform/clock.h"
#include "transfer/allowedroots.h"
#include "transfer/peerlog.h"
#include "transfer/securechannel.h"

#include <QByteArray>
#include <QString>

namespace dc {

class Store;
class ClockSetter;

// How long the conversation waits. The defaults are the protocol's; the
// environment variable DATACOURIER_TIMING ("transfer=3000,watchdog=2000,…")
// shortens them for tests and experiments.
struct TransferTiming {
    int transferTimeoutMs = 30000; // each wait for the peer
    int connectTimeoutMs = 6000;   // the greeting after connecting (a fifth of the above)
    int tcpConnectMs = 3500;       // the connection itself (at most the above)
    int finalWaitMs = 150000;      // the receiver's final answer (five times the above)
    int watchdogIntervalMs = 60000;
    int closePauseMs = 3000;       // the receiver's pause after a finished file
    int finishPauseMs = 1000;      // the sender's pause after each item
    int clientIntervalMs = 0;      // the scheduler's tick; 0 = TransferInvervalInSecond
    int commandsIntervalMs = 60000;
    int applyIntervalMs = 60000;
    int quietMs = 15;              // a message that may go on is complete after this long without more
    int offerWaitMs = 2000;        // the answer to the secure protocol's offer (at most half the connect time)
    // A streamed item is put on the receiver's disk and confirmed after
    // this many bytes ("checkpointkb="): an interrupted item goes on from
    // the last confirmed point.
    qint64 checkpointBytes = 16 * 1024 * 1024;

    static TransferTiming fromEnvironment();
};

// Everything the sessions need to know about this host.
struct TransferContext {
    Store &store;
    Settings &settings;
    QString home;      // "the program's folder"
    QString tempPath;
    QByteArray codePage = "windows-1256";
    TransferTiming timing;
    AllowedRoots roots;
    const Clock &clock;
    ClockSetter *clockSetter = nullptr; // for SET_DATETIME answers; none = never set the clock
    PeerLog peerLog{};                  // lines caused by peers, summarised when repeated
    SecureIdentity identity = SecureIdentity(); // none: only the old protocol is spoken
    // Whether this host, as a sender, offers streaming to new hosts inside
    // TLS (a receiver always accepts it). DATACOURIER_STREAMING=0 turns it
    // off, to compare with the old conversation or to rule it out.
    bool streaming = true;
};

} // namespace dc
