/*
 * Implements the `queue` and `received` commands: each parses its arguments, opens an admin
 * session and then adds, lists, removes, clears or retries items through the session's Store.
 * `queue add` checks that exactly one source option and exactly one target are given and builds a
 * NewFileOut before touching the database. It then registers either one row, or one row per
 * receiver of a group whose rows share a single source. Removal and clearing are first offered to
 * a running host of the same home through handToRunningHost, and are only done locally when no
 * host takes them. Listings stream through a PagedTable in reads of at most kListPage rows, each
 * read continuing from the last row of the one before.
 */
#include "app/commands/troubleditems.h"
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"
#include "app/commands/jsonoutput.h"
#include "app/commands/texttable.h"

#include "app/pathcorrections.h"
#include "app/transferservices.h"
#include "db/codes.h"
#include "transfer/itemremoval.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace dc {

namespace {

// Rows read at a time by the listings.
constexpr int kListPage = 1000;
// Rows shown by `list` when neither --limit nor --all is given; the help text and the --limit
// description both read this value.
constexpr int kDefaultListLimit = 100;

// --limit N (0: no limit); --all lifts the default limit unless --limit is
// given too. False after reporting a bad value.
bool listLimit(CommandContext &ctx, const QString &command, const QCommandLineParser &parser,
               const QCommandLineOption &limit, bool all, int &out)
{
    // The default is set first, so --limit always wins when present: `--all` alone gives 0 (every
    // row), nothing gives 100, and `--all --limit 5` gives 5.
    out = all ? 0 : kDefaultListLimit;
    if (!parser.isSet(limit))
        return true;
    bool ok = false;
    // toInt rejects text such as "abc" or "1.5" by clearing ok; "-3" parses with ok set, so the
    // sign check on the next line is what refuses it.
    out = parser.value(limit).toInt(&ok);
    if (ok && out >= 0)
        return true;
    // The message quotes the raw option text, not the parsed number, because a failed parse leaves
    // `out` at 0.
    reportError(ctx, command, QStringLiteral("--limit wants a whole number, 0 or more, not '%1'").arg(parser.value(limit)),
                ExitUsage);
    return false;
}

// Built by one function so that `queue` and `received` offer the same --limit spelling and help
// text.
QCommandLineOption limitOption()
{
    return QCommandLineOption(QStringLiteral("limit"),
                              QStringLiteral("With list: at most N rows (default %1; 0 for all).").arg(kDefaultListLimit),
                              QStringLiteral("N"));
}

QString timeText(const QDateTime &t)
{
    // An invalid (null) time becomes an empty cell rather than text, so rows with no send or
    // receipt time still line up.
    return t.isValid() ? t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) : QString();
}

// Removes the items numbered in `ids` with `removeOne` (DeleteFileOut or
// DeleteFileIn), in the folders this home's settings allow.
int removeItems(CommandContext &ctx, const QString &command, const QString &request, const QStringList &ids,
                bool (*removeOne)(TransferContext &, qint64))
{
    // Every number is parsed before the session is opened, so a single bad entry such as "12x"
    // rejects the whole request and nothing is removed.
    QList<qint64> fileIds;
    for (const QString &id : ids) {
        bool ok = false;
        fileIds << id.toLongLong(&ok);
        if (!ok)
            return reportError(ctx, command, QStringLiteral("'%1' is not an item number").arg(id), ExitUsage);
    }
    int rc = ExitOk;
    // On failure openAdminSession leaves its exit code in rc, which is returned unchanged.
    auto session = openAdminSession(ctx, rc);
    if (!session)
        return rc;
    // A running host of this home removes them: one writer per home.
    if (const auto code = handToRunningHost(ctx, *session, command, QStringList{request} + ids))
        return *code;
    // Reached only when no running host took the request; path corrections are applied to the
    // session's settings against the home root, and only when the session has an active host.
    if (session->hasActiveHost)
        applyPathCorrections(session->settings, session->home.root());
    // The services object gives `removeOne` the transfer context it works in, built from this
    // session.
    TransferServices services(*session);
    int failed = 0;
    // Every item is tried even after one fails: with ids 4 5 6 and only 5 failing, 4 and 6 are
    // still removed and the report reads "1 of 3 items could not be removed".
    for (qint64 id : fileIds)
        failed += removeOne(services.context(), id) ? 0 : 1;
    if (failed)
        return reportError(ctx, command,
                           QStringLiteral("%1 of %2 items could not be removed (see the log)").arg(failed).arg(fileIds.size()));
    return ExitOk;
}

