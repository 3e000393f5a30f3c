#pragma once

#include "db/connectionparams.h"
#include "db/dialect.h"
#include "db/lockwatch.h"
#include "db/rows.h"
#include "platform/result.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace dc {

// The code of a failure whose statement gave up waiting for a lock that
// another program holds (or for PostgreSQL's statement time-out). Such
// work is no error of the item: it is done again at the next tick.
inline constexpr int kDatabaseLockedCode = -5;
inline bool isLockFailure(int code) { return code == kDatabaseLockedCode; }
// Logs prefix + error unless the failure is such a lock, which the store
// tells once for as long as it lasts: the work is simply done again later.
void logUnlessLocked(const QString &prefix, const QString &error, int code);

// The host's database: one connection for the life of the process, one
// method per named data command and per stored procedure. Every value is a
// bound parameter. Methods report failures as values whose text starts with
// the command's name; the code is the database's native error number when
// it gave one.
class Store {
public:
    static Result<std::unique_ptr<Store>> open(const ConnectionParams &params);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    DatabaseBackend backend() const { return m_params.backend; }
    const SqlDialect &dialect() const { return SqlDialect::of(m_params.backend); }
    const ConnectionParams &params() const { return m_params; }
    // For Qt SQL models of the desktop grids.
    QSqlDatabase database() const;

    // --- plain SQL, for the owning modules (housekeeping, probes) --------
    // `sql` may use the dialect's {TOKENS}.
    Result<QSqlQuery> query(const QString &routine, const QString &sql, const QVariantList &binds = {});
    Result<int> execute(const QString &routine, const QString &sql, const QVariantList &binds = {});
    // Runs body in one transaction; commits when it succeeds.
    Status transaction(const QString &routine, const std::function<Status()> &body);

    // --- named data commands --------------------------------------------
    Result<QList<HostRow>> Hosts();
    Result<std::optional<FileInRow>> FileIn(qint64 fileId);
    Result<std::optional<FileOutRow>> FileOut(qint64 fileId);
    // receiverId "%" (or empty) lists every receiver; anything else is
    // compared exactly, so ids holding % or _ match only themselves.
    // limit > 0 returns at most that many rows.
    // dueAt valid: only items not waiting out a delay after a refusal.
    // from: only the rows after that place (or from it, inclusive), so
    // the list is read in windows however long it is.
    // choice: leaves out receivers another session serves or that wait
    // after being unreachable.
    Result<QList<ReadyToSendRow>> FilesReadyToSend(const QString &receiverId, int limit = 0,
                                                   const QDateTime &dueAt = {},
                                                   const std::optional<WaitingFrom> &from = std::nullopt,
                                                   const ReceiverChoice &choice = {});
    Result<qint64> countFilesReadyToSend(const QString &receiverId);
    // Only the ids of the waiting list, in its order: light enough to hold
    // for a list of any length.
    Result<QList<qint64>> waitingFileIds(const QString &receiverId);
    // The item's row of the waiting view, if it waits.
    Result<std::optional<ReadyToSendRow>> FileReadyToSend(qint64 fileId);
    // In FileID order; afterId > 0 starts after that item, limit > 0
    // bounds the count.
    Result<QList<ReadyToUseRow>> FilesReadyToUse(int limit = 0, qint64 afterId = 0);
    Result<qint64> countFilesReadyToUse();
    Result<std::optional<ActiveHostValues>> ActiveHost();
    Result<QList<QPair<QString, QVariant>>> Config();
    Result<int> configRowCount();
    Result<std::optional<HostRow>> HostByID(const QString &hostId);
    // Whether items from this host may replace the accounting program.
    Result<bool> programUpdateTrusted(const QString &hostId);
    // The secure protocol's record of each host's key and protocol.
    Result<QList<HostKeyRow>> hostKeys();
    Result<std::optional<HostKeyRow>> hostKey(const QString &hostId);
    // state "pinned" or "learned"; an empty fingerprint forgets the key.
    Status setHostKey(const QString &hostId, const QString &fingerprint, const QString &state);
    // "secure" clears a legacy mark; "legacy" is stamped with `since`.
    Status setHostProtocol(const QString &hostId, const QString &protocol, const QDateTime &since = {});
    // Forgets what was learned of a host's key (and that it spoke the secure
    // protocol), or only its legacy mark.
    Status forgetHostKey(const QString &hostId);
    Status forgetHostLegacy(const QString &hostId);
    // A learned key becomes pinned; false when the host has no learned key.
    Result<bool> confirmHostKey(const QString &hostId);
    // Another host than `hostId` whose key is `fingerprint`, or empty.
    Result<QString> hostWithKey(const QString &fingerprint, const QString &hostId);
    // Kept until the key is pinned again; empty clears it.
    Status setHostKeyMismatch(const QString &hostId, const QString &what);
    Status setProgramUpdateTrusted(const QString &hostId, bool trusted);
    Result<int> ChangeFileOutStatus(const QString &status, qint64 fileId, int collId);
    Result<int> DeleteFileContent(qint64 fileId, const QString &direction);
    Result<QList<SyncTimeValue>> SyncTimeValues();
    Result<QList<OtherHostRow>> OtherHosts();
    Result<int> DeleteWaitingCommand(const QString &command, const QString &receiverId);
    Result<QList<FileOutRow>> FindWaitingCommand(const QString &command, const QString &receiverId);
    Result<std::optional<LockRow>> LastPortListen(int port);
    // The receiver id of the first waiting urgent item, or empty.
    Result<QString> FindUrgentReceiverID(int limit, const ReceiverChoice &choice = {});
    // One step less urgent after a failed attempt; only urgent items change.
    Result<bool> LowerItemPriority(qint64 fileId);

