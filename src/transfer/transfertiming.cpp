/*
 * Reads DATACOURIER_TIMING as comma-separated key=value pairs laid over the protocol defaults,
 * then derives the connect, final and offer waits from the transfer wait unless each was given
 * itself.
 */
#include "transfer/transfercontext.h"

#include <QStringList>

#include <algorithm>

namespace dc {

TransferTiming TransferTiming::fromEnvironment()
{
    TransferTiming t;
    // These flags record which waits were given explicitly; an explicit offer wait is kept even
    // when it exceeds half the connect wait.
    bool connectGiven = false, finalGiven = false, offerGiven = false;
    // Empty pieces between commas are dropped, a key matching none below is ignored, and when a
    // key repeats the last value wins.
    const QStringList pairs = qEnvironmentVariable("DATACOURIER_TIMING").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const QString key = pair.section(QLatin1Char('='), 0, 0).trimmed();
        bool ok = false;
        // Everything after the first '=' is the value, so a pair without '=' has an empty value,
        // fails toInt and is skipped like a negative one.
        const int value = pair.section(QLatin1Char('='), 1).trimmed().toInt(&ok);
        if (!ok || value < 0)
            continue;
        if (key == QLatin1String("transfer"))
            t.transferTimeoutMs = value;
        else if (key == QLatin1String("tcpconnect"))
            t.tcpConnectMs = value;
        else if (key == QLatin1String("connect"))
            t.connectTimeoutMs = value, connectGiven = true;
        else if (key == QLatin1String("final"))
            t.finalWaitMs = value, finalGiven = true;
        else if (key == QLatin1String("watchdog"))
            t.watchdogIntervalMs = value;
        else if (key == QLatin1String("closepause"))
            t.closePauseMs = value;
        else if (key == QLatin1String("finishpause"))
            t.finishPauseMs = value;
        else if (key == QLatin1String("client"))
            t.clientIntervalMs = value;
        else if (key == QLatin1String("commands"))
            t.commandsIntervalMs = value;
        else if (key == QLatin1String("apply"))
            t.applyIntervalMs = value;
        else if (key == QLatin1String("quiet"))
            t.quietMs = value;
        else if (key == QLatin1String("offer"))
            t.offerWaitMs = value, offerGiven = true;
        else if (key == QLatin1String("checkpointkb") && value > 0)
            t.checkpointBytes = qint64(value) * 1024;
    }
    // For example transfer=3000 alone gives connect 600, final 15000 and offer min(2000, 300) =
    // 300.
    if (!connectGiven)
        t.connectTimeoutMs = t.transferTimeoutMs / 5;
    if (!finalGiven)
        t.finalWaitMs = t.transferTimeoutMs * 5;
    // The introduction must still fit into the wait for the greeting.
    if (!offerGiven)
        t.offerWaitMs = std::min(t.offerWaitMs, t.connectTimeoutMs / 2);
    return t;
}

} // namespace dc