// A status no reader treats as waiting, held while stored content is
// written so the host cannot pick the row up before its content exists.
const QString kPreparingStatus = QStringLiteral("NEW");

// The `queue` command: `execute` picks the action from the positional arguments, and each action
// opens its own admin session.
class QueueCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("queue"); }
    QString summary() const override { return QStringLiteral("Queue an item for another host, or list the queue (add|list)"); }

    // All actions share one option set, so an option meant for one action (such as --json) is
    // still accepted by the others.
    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "queue add (--to ID | --to-group GROUP | --to-all)\n"
            "          (--file PATH | --folder PATH | --content FILE | --command TEXT) [options]\n"
            "queue list [--to ID] [--all] [--limit N] [--json]\n"
            "queue remove ID...       remove waiting items (and their source files or stored content)\n"
            "queue clear [--to ID]    remove every waiting item (of one receiver)\n"
            "queue retry ID...        send items that were set aside after refusals again\n\n"
            "add prints the new item's FileID. --content stores the file's bytes in the database.\n"
            "--to-group and --to-all queue the item once for each host of the group (or every other\n"
            "host) and print one FileID per line; the rows share one source (the file or folder is\n"
            "read where it is, stored content is kept once), which goes with the last of them.\n"
            "list shows the first 100 waiting items (priority, then queue order); --limit N shows N,\n"
            "--all every item whatever its status."));
        const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Receiving host's ID."), QStringLiteral("ID"));
        const QCommandLineOption toGroup(QStringLiteral("to-group"),
                                         QStringLiteral("With add: every host of this group (see 'host group')."),
                                         QStringLiteral("GROUP"));
        const QCommandLineOption toAll(QStringLiteral("to-all"), QStringLiteral("With add: every host but this one."));
        const QCommandLineOption file(QStringLiteral("file"), QStringLiteral("Send this file."), QStringLiteral("PATH"));
        const QCommandLineOption folder(QStringLiteral("folder"), QStringLiteral("Send this folder."), QStringLiteral("PATH"));
        const QCommandLineOption content(QStringLiteral("content"), QStringLiteral("Store this file's bytes and send them."), QStringLiteral("FILE"));
        const QCommandLineOption compressed(QStringLiteral("compressed"), QStringLiteral("With --content: the file is already a zip archive."));
        const QCommandLineOption command(QStringLiteral("command"), QStringLiteral("Send this command."), QStringLiteral("TEXT"));
        const QCommandLineOption priority(QStringLiteral("priority"), QStringLiteral("Lower is sooner; 5 or less is urgent (default 100)."), QStringLiteral("N"));
        const QCommandLineOption coll(QStringLiteral("coll"), QStringLiteral("Collection number shared by items that belong together."), QStringLiteral("N"));
        const QCommandLineOption remotePath(QStringLiteral("remote-path"), QStringLiteral("Destination folder on the receiver (default \".\")."), QStringLiteral("P"));
        const QCommandLineOption desc(QStringLiteral("desc"), QStringLiteral("Description shown while the item travels."), QStringLiteral("TEXT"));
        const QCommandLineOption all(QStringLiteral("all"), QStringLiteral("With list: every item, whatever its status."));
        const QCommandLineOption limit = limitOption();
        const QCommandLineOption json = jsonOption();
        parser.addOptions({to, toGroup, toAll, file, folder, content, compressed, command, priority, coll, remotePath, desc,
                           all, limit, json});
        parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("add or list"));
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        const QStringList pos = parser.positionalArguments();
        // The match is exact, so `list` followed by any further word falls through to the usage
        // error below.
        if (pos == QStringList{QStringLiteral("list")}) {
            int rows = 0;
            if (!listLimit(ctx, name(), parser, limit, parser.isSet(all), rows))
                return ExitUsage;
            return list(ctx, parser.value(to), parser.isSet(all), rows, parser.isSet(json));
        }
        // A bare `remove` with no numbers fails this size check and ends at the "expected 'add' or
        // 'list'" error.
        if (pos.value(0) == QLatin1String("remove") && pos.size() > 1)
            return remove(ctx, pos.mid(1));
        if (pos == QStringList{QStringLiteral("clear")})
            return clear(ctx, parser.value(to));
        if (pos.value(0) == QLatin1String("retry") && pos.size() > 1)
            return retry(ctx, pos.mid(1));
        if (pos != QStringList{QStringLiteral("add")})
            return reportError(ctx, name(), QStringLiteral("expected 'add' or 'list'; see --help"), ExitUsage);

        // Counts how many of the four source options are present; zero or two or more are both
        // refused.
        const int kinds = int(parser.isSet(file)) + int(parser.isSet(folder)) + int(parser.isSet(content))
            + int(parser.isSet(command));
        if (kinds != 1)
            return reportError(ctx, name(), QStringLiteral("give exactly one of --file, --folder, --content, --command"), ExitUsage);
        // More than one target is refused here; no target at all is refused two checks further
        // down, together with an empty --to.
        const int targets = int(parser.isSet(to)) + int(parser.isSet(toGroup)) + int(parser.isSet(toAll));
        if (targets > 1)
            return reportError(ctx, name(), QStringLiteral("give exactly one of --to, --to-group, --to-all"), ExitUsage);
        if (parser.isSet(toGroup) && parser.value(toGroup).trimmed().isEmpty())
            return reportError(ctx, name(), QStringLiteral("--to-group needs a group name"), ExitUsage);
        // `--to ""` counts as set but names nobody, so it is refused in the same way as a missing
        // target.
        if (targets == 0 || (parser.isSet(to) && parser.value(to).isEmpty()))
            return reportError(ctx, name(), QStringLiteral("--to ID (or --to-group GROUP, or --to-all) is required"),
                               ExitUsage);
        // "*" is every host in the database's own form of the request.
        const std::optional<QString> group = parser.isSet(toAll) ? std::optional<QString>(QStringLiteral("*"))
            : parser.isSet(toGroup)                              ? std::optional<QString>(parser.value(toGroup).trimmed())
                                                                 : std::nullopt;

        // The whole item is built and checked before any session is opened, so usage errors never
        // reach the database.
        NewFileOut item;
        item.ReceiverID = parser.value(to);
        // Each kind of item starts ready to send; only the --content branch below switches to the
        // preparing status.
        item.Status = OutStatus::ReadyToSend;
        item.SendTime = QDateTime::currentDateTime();
        item.RemotePath = parser.isSet(remotePath) ? parser.value(remotePath) : QStringLiteral(".");
        bool ok = true;
        // ok stays true when --priority is absent; a value such as "high" clears it and is refused
        // on the next line.
        item.Priority = parser.isSet(priority) ? parser.value(priority).toInt(&ok) : kDefaultPriority;
        if (!ok)
            return reportError(ctx, name(), QStringLiteral("--priority needs a whole number"), ExitUsage);
        // ok can be reused here because a false value has already returned above, so it is always
        // true when this line runs.
        item.CollID = parser.isSet(coll) ? parser.value(coll).toInt(&ok) : 0;
        if (!ok)
            return reportError(ctx, name(), QStringLiteral("--coll needs a whole number"), ExitUsage);

        QByteArray bytes;
        // A command item carries its text in FileName and has no destination folder, so RemotePath
        // is cleared.
        if (parser.isSet(command)) {
            item.DataType = DataType::Command;
            item.Actions = kCommandAction;
            item.FileName = parser.value(command);
            item.RemotePath.clear();
        } else if (parser.isSet(file) || parser.isSet(folder)) {
            // A file or folder is read from where it lies, so only its location is stored: the
            // absolute directory and the bare name.
            const bool isFolder = parser.isSet(folder);
            const QFileInfo info(isFolder ? parser.value(folder) : parser.value(file));
            if (isFolder ? !info.isDir() : !info.isFile())
                return reportError(ctx, name(), QStringLiteral("there is no %1 %2")
                                                    .arg(isFolder ? QStringLiteral("folder") : QStringLiteral("file"),
                                                         info.filePath()));
            item.DataType = isFolder ? DataType::Folder : DataType::Data;
            // For example, `--file docs/a.txt` run from /home/u gives LocalPath "/home/u/docs" and
            // FileName "a.txt"; a folder is given a size of 0.
            item.LocalPath = QDir::toNativeSeparators(info.absoluteDir().absolutePath());
            item.FileName = info.fileName();
            item.FileSize = isFolder ? 0 : info.size();
        } else {
            // The whole file is read into memory now and stored in the database later; LocalPath
            // gets the marker that tells later steps the bytes are stored content.
            QFile source(parser.value(content));
            if (!source.open(QIODevice::ReadOnly))
                return reportError(ctx, name(), QStringLiteral("cannot read %1: %2").arg(source.fileName(), source.errorString()));
            bytes = source.readAll();
            item.DataType = DataType::Data;
            item.LocalPath = kStoredContentMarker;
            item.FileName = QFileInfo(source.fileName()).fileName();
            item.FileSize = bytes.size();
            item.Status = kPreparingStatus;
        }
        // FileName holds the command text for --command, so this limit of 100 characters also
        // applies to command text.
        if (item.FileName.size() > 100)
            return reportError(ctx, name(), QStringLiteral("the name may have at most 100 characters"), ExitUsage);
        // Without --desc, the description shown in transit is the item's name (or its command
        // text).
        item.Desc = parser.isSet(desc) ? parser.value(desc) : item.FileName;

        int rc = ExitOk;
        // The session is opened only after every usage check has passed.
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        Store &store = *session->store;
        // Group targets branch off here; the content bytes and the --compressed flag are passed on
        // only when the item is stored content.
        if (group)
            return addForGroup(ctx, store, item, *group,
                               item.LocalPath == kStoredContentMarker
                                   ? std::optional<StoredContent>(StoredContent{bytes, parser.isSet(compressed)})
                                   : std::nullopt,
                               parser.isSet(json));
        // The result has two layers: a failed lookup is a database error, and an empty inner value
        // means the ID names no host.
        auto receiver = store.HostByID(item.ReceiverID);
        if (!receiver)
            return reportError(ctx, name(), receiver.error());
        if (!receiver->has_value())
            return reportError(ctx, name(), QStringLiteral("there is no host %1").arg(item.ReceiverID));

        // For stored content the row is created while it still holds the preparing status, so
        // nothing picks it up before its bytes exist.
        auto fileId = store.RegisterFileToSend(item);
        if (!fileId)
            return reportError(ctx, name(), fileId.error());
        // The content is keyed by the new FileID, so it can only be written after the row exists;
        // the status turns ready only once the bytes are stored.
        if (item.LocalPath == kStoredContentMarker) {
            Status stored = store.storeFileContent(*fileId, Direction::Out, parser.isSet(compressed), bytes);
            if (stored)
                stored = store.setFileOutStatus(*fileId, OutStatus::ReadyToSend);
            if (!stored) {
                // If storing the bytes or setting the status fails, both the row and any content
                // already stored are deleted, so no half-made item stays behind; the error
                // reported is the one from the failed step.
                store.deleteFileOutRow(*fileId);
                store.DeleteFileContent(*fileId, Direction::Out);
                return reportError(ctx, name(), stored.error());
            }
        }
        // A single add reports one pair, shown in the same form as a group add.
        printAdded(ctx, {{*fileId, item.ReceiverID}}, parser.isSet(json));
        return ExitOk;
    }

