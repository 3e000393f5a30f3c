#pragma once

#include <QJsonObject>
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
    // Bytes of the item sent so far and in all (-1: not told).
    qint64 bytesDone = -1;
    qint64 bytesTotal = -1;

    bool operator==(const TransferProgress &) const = default;

    // "12.3 MB/s, 0:01:20 left" for a streamed item; empty otherwise.
    QString rateText() const
    {
        if (bytesPerSecond < 0)
            return {};
        QString text = QStringLiteral("%1 MB/s").arg(double(bytesPerSecond) / 1e6, 0, 'f', 1);
        if (secondsLeft >= 0)
            text += QStringLiteral(", %1:%2:%3 left")
                        .arg(secondsLeft / 3600)
                        .arg(secondsLeft / 60 % 60, 2, 10, QLatin1Char('0'))
                        .arg(secondsLeft % 60, 2, 10, QLatin1Char('0'));
        return text;
    }
    // A line for `status`: the phase's item, percent and rate.
    QString describe(const QString &direction) const
    {
        QString text = direction + QStringLiteral(": ") + (item.isEmpty() ? QStringLiteral("(item)") : item);
        if (percent >= 0)
            text += QStringLiteral(", %1 %").arg(percent);
        if (const QString rate = rateText(); !rate.isEmpty())
            text += QStringLiteral(", ") + rate;
        return text;
    }
    // The same for `status --json`.
    QJsonObject toJson(const QString &direction) const
    {
        return {{QStringLiteral("direction"), direction},
                {QStringLiteral("item"), item},
                {QStringLiteral("percent"), percent >= 0 ? QJsonValue(percent) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("bytesPerSecond"),
                 bytesPerSecond >= 0 ? QJsonValue(bytesPerSecond) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("secondsLeft"), secondsLeft >= 0 ? QJsonValue(secondsLeft) : QJsonValue(QJsonValue::Null)}};
    }
    bool active() const { return phase == Sending || phase == Receiving || phase == SendingStarts || phase == ReceivingStarts; }
};

} // namespace dc

Q_DECLARE_METATYPE(dc::TransferProgress)
