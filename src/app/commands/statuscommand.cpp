/*
 * Implements the status command, which reads the store through an admin session and reports this
 * host's settings, queue counts per status, the other hosts, unreachable hosts, troubled items,
 * refused keys and items for receivers that are not hosts. The same sections come either as
 * aligned text tables or, with --json, as one JSON object built by printJsonStatus. Each store
 * read is a Result checked in turn, and the first failure ends the command through reportError, so
 * later sections are not printed. Last, when a live process holds the host's port, that process is
 * asked for the transfers under way.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"
#include "app/commands/jsonoutput.h"
#include "app/commands/texttable.h"
#include "app/commands/troubleditems.h"
#include "app/commands/unreachablehosts.h"
#include "app/instanceguard.h"
#include "app/portlock.h"

#include <QCommandLineParser>
#include <QJsonDocument>

namespace dc {

namespace {

// Lines of unreachable hosts that `status` prints before it only counts them.
constexpr int kUnreachableLines = 10;

// Created by makeStatusCommand below; execute writes the text report and passes --json to
// printJsonStatus.
class StatusCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("status"); }
    QString summary() const override { return QStringLiteral("Show this host, its settings, its queue and its partners"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Shows this host and its main settings, the number of queued items by status, and per\n"
            "other host the minutes since its last item arrived and the items waiting for it; the\n"
            "hosts that cannot be reached now, each with the time of its next attempt; and, while\n"
            "the host runs, every transfer under way."));
        const QCommandLineOption json = jsonOption();
        parser.addOption(json);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        // A separate code for the session step: openAdminSession sets rc when it gives back no
        // session.
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        // JSON takes its own path before any text is written, so the output stays a single JSON
        // document.
        if (parser.isSet(json))
            return printJsonStatus(ctx, *session);
        Store &store = *session->store;

        ctx.out << "Home:      " << session->home.root() << "\n"
                << "Database:  " << store.params().describe() << "\n";
        // The result has two levels: a failed read is an error, while a read that finds no row
        // prints the no-host line and the report goes on.
        auto row = store.ActiveHost();
        if (!row)
            return reportError(ctx, name(), row.error());
        if (!row->has_value()) {
            ctx.out << "Host:      none (the Config row is missing or names no host; run 'datacourier init')\n";
        } else {
            auto s = loadSettings(**row);
            if (!s)
                return reportError(ctx, name(), s.error());
            ctx.out << "Host:      " << s->HostID << " (" << s->HostName << ") " << s->HostIP << ":" << s->HostPort << "\n"
                    << "Company:   " << s->CompanyID << "\n"
                    << "Interval:  " << s->TransferInvervalInSecond << " s, "
                    << (s->ClientByClientTransfer ? "client by client" : "all receivers") << "\n"
                    << "Apply:     " << (s->AutoApplyReceivedFiles ? "automatic, " : "by hand, ")
                    << s->ProgramBinaryPath << " / " << s->ProgramBinaryName << "\n"
                    << "Received:  " << s->ActiveHostUpdatePath << "\n"
                    << "Clock:     "
                    << (s->SyncTimeEnabled ? QStringLiteral("from %1 at minute %2").arg(s->SyncTimeHostID).arg(s->SyncTimeMinute)
                                           : QStringLiteral("not synchronised"))
                    << "\n"
                    << "Signals:   " << s->AliveSignalClientIDs.join(QLatin1Char(',')) << "\n";
        }

        auto counts = store.fileOutCountsByStatus();
        if (!counts)
            return reportError(ctx, name(), counts.error());
        ctx.out << "\nQueue by status:\n";
        TextTable queue({QStringLiteral("Status"), QStringLiteral("Items")});
        // One row per status, in the order the store returns them.
        for (const auto &[status, count] : *counts)
            queue.add({status, QString::number(count)});
        queue.print(ctx.out);

        auto hosts = store.HostsStatus();
        if (!hosts)
            return reportError(ctx, name(), hosts.error());
        ctx.out << "\nOther hosts:\n";
        TextTable partners({QStringLiteral("HostID"), QStringLiteral("HostName"), QStringLiteral("LastReceiptInMin"),
                            QStringLiteral("FilesReadyToSend")});
        for (const HostStatusRow &h : *hosts)
            partners.add({h.HostID, h.HostName, QString::number(h.LastReceiptInMin), QString::number(h.FilesReadyToSend)});
        partners.print(ctx.out);

        // At most kUnreachableLines hosts are listed: with 13 unreachable, 10 are printed, then a
        // line saying 3 more.
        if (Status s = printUnreachableHosts(ctx.out, store, session->settings.HostID, kUnreachableLines); !s)
            return reportError(ctx, name(), s.error());

        // Prints nothing when no item is troubled, so the section appears only when there is
        // something to show.
        if (Status s = printTroubledItems(ctx.out, store); !s)
            return reportError(ctx, name(), s.error());

        // Refused keys stay listed until the host's key is pinned again.
        auto keys = store.hostKeys();
        if (!keys)
            return reportError(ctx, name(), keys.error());
        TextTable mismatches({QStringLiteral("HostID"), QStringLiteral("Pinned key"), QStringLiteral("Refused")});
        bool anyMismatch = false;
        // Only keys with a recorded refusal are listed, and the heading and table appear only when
        // at least one such key exists.
        for (const HostKeyRow &k : *keys)
            if (!k.KeyMismatch.isEmpty()) {
                // A host with no pinned fingerprint shows '-'.
                mismatches.add({k.HostID, k.KeyFingerprint.isEmpty() ? QStringLiteral("-") : k.KeyFingerprint, k.KeyMismatch});
                anyMismatch = true;
            }
        if (anyMismatch) {
            ctx.out << "\nKey mismatches (refused; if the host was set up again, 'host trust ID FINGERPRINT'):\n";
            mismatches.print(ctx.out);
        }

        auto orphans = store.waitingForUnknownHosts();
        if (!orphans)
            return reportError(ctx, name(), orphans.error());
        if (!orphans->isEmpty()) {
            ctx.out << "\nWaiting for receivers that are not hosts (not sent until they are added with 'host add'):\n";
            TextTable unknown({QStringLiteral("ReceiverID"), QStringLiteral("Items")});
            for (const auto &[receiver, count] : *orphans)
                unknown.add({QLatin1Char('"') + receiver + QLatin1Char('"'), QString::number(count)});
            unknown.print(ctx.out);
        }

        // What the running host is sending and receiving now.
        if (session->hasActiveHost) {
            // The port comes from this home's settings, which are only loaded when there is an
            // active host.
            const quint16 port = session->settings.Port;
            // The running host is asked only when the lookup succeeds and finds a live holder of
            // the port; a failed lookup is treated like no running host, and the section is left
            // out.
            if (auto holder = findLivePortHolder(store, port); holder && holder->has_value()) {
                const auto reply = InstanceGuard::askRunningCopy(session->home.root(), port, {QStringLiteral("transfers")}, 5000);
                ctx.out << "\nTransfers under way:\n";
                // No reply, an empty reply and a reply with lines each print differently; the
                // lines are indented and empty ones are dropped.
                if (!reply)
                    ctx.out << "  (the running host did not answer)\n";
                else if (reply->out.trimmed().isEmpty())
                    ctx.out << "  none\n";
                else
                    for (const QString &line : reply->out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                        ctx.out << "  " << line << "\n";
            }
        }
        return ExitOk;
    }

private:
    // Builds the whole status as one JSON object and prints it only at the end, so a store failure
    // part way through prints the error and no JSON at all.
    int printJsonStatus(CommandContext &ctx, StartupContext &session)
    {
        Store &store = *session.store;
        QJsonObject status{{QStringLiteral("home"), session.home.root()},
                           {QStringLiteral("database"), store.params().describe()}};
        auto row = store.ActiveHost();
        if (!row)
            return reportError(ctx, name(), row.error());
        // Null when there is no active host, where the text report prints an explanation instead.
        QJsonValue host = QJsonValue::Null;
        if (row->has_value()) {
            auto s = loadSettings(**row);
            if (!s)
                return reportError(ctx, name(), s.error());
            host = QJsonObject{
                {QStringLiteral("hostId"), s->HostID},
                {QStringLiteral("hostName"), s->HostName},
                {QStringLiteral("address"), s->HostIP},
                {QStringLiteral("port"), int(s->Port)},
                {QStringLiteral("companyId"), s->CompanyID},
                {QStringLiteral("intervalSeconds"), s->TransferInvervalInSecond},
                {QStringLiteral("clientByClient"), s->ClientByClientTransfer},
                {QStringLiteral("autoApply"), s->AutoApplyReceivedFiles},
                {QStringLiteral("programPath"), s->ProgramBinaryPath},
                {QStringLiteral("programName"), s->ProgramBinaryName},
                {QStringLiteral("receivedPath"), s->ActiveHostUpdatePath},
                {QStringLiteral("clockSync"),
                 s->SyncTimeEnabled ? QJsonValue(QJsonObject{{QStringLiteral("fromHostId"), s->SyncTimeHostID},
                                                             {QStringLiteral("minute"), s->SyncTimeMinute}})
                                    : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("signalHostIds"), QJsonArray::fromStringList(s->AliveSignalClientIDs)},
            };
        }
        status.insert(QStringLiteral("host"), host);

        auto counts = store.fileOutCountsByStatus();
        if (!counts)
            return reportError(ctx, name(), counts.error());
        QJsonObject queue;
        // An object keyed by status name, each key holding that status's count.
        for (const auto &[state, count] : *counts)
            queue.insert(state, count);
        status.insert(QStringLiteral("queueByStatus"), queue);

        auto hosts = store.HostsStatus();
        if (!hosts)
            return reportError(ctx, name(), hosts.error());
        QJsonArray partners;
        for (const HostStatusRow &h : *hosts)
            partners.append(QJsonObject{{QStringLiteral("hostId"), h.HostID},
                                        {QStringLiteral("hostName"), h.HostName},
                                        {QStringLiteral("minutesSinceLastReceipt"), h.LastReceiptInMin},
                                        {QStringLiteral("waiting"), h.FilesReadyToSend}});
        status.insert(QStringLiteral("partners"), partners);

        // Unlike the text report, every unreachable host is included, with no line limit.
        auto unreachable = unreachableHostsJson(store, session.settings.HostID);
        if (!unreachable)
            return reportError(ctx, name(), unreachable.error());
        status.insert(QStringLiteral("unreachable"), *unreachable);

        // The whole list goes out, with no receiver filter.
        auto troubled = troubledItemsJson(store);
        if (!troubled)
            return reportError(ctx, name(), troubled.error());
        status.insert(QStringLiteral("troubledItems"), *troubled);

        auto keys = store.hostKeys();
        if (!keys)
            return reportError(ctx, name(), keys.error());
        QJsonArray mismatches;
        // Same rule as the text table: only keys with a recorded refusal.
        for (const HostKeyRow &k : *keys)
            if (!k.KeyMismatch.isEmpty())
                mismatches.append(QJsonObject{{QStringLiteral("hostId"), k.HostID},
                                              {QStringLiteral("pinnedKey"), jsonText(k.KeyFingerprint)},
                                              {QStringLiteral("refused"), k.KeyMismatch}});
        status.insert(QStringLiteral("keyMismatches"), mismatches);

        auto orphans = store.waitingForUnknownHosts();
        if (!orphans)
            return reportError(ctx, name(), orphans.error());
        QJsonArray unknown;
        for (const auto &[receiver, count] : *orphans)
            unknown.append(QJsonObject{{QStringLiteral("receiverId"), receiver}, {QStringLiteral("waiting"), count}});
        status.insert(QStringLiteral("waitingForUnknownHosts"), unknown);

        // null: the host is not running (or did not answer); [] nothing moves.
        QJsonValue transfers = QJsonValue::Null;
        bool running = false;
        if (session.hasActiveHost) {
            const quint16 port = session.settings.Port;
            if (auto holder = findLivePortHolder(store, port); holder && holder->has_value()) {
                // running is true as soon as a live process holds the port, even if that process
                // then fails to answer; in that case transfers stays null.
                running = true;
                const auto reply = InstanceGuard::askRunningCopy(session.home.root(), port,
                                                                 {QStringLiteral("transfers"), QStringLiteral("json")}, 5000);
                if (reply)
                    transfers = QJsonDocument::fromJson(reply->out.toUtf8()).array();
            }
        }
        status.insert(QStringLiteral("running"), running);
        status.insert(QStringLiteral("transfers"), transfers);
        printJson(ctx.out, status);
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeStatusCommand()
{
    return std::make_unique<StatusCommand>();
}

} // namespace dc