private:
    // One line per new item, or with --json a list of {fileId, receiverId}.
    static void printAdded(CommandContext &ctx, const QList<QPair<qint64, QString>> &added, bool json)
    {
        // JSON output is one array of {fileId, receiverId} objects; plain output is one FileID per
        // line, without the receiver.
        if (json) {
            QJsonArray rows;
            for (const auto &[fileId, receiver] : added)
                rows.append(QJsonObject{{QStringLiteral("fileId"), fileId}, {QStringLiteral("receiverId"), receiver}});
            printJson(ctx.out, rows);
            return;
        }
        for (const auto &[fileId, receiver] : added)
            ctx.out << fileId << "\n";
        // Flushed here so the new IDs appear at once, even if the caller does more before it
        // exits.
        ctx.out.flush();
    }

    // The item once for each receiver of the group, sharing its source.
    int addForGroup(CommandContext &ctx, Store &store, NewFileOut item, const QString &group,
                    const std::optional<StoredContent> &content, bool json)
    {
        // A group given as "*" stands for every host; an empty list queues nothing and is reported
        // as an error, with a separate message for --to-all.
        auto receivers = store.groupReceivers(group);
        if (!receivers)
            return reportError(ctx, name(), receivers.error());
        if (receivers->isEmpty())
            return reportError(ctx, name(),
                               group == QLatin1String("*")
                                   ? QStringLiteral("--to-all: there is no host but this one; nothing was queued")
                                   : QStringLiteral("the group %1 has no host (but this one); nothing was queued "
                                                    "(see 'host group add')")
                                         .arg(group));
        // The row template names the group's first receiver; the store is also given the group,
        // and it decides which receiver each row goes to.
        item.ReceiverID = receivers->first();
        // Unlike a single add there is no preparing status or cleanup step here, because the store
        // writes the content together with the rows.
        if (content)
            item.Status = OutStatus::ReadyToSend; // content and rows are written in one transaction
        auto ids = store.RegisterFileToSendToGroup(item, group, content);
        if (!ids)
            return reportError(ctx, name(), ids.error());
        // The rows, as the database made them: which receiver each went to.
        QList<QPair<qint64, QString>> added;
        // Each new row is read back to learn its receiver; a row that cannot be read is still
        // listed, with an empty receiver.
        for (qint64 id : *ids) {
            auto row = store.FileOut(id);
            added.append({id, row && row->has_value() ? (*row)->ReceiverID : QString()});
        }
        printAdded(ctx, added, json);
        return ExitOk;
    }

    // Items are handled in order, so a bad number or a store error stops the loop after the
    // earlier items have already been retried; an item that is not set aside only counts as a
    // failure, and the loop goes on.
    int retry(CommandContext &ctx, const QStringList &ids)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        int failed = 0;
        for (const QString &id : ids) {
            bool ok = false;
            const qint64 fileId = id.toLongLong(&ok);
            if (!ok)
                return reportError(ctx, name(), QStringLiteral("'%1' is not an item number").arg(id), ExitUsage);
            auto back = session->store->retrySetAside(fileId);
            if (!back)
                return reportError(ctx, name(), back.error());
            // A false result means the row was not set aside, so there was nothing to retry; it is
            // reported and the exit code becomes a failure.
            if (!*back) {
                ctx.err << "datacourier queue: item " << fileId << " is not set aside\n";
                ++failed;
            }
        }
        ctx.err.flush();
        return failed ? ExitFailure : ExitOk;
    }

    // Removes waiting outgoing items with DeleteFileOut; a running host receives the request as
    // "queue-remove".
    int remove(CommandContext &ctx, const QStringList &ids)
    {
        return removeItems(ctx, name(), QStringLiteral("queue-remove"), ids, DeleteFileOut);
    }

    // Clears every waiting item, or only those of one receiver, either through a running host or
    // locally.
    int clear(CommandContext &ctx, const QString &receiver)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        // The request sent to a running host repeats the arguments: "queue-clear" alone, or
        // followed by the receiver.
        QStringList request{QStringLiteral("queue-clear")};
        if (!receiver.isEmpty())
            request << receiver;
        if (const auto code = handToRunningHost(ctx, *session, name(), request))
            return *code;
        // The IDs are collected before any deletion, so the count of attempts is fixed; with 10
        // waiting and 9 removed this prints "9 waiting items removed" and exits with a failure.
        auto ids = session->store->waitingFileIds(receiver);
        if (!ids)
            return reportError(ctx, name(), ids.error());
        TransferServices services(*session);
        int removed = 0;
        for (qint64 id : *ids)
            removed += DeleteFileOut(services.context(), id) ? 1 : 0;
        ctx.out << removed << " waiting items removed\n";
        ctx.out.flush();
        return removed == ids->size() ? ExitOk : ExitFailure;
    }

    // Streams the list a page at a time, so the first lines come at once
    // however long the queue is; at most `limit` rows (0: all of them).
    int list(CommandContext &ctx, const QString &receiver, bool everything, int limit, bool json)
    {
        // Listing opens its own session and writes through a PagedTable, which handles the row
        // limit and the choice of text or JSON.
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        Store &store = *session->store;
        PagedTable table(ctx.out, ctx.err, limit, json);
        // With --all, every outgoing row of any status is read and the receiver filter is applied
        // here, one row at a time.
        if (everything) {
            table.start({QStringLiteral("FileID"), QStringLiteral("Status"), QStringLiteral("Priority"),
                         QStringLiteral("ReceiverID"), QStringLiteral("DataType"), QStringLiteral("FileName"),
                         QStringLiteral("SendTime"), QStringLiteral("SentTime"), QStringLiteral("ReceiverFileID")});
            // The cursor starts at 0 and then becomes the FileID of the last row read, which is
            // passed to the next read.
            qint64 below = 0;
            while (table.wantsMore()) {
                // Read in pages of the whole table; other receivers' rows
                // are skipped, so every page is read whole.
                auto rows = store.allFileOut(kListPage, below);
                // A store error stops the listing at once, even if some rows have already been
                // printed.
                if (!rows)
                    return reportError(ctx, name(), rows.error());
                for (const FileOutRow &r : *rows)
                    if (receiver.isEmpty() || r.ReceiverID == receiver)
                        table.add({QString::number(r.FileID), r.Status, QString::number(r.Priority), r.ReceiverID,
                                   r.DataType, r.FileName, timeText(r.SendTime), timeText(r.SentTime),
                                   QString::number(r.ReceiverFileID)},
                                  {{QStringLiteral("fileId"), r.FileID},
                                   {QStringLiteral("status"), r.Status},
                                   {QStringLiteral("priority"), r.Priority},
                                   {QStringLiteral("receiverId"), r.ReceiverID},
                                   {QStringLiteral("dataType"), r.DataType},
                                   {QStringLiteral("fileName"), r.FileName},
                                   {QStringLiteral("fileSize"), r.FileSize},
                                   {QStringLiteral("sendTime"), jsonTime(r.SendTime)},
                                   {QStringLiteral("sentTime"), jsonTime(r.SentTime)},
                                   {QStringLiteral("receiverFileId"), r.ReceiverFileID},
                                   {QStringLiteral("collId"), r.CollID},
                                   {QStringLiteral("desc"), r.Desc}});
                // The table is told whether the read filled a whole page, which is the only sign
                // here that more rows may follow.
                table.endPage(rows->size() == kListPage);
                // An empty page leaves the cursor where it was.
                if (!rows->isEmpty())
                    below = rows->last().FileID;
            }
            table.finish(QStringLiteral("items"));
            return ExitOk;
        }
        // Without --all, only waiting items are shown, with their collection number and the count
        // of their collection.
        table.start({QStringLiteral("FileID"), QStringLiteral("Priority"), QStringLiteral("ReceiverID"),
                     QStringLiteral("DataType"), QStringLiteral("FileName"), QStringLiteral("FileSize"),
                     QStringLiteral("SendTime"), QStringLiteral("CollID"), QStringLiteral("CollCount"),
                     QStringLiteral("Desc")});
        std::optional<WaitingFrom> after;
        while (table.wantsMore()) {
            // The table is asked how many rows to read next, with kListPage given as the page
            // size.
            const int want = table.nextRead(kListPage);
            // "%" is passed when no receiver is given, to match every receiver.
            auto rows = store.FilesReadyToSend(receiver.isEmpty() ? QStringLiteral("%") : receiver, want, {}, after);
            if (!rows)
                return reportError(ctx, name(), rows.error());
            for (const ReadyToSendRow &r : *rows)
                table.add({QString::number(r.FileID), QString::number(r.Priority), r.ReceiverID, r.DataType,
                           r.FileName, QString::number(r.FileSize), timeText(r.SendTime), QString::number(r.CollID),
                           QString::number(r.CollCount), r.Desc},
                          {{QStringLiteral("fileId"), r.FileID},
                           {QStringLiteral("priority"), r.Priority},
                           {QStringLiteral("receiverId"), r.ReceiverID},
                           {QStringLiteral("dataType"), r.DataType},
                           {QStringLiteral("fileName"), r.FileName},
                           {QStringLiteral("fileSize"), r.FileSize},
                           {QStringLiteral("sendTime"), jsonTime(r.SendTime)},
                           {QStringLiteral("collId"), r.CollID},
                           {QStringLiteral("collCount"), r.CollCount},
                           {QStringLiteral("desc"), r.Desc}});
            // A short page tells the table that the queue has run out.
            table.endPage(rows->size() == want);
            // An empty page would give no row to continue from, so the loop ends here.
            if (rows->isEmpty())
                break;
            // The next read continues after the key of the last row printed.
            after = WaitingFrom{WaitingKey::of(rows->last()), false};
        }
        // The troubled-items section follows only the text table; JSON output stops after the
        // rows.
        table.finish(QStringLiteral("waiting items"));
        if (json)
            return ExitOk; // the troubled items are in `status --json`
        if (Status s = printTroubledItems(ctx.out, store, receiver); !s)
            return reportError(ctx, name(), s.error());
        return ExitOk;
    }
};

