#pragma once

#include "db/receivelimits.h"
#include "db/rows.h"
#include "platform/ziparchive.h"
#include "transfer/transfercontext.h"
#include "transfer/wirecodec.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace dc {

class IncomingHandlers;

// The receiving side's decisions: whom to talk to, where an item goes and
// whether what arrived is intact.

// Admits the sender that introduced itself with `body`
// (HostID;HostName;HostIP;HostPort[;CompanyID]) from `peerAddress`. On
// success currentSenderId is the HostID its items are registered under.
// `keyProven`: the connection is in TLS and the peer proved the key on
// record for the claimed host (or it was learned now); it is then that
// host and no other. In clear a host with a key, or one that spoke
// securely before, is never admitted.
bool RegisterHost(TransferContext &ctx, const QString &body, const QString &peerAddress, QString &currentSenderId,
                  bool keyProven = false);

// The sender admitted on one connection.
struct AdmittedSender {
    QString hostId;  // its items are registered under this id
    QString address; // the connection's peer address
    bool programUpdatesTrusted = false;
};

struct IncomingItem {
    qint64 fileId = 0;
    qint64 fileSize = 0;
    QString desc;
    // Already received intact before (its final answer was lost on the way
    // back): the data is taken and counted but not placed again, and the
    // final answer repeats the first receipt.
    bool alreadyHeld = false;
    qint64 senderFileId = 0;
    QDateTime receiptTime;
    QString dataType;
    // A folder that streamed entry by entry: its checked entries (staged
    // under stagedEntriesPath) and its list as it came.
    QList<ArchiveEntry> stagedEntries;
    QByteArray manifest;
};

// Registers an announced item. Returns the DCRTRF0000 body, or empty when
// the item cannot be taken (too few fields, bad values, a destination
// outside the allowed roots or on the installation's own files, a size
// over the limit or beyond the free disk space, a database error); `item`
// is then unchanged. `bytesPromised` are what other connections are still
// receiving, which the free space must hold as well. `locked` (when given)
// tells a refusal because another program holds a lock on the database:
// nothing was registered, and the sender may well try again soon.
QString GetReadyToReceiveFileFromClient(TransferContext &ctx, const QString &body, const AdmittedSender &sender,
                                        IncomingItem &item, qint64 bytesPromised = 0, bool *locked = nullptr,
                                        bool *noRoom = nullptr);

// The destination folder a sender names, turned into a local folder:
// "APP.PATH…" is the home, "." is ActiveHostUpdatePath, ".\…" lies below
// it, one %VAR% is replaced by its value; "\" becomes "/".
QString ExpandLocalPath(const TransferContext &ctx, const QString &path);

// A destination on another host's file system (a drive letter or a
// \\server\share path) turned into a local folder by the setting
// DestinationMap ("D:\In=/srv/ledger/in;…", longest prefix wins, compared
// without regard to case). A local path comes back unchanged; a foreign one
// that no entry maps gives nothing.
std::optional<QString> mapForeignDestination(const QString &map, const QString &path);

// Compares the temporary file with the announced size, places it and
// settles the row. answer is the DCFLRS0000 / DCFLRE0000 body.
// `plainFile`: the temporary file is the item's file itself (streamed), not
// an archive.
bool CheckReceivedFile(TransferContext &ctx, IncomingHandlers &handlers, qint64 fileId, bool programUpdatesTrusted,
                       QString &answer, bool plainFile = false, const QList<ArchiveEntry> *staged = nullptr);

// The FileIn row an announced item is registered as.
NewFileIn newFileInFor(const wire::ItemInfo &info, const QString &senderId, const QString &localPath);

// Bytes free for a file written under `path` (its nearest existing
// folder); -1 when unknown.
qint64 freeDiskSpace(const QString &path);

inline constexpr qint64 kMegabyte = 1024 * 1024;

// temp/FILEID<id>: the name is made from the number alone.
QString temporaryFilePath(const TransferContext &ctx, qint64 fileId);
// Where the files of a folder that streams entry by entry are staged.
QString stagedEntriesPath(const TransferContext &ctx, qint64 fileId);
// Removes whatever was received of an item so far.
void removeTemporaryData(const TransferContext &ctx, qint64 fileId);
// The receive limits as an archive's (or a streamed folder's) entries
// are held to them.
ArchiveLimits archiveLimitsOf(const ReceiveLimits &limits);

} // namespace dc
