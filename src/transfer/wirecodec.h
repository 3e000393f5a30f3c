#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace dc::wire {

// Tags, compared exactly and case-sensitively.
inline const QByteArray Greeting = "DCINTC0000";        // receiver: its HostID
inline const QByteArray Introduction = "DCINTG0000";    // sender: HostID;HostName;HostIP;HostPort;CompanyID
inline const QByteArray Admitted = "DCACCPD0000";       // eleven characters
inline const QByteArray Refused = "DCSRCD0000";
inline const QByteArray WantToSend = "DCWTSF0000";      // ItemInfo
inline const QByteArray ReadyToReceive = "DCRTRF0000";  // SenderFileID;ReceiverFileID;LocalPath
inline const QByteArray NotReady = "DCNRRF0000";
inline const QByteArray OpenFile = "DCOPFL0000";        // ReceiverFileID
inline const QByteArray FileOpened = "DCFLOD0000";
inline const QByteArray FileOpenError = "DCFLOE0000";
inline const QByteArray DataReceived = "DCDCHR0000";
inline const QByteArray CloseFile = "DCCLFL0000";
inline const QByteArray FileReceived = "DCFLRS0000";    // SenderFileID;ReceiptTime
inline const QByteArray FileReceiveError = "DCFLRE0000";
inline const QByteArray Command = "COMMAND000";         // ItemInfo
inline const QByteArray CommandRan = "CMDRANSC00";
inline const QByteArray CommandFailed = "CMDRANERR0";
// Between new hosts only, inside TLS: old peers never see these. The offer
// goes in the old form; everything after the receiver's answer in frames.
inline const QByteArray FastOffer = "DCFAST0000";   // both ways: the frame protocol's version
inline const QByteArray OpenStream = "DCOPST0000";  // ReceiverFileID;Token of the data
inline const QByteArray StreamFrom = "DCSTFR0000";  // ReceiverFileID;Offset the data continues from
inline const QByteArray Checkpoint = "DCCKPT0000";  // Offset: this much is on the receiver's disk
inline const QByteArray DataHash = "DCHASH0000";    // SHA-256 of the whole data, after its last byte
inline const QByteArray PauseStream = "DCPAUS0000"; // ReceiverFileID: kept to be continued later
inline const QByteArray Manifest = "DCMANI0000";    // a folder's entries, UTF-8, before its OpenStream
inline const QByteArray EntryHashes = "DCEHSH0000"; // each file's SHA-256, before the DataHash
// Longest entry list or hash list a streamed folder may send; a larger
// folder goes as an archive.
inline constexpr int kMaxListBytes = 768 * 1024;
inline const QByteArray kFastVersion = "1";
// The body of a NotReady on a streaming connection when the receiver's
// database is locked by another program: the item itself is fine.
inline const QString kNotReadyLocked = QStringLiteral("LOCKED");
// ... when it has no room for the item now (its disk, or what other
// connections announced): the item is fine too, and goes again later.
inline const QString kNotReadyNoRoom = QStringLiteral("NOROOM");

inline constexpr int kChunkSize = 1024;
// Longest control message we accept; anything longer is not a message.
inline constexpr int kMaxMessageBytes = 64 * 1024;

bool isKnownTag(const QByteArray &tag);

// The part before (1) or after (2) the first separator; without a separator
// part 1 is the whole text and part 2 is empty. An empty separator is ",".
QString EvalData(const QString &text, int part, const QString &separator = QStringLiteral(","));

// One arrival split at its first comma. Every tag and separator is ASCII,
// so the bytes can be split before the body is decoded.
struct Message {
    QByteArray tag;
    QByteArray body;
};
Message splitMessage(const QByteArray &arrival);

// Tag, comma, body; an empty tag sends the body alone.
QByteArray buildMessage(const QByteArray &tag, const QByteArray &body);

// Text in the wire code page and back. Characters the code page cannot hold
// become '?', as they did on the older hosts.
QByteArray encodeText(const QString &text, const QByteArray &codePage);
QString decodeText(const QByteArray &bytes, const QByteArray &codePage);

// "YYYY/MM/DD HH:mm:ss"
QString formatDateTime(const QDateTime &when);
std::optional<QDateTime> parseDateTime(const QString &text);

// Paths travel Windows-style.
QString toWirePath(const QString &localPath);
QString fromWirePath(const QString &wirePath);

// The eleven fields that announce an item.
struct ItemInfo {
    qint64 SenderFileID = 0;
    qint64 CollID = 0;
    qint64 CollCount = 0;
    QString DataType;
    QString Actions;
    QString FileName;   // ";" travels as "|"
    qint64 FileSize = 0;
    QDateTime SendTime;
    QString LocalPath;  // the sender's folder
    QString RemotePath; // the destination as the sender names it
    QString Desc;       // ";" travels as ".,"

    QString toBody() const;
    static Result<ItemInfo> parse(const QString &body);
};

// A whole number from a peer's field: decimal text, a fraction rounded to
// the nearest whole number; anything else is an error.
std::optional<qint64> parseWholeNumber(const QString &field);

} // namespace dc::wire
