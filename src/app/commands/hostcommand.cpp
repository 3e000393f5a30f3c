#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"
#include "app/commands/texttable.h"

#include <QCommandLineParser>
#include <QHostAddress>

namespace dc {

namespace {

class HostCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("host"); }
    QString summary() const override
    {
        return QStringLiteral("List, add or remove the company's hosts (add|list|remove|trust)");
    }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "host list                    every host of the Host table\n"
            "host add ID NAME IP PORT     add a host, or change the one with that ID\n"
            "host remove ID [--force]     remove a host (not the active one); --force when items wait for it\n"
            "host trust ID yes|no         whether items from that host may replace the accounting program"));
        parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("add, list, remove or trust"));
        const QCommandLineOption force(QStringLiteral("force"),
                                       QStringLiteral("Remove the host even though items wait for it."));
        parser.addOption(force);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        const QStringList pos = parser.positionalArguments();
        const QString action = pos.value(0);
        if (action == QLatin1String("list") && pos.size() == 1)
            return list(ctx);
        if (action == QLatin1String("add") && pos.size() == 5)
            return add(ctx, pos.mid(1));
        if (action == QLatin1String("remove") && pos.size() == 2)
            return remove(ctx, pos.at(1), parser.isSet(force));
        if (action == QLatin1String("trust") && pos.size() == 3
            && (pos.at(2) == QLatin1String("yes") || pos.at(2) == QLatin1String("no")))
            return trust(ctx, pos.at(1), pos.at(2) == QLatin1String("yes"));
        return reportError(ctx, name(),
                           QStringLiteral("expected 'list', 'add ID NAME IP PORT', 'remove ID' or 'trust ID yes|no'; "
                                          "see --help"),
                           ExitUsage);
    }

private:
    int list(CommandContext &ctx)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        auto hosts = session->store->Hosts();
        if (!hosts)
            return reportError(ctx, name(), hosts.error());
        TextTable table({QStringLiteral("HostID"), QStringLiteral("HostName"), QStringLiteral("HostIP"),
                         QStringLiteral("HostPort")});
        for (const HostRow &h : *hosts)
            table.add({h.HostID, h.HostName, h.HostIP, QString::number(h.HostPort)});
        table.print(ctx.out);
        return ExitOk;
    }

    int add(CommandContext &ctx, const QStringList &fields)
    {
        const QString id = fields.at(0).trimmed();
        if (id.isEmpty() || id.size() > 50)
            return reportError(ctx, name(), QStringLiteral("the host ID must have 1 to 50 characters"), ExitUsage);
        if (fields.at(1).size() > 100)
            return reportError(ctx, name(), QStringLiteral("the host name may have at most 100 characters"), ExitUsage);
        if (QHostAddress(fields.at(2)).protocol() != QAbstractSocket::IPv4Protocol)
            return reportError(ctx, name(), QStringLiteral("'%1' is not an IPv4 address").arg(fields.at(2)), ExitUsage);
        bool ok = false;
        const int port = fields.at(3).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return reportError(ctx, name(), QStringLiteral("the port must be a number from 1 to 65535"), ExitUsage);
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        if (Status s = session->store->upsertHost({id, fields.at(1), fields.at(2), port}); !s)
            return reportError(ctx, name(), s.error());
        return ExitOk;
    }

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

    int remove(CommandContext &ctx, const QString &id, bool force)
    {
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        auto config = session->store->Config();
        if (!config)
            return reportError(ctx, name(), config.error());
        for (const auto &[column, value] : *config)
            if (column == QLatin1String("ActiveHostID") && value.toString() == id)
                return reportError(ctx, name(), QStringLiteral("%1 is this host (ActiveHostID); it cannot be removed").arg(id));
        // Its waiting items would wait unseen: the waiting list shows only
        // items for hosts.
        auto hosts = session->store->HostsStatus();
        if (!hosts)
            return reportError(ctx, name(), hosts.error());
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
        if (*removed == 0)
            return reportError(ctx, name(), QStringLiteral("there is no host %1").arg(id));
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeHostCommand()
{
    return std::make_unique<HostCommand>();
}

} // namespace dc