    // --- stored procedures, each one transaction -------------------------
    Result<qint64> RegisterFileToSend(const NewFileOut &item);
    Result<qint64> RegisterFileToReceive(const NewFileIn &item);
    Result<qint64> FindReceiverFileID(qint64 fileId);
    Result<QString> FindHostID(const QString &hostIp, int hostPort);
    Status RegisterHost(const QString &hostId, const QString &hostName, const QString &hostIp, int hostPort);
    Status UpdateFileOutInfo(qint64 fileId, qint64 receiverFileId, const QString &remotePath,
                             const QString &status, const QDateTime &sentTime);
    Status MakeFileInUsable(qint64 fileId);
    // A received item found good and placed: "RDS", its receipt time and
    // usable, in one commit, so it is never delivered yet invisible to the
    // accounting program.
    Status MarkFileInReceived(qint64 fileId, const QDateTime &receiptTime);
    // Received items ("RDS") that were never made usable: a stop between the
    // two steps of an older version.
    Result<QList<qint64>> receivedNotUsable();
    Result<QString> FileInLocalPath(qint64 fileId);
    Result<QList<HostStatusRow>> HostsStatus();

    // --- host groups, and one item for many receivers ----------------------
    // Every (HostID, GroupName) pair, by host, then group.
    Result<QList<QPair<QString, QString>>> hostGroups();
    // Fails when there is no such host; false when it is in the group already.
    Result<bool> addHostToGroup(const QString &hostId, const QString &group);
    // False when the host was not in the group.
    Result<bool> removeHostFromGroup(const QString &hostId, const QString &group);
    // Who an item for `group` ("*": every host) goes to, by HostID: hosts of
    // the Host table, never this one (ActiveHostID).
    Result<QStringList> groupReceivers(const QString &group);
    // Queues `item` once for each receiver of `group`, in one transaction,
    // through the view SendToGroup as other programs do: every row shares
    // the first row's source (a file or folder read in place, or `content`
    // stored once for that row). item.ReceiverID stays with the first row
    // when it is a member. The new FileIDs, the source's first; a group
    // without members is refused and nothing is queued.
    Result<QList<qint64>> RegisterFileToSendToGroup(const NewFileOut &item, const QString &group,
                                                    const std::optional<StoredContent> &content = std::nullopt);
    // The FileID of the row that holds this row's source when it shares one
    // with other rows (maybe its own); 0 when it has its source to itself.
    Result<qint64> sourceFileIdOf(qint64 fileId);
    // Deletes a row that shares the source of `sourceFileId`: true when no
    // row shares it any more, so the source is to go too (its stored
    // content, when `storedContent`, goes here in the same transaction).
    Result<bool> deleteSharingFileOutRow(qint64 fileId, qint64 sourceFileId, bool storedContent);

