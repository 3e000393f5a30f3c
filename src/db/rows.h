#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

namespace dc {

// Rows as the named data commands return them. A NULL text reads as an empty
// string, a NULL number as 0 and a NULL date-time as an invalid QDateTime.

struct HostRow {
    QString HostID;
    QString HostName;
    QString HostIP;
    int HostPort = 0;
};

// What this host knows of another host's key and protocol. KeyState is
// "pinned" (set by hand or from an imported card), "learned" (pinned at
// first contact) or empty; Protocol is "secure", "legacy" or empty.
struct HostKeyRow {
    QString HostID;
    QString KeyFingerprint;
    QString KeyState;
    QString Protocol;
    QString KeyMismatch; // the last refused key: when, from where and what was presented
    // When this host's own connection found the host not to answer the
    // secure offer; a mark older than a day is tried again.
    QDateTime LegacySince;
};

// A Host row as the host editor writes it: empty texts and a missing port
// are stored as NULL, so the table's own rules decide what is missing.
struct HostRecord {
    QString HostID;
    QString HostName;
    QString HostIP;
    std::optional<int> HostPort;
};

struct OtherHostRow {
    QString HostID;
    QString HostName;
    QString HostIP;
    int HostPort = 0;
    QString SyncTimeHostID;
};

struct FileOutRow {
    qint64 FileID = 0;
    int CollID = 0;
    int CollCount = 0;
    QString DataType;
    QString Status;
    QString Actions;
    QString FileName;
    qint64 FileSize = 0;
    QDateTime SendTime;
    QString LocalPath;
    QString ReceiverID;
    qint64 ReceiverFileID = 0;
    QDateTime SentTime;
    QString RemotePath;
    QString Desc;
    int Priority = 0;
};

struct FileInRow {
    qint64 FileID = 0;
    int CollID = 0;
    int CollCount = 0;
    QString DataType;
    QString Status;
    QString Actions;
    QString ActionsResult;
    QString FileName;
    qint64 FileSize = 0;
    QDateTime ReceiptTime;
    QString LocalPath;
    QString SenderID;
    qint64 SenderFileID = 0;
    QDateTime SendTime;
    QString RemotePath;
    QString Desc;
};

// One row of the waiting view FilesReadyToSend.
struct ReadyToSendRow {
    qint64 FileID = 0;
    int CollID = 0;
    int CollCount = 0;
    QString DataType;
    QString Actions;
    QString FileName;
    qint64 FileSize = 0;
    QDateTime SendTime;
    QString LocalPath;
    QString ReceiverID;
    QString HostName;
    QString ServerIP;
    int ServerPort = 0;
    QString RemotePath;
    QString Desc;
    int Priority = 0;
    // SendTime as the database holds it: the list's order compares these
    // values, so a place in the list is kept with them, not with the
    // parsed time.
    QVariant SendTimeStored;
};

// A place in the waiting list's order: Priority, SendTime, FileID.
struct WaitingKey {
    int Priority = 0;
    QVariant SendTime; // as stored; null for a row without one
    qint64 FileID = 0;
    static WaitingKey of(const ReadyToSendRow &row) { return {row.Priority, row.SendTimeStored, row.FileID}; }
};

// Where a window of the waiting list starts: at a row or just after it.
struct WaitingFrom {
    WaitingKey key;
    bool inclusive = false;
};

// Which receivers a sender may take now: none that another sending
// session serves, and, when `now` is valid, none left alone after it could
// not be reached (Host.NextAttemptAt still ahead).
struct ReceiverChoice {
    QStringList busy;
    QDateTime now;
    // Valid: only receivers heard from (either way) since then.
    QDateTime contactSince;
    bool isEmpty() const { return busy.isEmpty() && !now.isValid() && !contactSince.isValid(); }
};

// One row of the view FilesReadyToUse.
struct ReadyToUseRow {
    qint64 FileID = 0;
    QString Desc;
    QString HostName;
    QDateTime SendTime;
    QDateTime ReceiptTime;
    QString FileName;
    qint64 FileSize = 0;
};

struct LockRow {
    qint64 ProcessID = 0;
    int PortNo = 0;
    QDateTime StartTime;
    QString HostName;
    QString HostIP;
    QDateTime LastActiveTime;
    QDateTime EndTime;
};

// What this host knows of one partner: its contacts, address, clock and
// last failure from the Host row, and its items from FileOut.
struct FleetRow {
    QString HostID;
    QString HostName;
    QString HostIP;
    int HostPort = 0;
    QString Protocol;       // "secure", "legacy" or empty
    QString KeyState;       // "pinned", "learned" (not confirmed) or empty (no key)
    QString KeyMismatch;    // the last refused key: when, from where, what
    QDateTime LastContactOut; // this host reached it (an answer came back)
    QDateTime LastContactIn;  // it reached this host (it was admitted)
    QString LastAddress;      // where it last came from
    int AddressChanges = 0;
    QDateTime AddressChangedAt;
    std::optional<qint64> ClockOffsetSecond; // its clock minus ours at the last answer
    QDateTime ClockAnsweredAt;
    QDateTime LastFailureAt;
    QString LastFailureReason;
    QDateTime StaleSince;
    // Could not be reached since then, and is left alone until the next.
    QDateTime UnreachableSince;
    QDateTime NextAttemptAt;
    qint64 Waiting = 0;   // RTS
    qint64 Retrying = 0;  // RTS after a refusal
    qint64 SetAside = 0;  // RJT
    QDateTime OldestWaiting;
    QDateTime lastContact() const
    {
        if (!LastContactIn.isValid())
            return LastContactOut;
        return LastContactOut.isValid() && LastContactOut > LastContactIn ? LastContactOut : LastContactIn;
    }
};

struct HostStatusRow {
    QString HostID;
    QString HostName;
    qint64 LastReceiptInMin = 0;
    qint64 FilesReadyToSend = 0;
};

struct SyncTimeValue {
    int ID = 0;
    QString Name;
};

// What a caller hands RegisterFileToSend.
struct NewFileOut {
    int CollID = 0;
    QString DataType;
    QString Status;
    QString Actions;
    QString FileName;
    qint64 FileSize = 0;
    QDateTime SendTime;
    QString LocalPath;
    QString ReceiverID;
    QString RemotePath;
    QString Desc;
    int Priority = 100;
};

// An item's bytes kept in FileContent; `compressed`: they are a zip archive.
struct StoredContent {
    QByteArray bytes;
    bool compressed = false;
};

// What the receiving side hands RegisterFileToReceive.
struct NewFileIn {
    int CollID = 0;
    int CollCount = 0;
    QString DataType;
    QString Actions;
    QString FileName;
    qint64 FileSize = 0;
    QString LocalPath;
    QString SenderID;
    qint64 SenderFileID = 0;
    QDateTime SendTime;
    QString RemotePath;
    QString Desc;
    // Set when the item is settled as it is registered (a command): the
    // row is then never seen without its status. Empty: NULL.
    QString Status;
    QDateTime ReceiptTime;
};

// The identity of one run's Lock row.
struct LockKey {
    qint64 ProcessID = 0;
    int PortNo = 0;
    QDateTime StartTime;
    QString HostName;
    QString HostIP;
};

// The raw row of the ActiveHost command, in its column order; the settings
// loader applies the conversion rules.
struct ActiveHostValues {
    QVariantList values;
};

// Why a settings value was refused, so the windows can say it in the
// clerk's language and name the field.
struct ConfigRefusal {
    enum Kind { None, Empty, NotYesNo, NotWholeNumber, UnknownColumn };
    Kind kind = None;
    QString column;
    QString value;
};

} // namespace dc
