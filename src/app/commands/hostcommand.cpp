/*
 * Implements the host subcommand, which manages the Host table and each host's key, protocol and
 * group records through an admin session's store. execute parses the arguments and picks a private
 * handler from the first positional argument and the exact number of positionals; any other shape
 * ends in a usage error. Each handler opens its own admin session and returns that session's exit
 * code if opening fails. The group, add, pin and import handlers check their input before opening
 * the session, so bad input fails with ExitUsage without touching the store. Store errors go
 * through reportError, and confirm, forget, group, pin and import record their changes with
 * WriteLog.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"
#include "app/commands/jsonoutput.h"
#include "app/commands/texttable.h"
#include "app/hostcard.h"
#include "platform/activitylog.h"
#include "platform/tlsidentity.h"

#include <QCommandLineParser>

namespace dc {

namespace {

// Stateless command object: every call to execute builds its own parser, and no fields are kept
// between calls.
class HostCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("host"); }
    QString summary() const override
    {
        return QStringLiteral("List, add or remove the company's hosts and their keys "
                              "(add|import|list|remove|trust|confirm|forget-key|forget-legacy|group)");
    }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "host list [--json]           every host of the Host table, its key (pinned, learned (not\n"
            "                             confirmed) or none), the protocol it speaks (secure or legacy),\n"
            "                             its groups and the last key it refused for a host, with when and\n"
            "                             from where\n"
            "host add ID NAME IP PORT     add a host, or change the one with that ID\n"
            "host import CARD             add or update a host from its card ('datacourier identity' on\n"
            "                             that host prints it), with its key pinned\n"
            "host remove ID [--force]     remove a host (not the active one) with its groups; --force when\n"
            "                             items wait for it\n"
            "host trust ID FINGERPRINT    pin that host's key by hand (64 hex digits)\n"
            "host trust ID yes|no         whether items from that host may replace the accounting program\n"
            "host confirm ID              confirm the key learned at first contact (compare its fingerprint\n"
            "                             with what 'datacourier identity' prints on that host first)\n"
            "host forget-key ID           forget the host's key and that it spoke securely (after it was set\n"
            "                             up again, or when a stranger's key was learned); its next key is\n"
            "                             learned or must be pinned\n"
            "host forget-legacy ID        forget that the host did not answer the secure offer, so the\n"
            "                             next connection offers it again\n"
            "host group add ID GROUP      put the host in a group ('queue add --to-group GROUP' queues an\n"
            "                             item once for all of its hosts)\n"
            "host group remove ID GROUP   take the host out of the group"));
        parser.addPositionalArgument(QStringLiteral("action"),
                                     QStringLiteral("add, import, list, remove, trust, confirm, forget-key, "
                                                    "forget-legacy or group"));
        const QCommandLineOption force(QStringLiteral("force"),
                                       QStringLiteral("Remove the host even though items wait for it."));
        const QCommandLineOption json = jsonOption();
        parser.addOptions({force, json});
        int exitCode = ExitOk;
        // When parsing fails or only help was asked for, parseCommandArguments returns false and
        // exitCode already holds the code to return.
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        const QStringList pos = parser.positionalArguments();
        // value(0) yields an empty string when no positional was given, so a bare "host" matches
        // no branch and reaches the usage error.
        const QString action = pos.value(0);
        // Each branch also checks the positional count, so "list extra" or "remove" without an ID
        // falls through to the usage error instead of reading a missing argument.
        if (action == QLatin1String("list") && pos.size() == 1)
            return list(ctx, parser.isSet(json));
        if (action == QLatin1String("add") && pos.size() == 5)
            return add(ctx, pos.mid(1));
        if (action == QLatin1String("remove") && pos.size() == 2)
            return remove(ctx, pos.at(1), parser.isSet(force));
        // The yes/no form must be tested before the fingerprint form below, because both take
        // three positionals; "trust H1 yes" goes to trust(), and anything else goes to pin().
        if (action == QLatin1String("trust") && pos.size() == 3
            && (pos.at(2) == QLatin1String("yes") || pos.at(2) == QLatin1String("no")))
            return trust(ctx, pos.at(1), pos.at(2) == QLatin1String("yes"));
        if (action == QLatin1String("trust") && pos.size() == 3)
            return pin(ctx, pos.at(1), pos.at(2).trimmed().toLower());
        if (action == QLatin1String("import") && pos.size() == 2)
            return import(ctx, pos.at(1));
        if (action == QLatin1String("confirm") && pos.size() == 2)
            return confirm(ctx, pos.at(1));
        if ((action == QLatin1String("forget-key") || action == QLatin1String("forget-legacy")) && pos.size() == 2)
            return forget(ctx, pos.at(1), action == QLatin1String("forget-key"));
        // In "group add|remove ID GROUP" the verb is the second positional, so the ID and group
        // name are the third and fourth; the group name is trimmed and the ID is not.
        if (action == QLatin1String("group") && pos.size() == 4
            && (pos.at(1) == QLatin1String("add") || pos.at(1) == QLatin1String("remove")))
            return group(ctx, pos.at(2), pos.at(3).trimmed(), pos.at(1) == QLatin1String("add"));
        return reportError(ctx, name(),
                           QStringLiteral("expected 'list', 'add ID NAME IP PORT', 'import CARD', 'remove ID', "
                                          "'trust ID FINGERPRINT', 'trust ID yes|no', 'confirm ID', 'forget-key ID', "
                                          "'forget-legacy ID' or 'group add|remove ID GROUP'; see --help"),
                           ExitUsage);
    }

private:
    // Reads the host, key and group tables in full, then makes one pass over the hosts and fills
    // the text table and the JSON array side by side. Either read failing stops the listing before
    // anything is printed.
    int list(CommandContext &ctx, bool json)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        auto hosts = session->store->Hosts();
        if (!hosts)
            return reportError(ctx, name(), hosts.error());
        auto keys = session->store->hostKeys();
        if (!keys)
            return reportError(ctx, name(), keys.error());
        auto memberships = session->store->hostGroups();
        if (!memberships)
            return reportError(ctx, name(), memberships.error());
        TextTable table({QStringLiteral("HostID"), QStringLiteral("HostName"), QStringLiteral("HostIP"),
                         QStringLiteral("HostPort"), QStringLiteral("Key"), QStringLiteral("Protocol"),
                         QStringLiteral("Groups")});
        QJsonArray rows;
        QStringList refused;
        for (const HostRow &h : *hosts) {
            QString key = QStringLiteral("none"), protocol = QStringLiteral("-");
            // A default row stands for a host with no key record, so the JSON shows keyState
            // "none" and keyConfirmed false for it.
            HostKeyRow known;
            // Every key row of this host is visited. If there are several, known ends up as the
            // last one, and key and protocol take the last non-empty values.
            for (const HostKeyRow &k : *keys) {
                if (k.HostID != h.HostID)
                    continue;
                known = k;
                if (!k.KeyFingerprint.isEmpty())
                    key = keyStateText(k.KeyState) + QLatin1Char(' ') + k.KeyFingerprint.left(16) + QStringLiteral("…");
                if (!k.Protocol.isEmpty())
                    protocol = k.Protocol;
                // Refused keys from all hosts are collected here and printed as one section after
                // the table. In JSON each host carries its own value as refusedKey instead.
                if (!k.KeyMismatch.isEmpty())
                    refused << QStringLiteral("  %1: %2").arg(k.HostID, k.KeyMismatch);
            }
            QStringList groups;
            QJsonArray groupsJson;
            // memberships holds (host ID, group name) pairs; a host's groups keep the order of
            // that list.
            for (const auto &[hostId, groupName] : *memberships)
                if (hostId == h.HostID) {
                    groups << groupName;
                    groupsJson.append(groupName);
                }
            table.add({h.HostID, h.HostName, h.HostIP, QString::number(h.HostPort), key, protocol,
                       groups.isEmpty() ? QStringLiteral("-") : groups.join(QLatin1Char(','))});
            rows.append(QJsonObject{
                {QStringLiteral("hostId"), h.HostID},
                {QStringLiteral("hostName"), h.HostName},
                {QStringLiteral("address"), h.HostIP},
                {QStringLiteral("port"), h.HostPort},
                {QStringLiteral("keyState"), known.KeyFingerprint.isEmpty() ? QStringLiteral("none") : known.KeyState},
                {QStringLiteral("keyConfirmed"), !known.KeyFingerprint.isEmpty() && known.KeyState != QLatin1String("learned")},
                {QStringLiteral("fingerprint"), jsonText(known.KeyFingerprint)},
                {QStringLiteral("protocol"), jsonText(known.Protocol)},
                {QStringLiteral("refusedKey"), jsonText(known.KeyMismatch)},
                {QStringLiteral("groups"), groupsJson},
            });
        }
        // JSON mode prints only the array, so the refused-key section appears in text mode alone.
        if (json) {
            printJson(ctx.out, rows);
        } else {
            table.print(ctx.out);
            if (!refused.isEmpty()) {
                ctx.out << "\nRefused keys (when, from where, what was presented):\n" << refused.join(QLatin1Char('\n'))
                        << "\n";
                ctx.out.flush();
            }
        }
        return ExitOk;
    }

    // Only "learned" is expanded; any other state text is shown as stored.
    static QString keyStateText(const QString &state)
    {
        return state == QLatin1String("learned") ? QStringLiteral("learned (not confirmed)") : state;
    }

    // Reads the key row before confirming so it can tell a missing host from a refusal and can log
    // the fingerprint that became confirmed.
    int confirm(CommandContext &ctx, const QString &id)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        auto before = session->store->hostKey(id);
        if (!before)
            return reportError(ctx, name(), before.error());
        // An empty optional, as opposed to an error, means the store has no row for this ID.
        if (!before->has_value())
            return reportError(ctx, name(), QStringLiteral("there is no host %1").arg(id));
        auto confirmed = session->store->confirmHostKey(id);
        if (!confirmed)
            return reportError(ctx, name(), confirmed.error());
        // confirmHostKey reports false when it changed nothing. The row read above decides the
        // message: an empty fingerprint means there is nothing to confirm, and otherwise the key
        // is taken to be pinned already.
        if (!*confirmed)
            return reportError(ctx, name(),
                               (*before)->KeyFingerprint.isEmpty()
                                   ? QStringLiteral("%1 has no key on record to confirm").arg(id)
                                   : QStringLiteral("the key of %1 is pinned already").arg(id));
        WriteLog(QStringLiteral("host confirm: the learned key %1 of %2 is confirmed and pinned")
                     .arg((*before)->KeyFingerprint, id));
        ctx.out << id << ": the key " << (*before)->KeyFingerprint << " is confirmed\n";
        ctx.out.flush();
        return ExitOk;
    }

    // One handler serves forget-key and forget-legacy; key picks the store call and the log text.
    // On success nothing is printed, and the change only goes to the log.
    int forget(CommandContext &ctx, const QString &id, bool key)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        if (Status s = key ? session->store->forgetHostKey(id) : session->store->forgetHostLegacy(id); !s)
            return reportError(ctx, name(), s.error());
        WriteLog(key ? QStringLiteral("host forget-key: the key of %1 is forgotten").arg(id)
                     : QStringLiteral("host forget-legacy: %1 will be offered the secure protocol again").arg(id));
        return ExitOk;
    }

    // The name is checked before any session is opened: 1 to 50 characters and not "*". For
    // example, a 51-character name fails with ExitUsage.
    int group(CommandContext &ctx, const QString &id, const QString &groupName, bool add)
    {
        // "*" stands for every host where a group is named.
        if (groupName.isEmpty() || groupName.size() > 50 || groupName == QLatin1String("*"))
            return reportError(ctx, name(),
                               QStringLiteral("a group name has 1 to 50 characters and is not '*' ('%1')").arg(groupName),
                               ExitUsage);
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        Store &store = *session->store;
        // changed is false when the membership was already as asked, either already in the group
        // for add or not in it for remove.
        auto changed = add ? store.addHostToGroup(id, groupName) : store.removeHostFromGroup(id, groupName);
        if (!changed)
            return reportError(ctx, name(), changed.error());
        // Removing a missing membership is an error, but adding an existing one is reported and
        // ends with ExitOk, so "group add" can be repeated safely.
        if (!*changed && !add)
            return reportError(ctx, name(), QStringLiteral("%1 is not in the group %2").arg(id, groupName));
        if (!*changed) {
            ctx.out << id << " is in the group " << groupName << " already\n";
            ctx.out.flush();
            return ExitOk;
        }
        WriteLog(add ? QStringLiteral("host group: %1 is in the group %2").arg(id, groupName)
                     : QStringLiteral("host group: %1 is no longer in the group %2").arg(id, groupName));
        return ExitOk;
    }

    // fields holds ID, NAME, IP and PORT. Only the ID is trimmed here, and checkHostFields returns
    // the port as a number once all four pass.
    int add(CommandContext &ctx, const QStringList &fields)
    {
        const QString id = fields.at(0).trimmed();
        const auto checked = checkHostFields(id, fields.at(1), fields.at(2), fields.at(3));
        if (!checked)
            return reportError(ctx, name(), checked.error(), ExitUsage);
        const int port = *checked;
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        // upsertHost adds the host, or replaces the name, address and port of the row that already
        // has this ID.
        if (Status s = session->store->upsertHost({id, fields.at(1), fields.at(2), port}); !s)
            return reportError(ctx, name(), s.error());
        return ExitOk;
    }

    // Sets whether items from this host may replace the accounting program; unlike pin, it does
    // not check first that the host exists.
    int trust(CommandContext &ctx, const QString &id, bool trusted)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        if (Status s = session->store->setProgramUpdateTrusted(id, trusted); !s)
            return reportError(ctx, name(), s.error());
        return ExitOk;
    }

    // Pins a fingerprint typed by hand. Its shape is checked before any session is opened, and the
    // host must already exist.
    int pin(CommandContext &ctx, const QString &id, const QString &fingerprint)
    {
        if (!isFingerprint(fingerprint))
            return reportError(ctx, name(),
                               QStringLiteral("'%1' is neither yes/no nor a key fingerprint (64 hexadecimal digits, as "
                                              "'datacourier identity' prints it on that host)")
                                   .arg(fingerprint),
                               ExitUsage);
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        auto before = session->store->hostKey(id);
        if (!before)
            return reportError(ctx, name(), before.error());
        if (!before->has_value())
            return reportError(ctx, name(), QStringLiteral("there is no host %1").arg(id));
        // The key is stored with state "pinned" whatever state it had before, so this also
        // replaces a learned or different key.
        if (Status s = session->store->setHostKey(id, fingerprint, QStringLiteral("pinned")); !s)
            return reportError(ctx, name(), s.error());
        const QString old = (*before)->KeyFingerprint;
        // The log keeps the replaced fingerprint only when there was one and it differs from the
        // new one; re-pinning the same key logs the plain form.
        WriteLog(old.isEmpty() || old == fingerprint
                     ? QStringLiteral("host trust: the key %1 of %2 is pinned").arg(fingerprint, id)
                     : QStringLiteral("host trust: the key of %1 is now %2 (it was %3)").arg(id, fingerprint, old));
        return ExitOk;
    }

    // The card is parsed before any session opens, so malformed card text fails with ExitUsage and
    // never touches the store.
    int import(CommandContext &ctx, const QString &text)
    {
        const auto card = HostCard::parse(text);
        if (!card)
            return reportError(ctx, name(), card.error(), ExitUsage);
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        // The active host's ID is the first value of its row. If that lookup fails or finds no
        // row, this check is skipped and the import goes ahead.
        auto active = session->store->ActiveHost();
        if (active && active->has_value() && !(*active)->values.isEmpty()
            && (*active)->values.first().toString() == card->hostId)
            return reportError(ctx, name(), QStringLiteral("the card is this host's own (%1)").arg(card->hostId));
        // Two separate writes: if pinning the key fails after this upsert, the host row stays
        // added or updated without the card's key.
        if (Status s = session->store->upsertHost({card->hostId, card->hostName, card->address, card->port}); !s)
            return reportError(ctx, name(), s.error());
        if (Status s = session->store->setHostKey(card->hostId, card->fingerprint, QStringLiteral("pinned")); !s)
            return reportError(ctx, name(), s.error());
        // The three strings fill %1 to %3 in one call; the port is an int and needs its own arg
        // for %4, and the fingerprint then fills %5.
        WriteLog(QStringLiteral("host import: %1 (%2) at %3:%4 with the key %5 pinned")
                     .arg(card->hostId, card->hostName, card->address)
                     .arg(card->port)
                     .arg(card->fingerprint));
        ctx.out << card->hostId << " is known with its key pinned\n";
        ctx.out.flush();
        return ExitOk;
    }

    // Checks run in order: the host must not be the active one (this holds even with --force),
    // then no items may wait for it unless --force, then the row is deleted.
    int remove(CommandContext &ctx, const QString &id, bool force)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        auto config = session->store->Config();
        if (!config)
            return reportError(ctx, name(), config.error());
        // Config comes back as (column, value) pairs; only the ActiveHostID column is compared
        // with the ID.
        for (const auto &[column, value] : *config)
            if (column == QLatin1String("ActiveHostID") && value.toString() == id)
                return reportError(ctx, name(), QStringLiteral("%1 is this host (ActiveHostID); it cannot be removed").arg(id));
        // Its waiting items would wait unseen: the waiting list shows only
        // items for hosts.
        auto hosts = session->store->HostsStatus();
        if (!hosts)
            return reportError(ctx, name(), hosts.error());
        // A host missing from the status rows passes this check, and the delete below then reports
        // that there is no such host.
        for (const HostStatusRow &h : *hosts)
            if (h.HostID == id && h.FilesReadyToSend > 0 && !force)
                return reportError(ctx, name(),
                                   QStringLiteral("%1 item(s) wait to be sent to %2; remove them first "
                                                  "('queue clear --to %2') or add --force to keep them waiting "
                                                  "until the host is added again")
                                       .arg(h.FilesReadyToSend)
                                       .arg(id));
        auto removed = session->store->deleteHost(id);
        if (!removed)
            return reportError(ctx, name(), removed.error());
        // deleteHost returns the number of rows removed; zero means no host had this ID.
        if (*removed == 0)
            return reportError(ctx, name(), QStringLiteral("there is no host %1").arg(id));
        return ExitOk;
    }
};

} // namespace

// Factory through which the host command is handed out; each call returns a new instance.
std::unique_ptr<Command> makeHostCommand()
{
    return std::make_unique<HostCommand>();
}

} // namespace dc