    // --- the fleet view ----------------------------------------------------
    // An answer came back from `hostId`; `theirTime` is the time its answer
    // carried (invalid when there was none), for the clock difference.
    Status noteContactOut(const QString &hostId, const QDateTime &now, const QDateTime &theirTime);
    // `hostId` was admitted, coming from `address`.
    Status noteContactIn(const QString &hostId, const QString &address, const QDateTime &now);
    Status noteFailure(const QString &hostId, const QString &reason, const QDateTime &now);
    // `hostId` could not be reached (refused, silent, never greeted): it is
    // left alone until `nextAttempt`; the first such failure since the
    // last contact is when it became unreachable.
    Status noteUnreachable(const QString &hostId, const QDateTime &now, const QDateTime &nextAttempt);
    // Since when `hostId` is unreachable (invalid: it is not). Any contact
    // either way ends it (noteContactIn, noteContactOut).
    Result<QDateTime> unreachableSince(const QString &hostId);
    // The later of the last contacts either way (invalid: never).
    Result<QDateTime> lastContact(const QString &hostId);
    // Every other host than `self`, with its items unless `countItems` is
    // false (counting reads each receiver's waiting rows).
    Result<QList<FleetRow>> fleet(const QString &self, bool countItems = true);
    // Marks `hostId` stale since `since` unless it is already; true when it
    // was not (the caller tells once).
    Result<bool> markStale(const QString &hostId, const QDateTime &since);

    // --- row changes the callers make through the updatable commands -----
    Status setConfigValue(const QString &column, const QVariant &value);
    Status insertConfigRow(const QString &activeHostId);
    Status upsertHost(const HostRow &host);
    Result<int> deleteHost(const QString &hostId);
    // The host editor's writes. A missing code or a code that exists is
    // refused by the table (see classifyRowError).
    Status insertHostRecord(const HostRecord &host);
    Status updateHostRecord(const QString &originalHostId, const HostRecord &host);
    // Writes several Config columns in one statement, as the settings
    // dialog saves its row. Whole-number columns must hold whole numbers.
    // A refused value is described in `refusal` as well, when given.
    Status setConfigValues(const QList<QPair<QString, QVariant>> &values, ConfigRefusal *refusal = nullptr);
    Status setHostAddress(const QString &hostId, const QString &hostIp);
    Status updateFileIn(const FileInRow &row);
    Result<int> deleteFileInRow(qint64 fileId);
    Result<int> deleteFileOutRow(qint64 fileId);
    Status setFileOutStatus(qint64 fileId, const QString &status); // this row only
    Status storeFileContent(qint64 fileId, const QString &direction, bool compressed, const QByteArray &content);
    Result<std::optional<QByteArray>> fileContent(qint64 fileId, const QString &direction, bool *compressed = nullptr);
    // Every FileOut row, newest first (limit > 0 bounds the count;
    // beforeId > 0 starts below that item, for reading page by page).
    Result<QList<FileOutRow>> allFileOut(int limit = 0, qint64 beforeId = 0);
    Result<QList<FileInRow>> allFileIn(int limit = 0, qint64 beforeId = 0);
    Result<QList<QPair<QString, qint64>>> fileOutCountsByStatus();
    // Received file items that were registered but never settled: what a
    // run that ended in the middle of a transfer leaves behind.
    Result<QList<qint64>> unsettledFileIn();
    // An item this host already holds: received intact (or applied since)
    // from that sender under that id, with that name, size and queue time.
    Result<std::optional<FileInRow>> receivedAlready(const QString &senderId, qint64 senderFileId,
                                                     const QString &fileName, qint64 fileSize,
                                                     const QDateTime &sendTime);
    // Waiting items per receiver that is not in the Host table (they are
    // not in the waiting list and nothing sends them).
    Result<QList<QPair<QString, qint64>>> waitingForUnknownHosts();
    // One more refusal of an item by its receiver, with its reason; returns
    // how many there have been.
    // A failure on this host while preparing the item: its reason and when
    // it may go again; not counted as a refusal.
    Status noteLocalFailure(qint64 fileId, const QString &reason, const QDateTime &retryAfter);
    Result<int> recordRefusal(qint64 fileId, const QString &reason);
    // The item is not sent again before `retryAfter`.
    Status deferFileOut(qint64 fileId, const QDateTime &retryAfter);
    // Items set aside (or waiting after refusals) with their counts and
    // reasons, for the administrator.
    struct TroubledItem {
        qint64 FileID = 0;
        QString ReceiverID;
        QString FileName;
        QString Status;
        int Attempts = 0;
        QString LastFailure;
        QDateTime RetryAfter;
    };
    Result<QList<TroubledItem>> troubledItems();
    // A set-aside item waits again with its count cleared; false when the
    // item is not set aside.
    Result<bool> retrySetAside(qint64 fileId);
    // Items whose sending was cut off (left "RGS", or "SSE" before it was put
    // back) wait again; returns how many.
    Result<int> requeueInterruptedSends();