// The `received` command: lists incoming items page by page, or removes them through removeItems.
class ReceivedCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("received"); }
    QString summary() const override { return QStringLiteral("List the items received from other hosts (list)"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "received list [--limit N | --all] [--json]   received items, newest first (the first 100 by default)\n"
            "received remove ID...               remove received items and what was placed for them"));
        parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("list or remove"));
        const QCommandLineOption all(QStringLiteral("all"), QStringLiteral("With list: every received item."));
        const QCommandLineOption limit = limitOption();
        const QCommandLineOption json = jsonOption();
        parser.addOptions({all, limit, json});
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        const QStringList pos = parser.positionalArguments();
        // Removal goes through the same path as `queue remove`, but with DeleteFileIn and the
        // running-host request "received-remove".
        if (pos.value(0) == QLatin1String("remove") && pos.size() > 1)
            return removeItems(ctx, name(), QStringLiteral("received-remove"), pos.mid(1), DeleteFileIn);
        // Anything other than exactly `list` (or `remove` with at least one number) is a usage
        // error.
        if (pos != QStringList{QStringLiteral("list")})
            return reportError(ctx, name(), QStringLiteral("expected 'list' or 'remove ID...'; see --help"), ExitUsage);
        int rows = 0;
        if (!listLimit(ctx, name(), parser, limit, parser.isSet(all), rows))
            return ExitUsage;
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        PagedTable table(ctx.out, ctx.err, rows, parser.isSet(json));
        table.start({QStringLiteral("FileID"), QStringLiteral("Status"), QStringLiteral("SenderID"),
                     QStringLiteral("SenderFileID"), QStringLiteral("DataType"), QStringLiteral("FileName"),
                     QStringLiteral("FileSize"), QStringLiteral("ReceiptTime"), QStringLiteral("LocalPath")});
        // Pages continue from the FileID of the last row read; the JSON form also carries the send
        // time, the actions result and the description, which the text table leaves out.
        qint64 below = 0;
        while (table.wantsMore()) {
            const int want = table.nextRead(kListPage);
            auto page = session->store->allFileIn(want, below);
            if (!page)
                return reportError(ctx, name(), page.error());
            for (const FileInRow &r : *page)
                table.add({QString::number(r.FileID), r.Status, r.SenderID, QString::number(r.SenderFileID), r.DataType,
                           r.FileName, QString::number(r.FileSize), timeText(r.ReceiptTime), r.LocalPath},
                          {{QStringLiteral("fileId"), r.FileID},
                           {QStringLiteral("status"), r.Status},
                           {QStringLiteral("senderId"), r.SenderID},
                           {QStringLiteral("senderFileId"), r.SenderFileID},
                           {QStringLiteral("dataType"), r.DataType},
                           {QStringLiteral("fileName"), r.FileName},
                           {QStringLiteral("fileSize"), r.FileSize},
                           {QStringLiteral("sendTime"), jsonTime(r.SendTime)},
                           {QStringLiteral("receiptTime"), jsonTime(r.ReceiptTime)},
                           {QStringLiteral("localPath"), r.LocalPath},
                           {QStringLiteral("actionsResult"), r.ActionsResult},
                           {QStringLiteral("desc"), r.Desc}});
            // A full page (page size equal to the amount asked for) means more rows may follow.
            table.endPage(page->size() == want);
            // An empty page leaves the cursor unchanged; the table's wantsMore decides whether the
            // loop goes on.
            if (!page->isEmpty())
                below = page->last().FileID;
        }
        table.finish(QStringLiteral("received items"));
        return ExitOk;
    }
};

} // namespace

// Each call returns a new QueueCommand.
std::unique_ptr<Command> makeQueueCommand()
{
    return std::make_unique<QueueCommand>();
}

// Each call returns a new ReceivedCommand.
std::unique_ptr<Command> makeReceivedCommand()
{
    return std::make_unique<ReceivedCommand>();
}

} // namespace dc