    // --- the maintenance pass ---------------------------------------------
    // Received items past their age: applied or refused ones after `days`,
    // usable ones after ten times that, any after thirty times.
    Result<QList<qint64>> oldReceivedItems(qint64 days);
    // Sent items past `days` (delivered) or thirty times that (any).
    Result<QList<qint64>> oldSentItems(qint64 days);
    Result<int> deleteOrphanContent();
    // Gives free space back to the system where that is worth it; errors
    // do not matter (a later pass tries again).
    void compact();

    // --- port lock rows ---------------------------------------------------
    Result<int> touchLock(const LockKey &key);   // LastActiveTime = now
    Status insertLock(const LockKey &key);
    Result<int> endLock(const LockKey &key);     // EndTime = now

    // The database's own clock, as the lock rule uses it.
    Result<QDateTime> databaseNow();

    // --- the connection ---------------------------------------------------
    // A PostgreSQL connection the server ended (a restart of the server,
    // pg_terminate_backend, a dropped network) is lost: every statement
    // fails at once, without asking the server, until reconnect() succeeds.
    // An SQLite file has no connection to lose.
    bool connectionLost() const { return m_lost; }
    // Told once each time a statement finds the connection lost, with that
    // statement's error.
    void setConnectionLostHandler(std::function<void(const QString &error)> handler);
    // Opens the connection again; on success it is no longer lost.
    Status reconnect();

    // --- locks other programs hold ----------------------------------------
    // How long a statement waits for such a lock before it gives up with
    // kDatabaseLockedCode (see ConnectionParams::lockTimeoutMs). After one
    // has given up, the others give up at once until the lock is found
    // free again, which is looked at once a second and after every write
    // that went through; the wait and the time it lasted are logged once
    // (see LockWatch).
    void setLockTimeout(int ms);
    int lockTimeout() const { return m_params.lockTimeoutMs; }
    // PostgreSQL's statement_timeout of this session from now on (and
    // after a reconnect); 0: none.
    Status setStatementTimeout(int ms);
    // Whether the tables this host writes can be written now: takes their
    // write locks and gives them back at once. Fails with
    // kDatabaseLockedCode while another program holds one.
    Status checkWritable(const QString &routine);
    // Whether statements give up at once because a lock was met.
    bool lockedOut() const { return m_locks.inSpell(); }
    // Told once when such a lock is found free again, from inside the
    // statement that found it (the handler defers its work).
    void setLockFreedHandler(std::function<void()> handler) { m_onFreed = std::move(handler); }

private:
    // RegisterFileToSend's work inside the caller's transaction.
    Result<qint64> insertFileOut(const QString &routine, const NewFileOut &item);
    // The first column of every row, as numbers (a list of ids).
    Result<QList<qint64>> idList(const QString &routine, const QString &sql);
    explicit Store(ConnectionParams params, QString connectionName);
    Status connect(const QString &routine);
    // After a failed statement: marks the connection lost when that is why
    // it failed (sqlState: the server's error code, if it sent one).
    void noteFailure(const QString &error, const QString &sqlState);
    Status lostFailure(const QString &routine) const;

    // Runs exec (one statement, or a commit) under the lock rules: on
    // SQLite the statement first tries without waiting and only waits when
    // no spell runs, so the time it waited is known; on PostgreSQL the
    // session's lock_timeout bounds it. Returns whether it succeeded;
    // *locked tells a failure that was a lock.
    bool runLocked(const QString &routine, const std::function<bool()> &exec,
                   const std::function<QSqlError()> &lastError, bool *locked);
    // What the failed statement waited for, or empty when it was no lock.
    QString lockWaitOf(const QSqlError &error) const;
    // In a spell: looks whether the lock is free once a second at most, or
    // now (a write went through: it may well be).
    void lookAgainIfDue(bool now = false);
    enum class Probe { Free, Locked };
    Probe probe(bool wait, qint64 *waitedMs, QString *what);
    void setSqliteBusyWait(int ms);
    // PostgreSQL: the session's lock_timeout follows the spell (a short one
    // while it lasts); only set outside a transaction, where it sticks.
    void syncLockWait();
    void tell(const QString &line, bool quiet = false) const;
    void endSpell();
    Status lockedFailure(const QString &routine) const;

    ConnectionParams m_params;
    QString m_connectionName;
    bool m_lost = false;
    std::function<void(const QString &)> m_onLost;
    LockWatch m_locks;
    std::function<void()> m_onFreed;
    int m_transactionDepth = 0;
    int m_appliedLockWait = -1;
};

// Reads a date-time column whatever form the backend returns it in.
QDateTime sqlToDateTime(const QVariant &value);

} // namespace dc
