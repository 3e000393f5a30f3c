/*
 * Implements the init subcommand, which sets up an installation home: its folders, the database
 * and its full schema, this host's Host row, the single Config row, PreConfig.xml and the host's
 * key identity. Every option is checked before anything is created on disk. The steps run in a
 * fixed order: folders, then the database and schema, then the rows, then PreConfig.xml and the
 * identity. Because of that order, a database that fails to open leaves no PreConfig.xml, and a
 * later attempt needs no --force. newConfigValues is used only when the Config table is empty.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"

#include "db/schema.h"
#include "platform/networkadapters.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

namespace dc {

namespace {

// Config values of a new installation. Clock synchronisation starts off:
// there is no reference host yet.
QList<QPair<QString, QVariant>> newConfigValues(const QString &hostId, const QString &company, const QString &home)
{
    // Column and value pairs, written one at a time through setConfigValue. The program path is
    // the home root, and ActiveHostUpdatePath is the DataTransfer folder inside it.
    return {
        {QStringLiteral("ActiveHostID"), hostId},
        {QStringLiteral("TransferInvervalInSecond"), 5},
        {QStringLiteral("AutoApplyReceivedFiles"), 0},
        {QStringLiteral("ProgramBinaryPath"), home},
        {QStringLiteral("ProgramBinaryName"), QStringLiteral("tvnShopLedger.exe")},
        {QStringLiteral("OldFileAgeInDay"), 30},
        {QStringLiteral("SyncTimeMinute"), -1},
        {QStringLiteral("SyncTimeHostID"), QStringLiteral("")},
        {QStringLiteral("CompanyID"), company},
        {QStringLiteral("ClientByClientTransfer"), 0},
        {QStringLiteral("ActiveHostUpdatePath"), QDir(home).filePath(QStringLiteral("DataTransfer"))},
    };
}

class InitCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("init"); }
    QString summary() const override { return QStringLiteral("Create an installation home, its database and this host"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Creates the home (PreConfig.xml, temp/, DataTransfer/), the database with its whole schema,\n"
            "the Config row and this host's Host row. SQLite in the home is the default; --postgres\n"
            "uses a PostgreSQL server instead (the password is read from standard input)."));
        const QCommandLineOption hostId(QStringLiteral("host-id"), QStringLiteral("This host's code."), QStringLiteral("ID"));
        const QCommandLineOption hostName(QStringLiteral("host-name"), QStringLiteral("Display name."), QStringLiteral("NAME"));
        const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port to listen on."), QStringLiteral("N"));
        const QCommandLineOption ip(QStringLiteral("ip"), QStringLiteral("Address other hosts reach this one under (default: first local address)."), QStringLiteral("ADDR"));
        const QCommandLineOption company(QStringLiteral("company"), QStringLiteral("Company code (default 12345678)."), QStringLiteral("CODE"));
        const QCommandLineOption postgres(QStringLiteral("postgres"), QStringLiteral("PostgreSQL server as host[:port]."), QStringLiteral("SERVER"));
        const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("SQLite file (default tvnDC.sqlite) or PostgreSQL database name."), QStringLiteral("NAME"));
        const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("PostgreSQL user."), QStringLiteral("USER"));
        const QCommandLineOption passwordStdin(QStringLiteral("password-stdin"), QStringLiteral("Read the PostgreSQL password from standard input."));
        const QCommandLineOption force(QStringLiteral("force"), QStringLiteral("Set up a home that already has a PreConfig.xml again."));
        parser.addOptions({hostId, hostName, port, ip, company, postgres, database, user, passwordStdin, force});
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;

        // The host ID is trimmed and must have 1 to 50 characters; a missing --host-id gives an
        // empty value and fails here.
        const QString id = parser.value(hostId).trimmed();
        if (id.isEmpty() || id.size() > 50)
            return reportError(ctx, name(), QStringLiteral("--host-id is required (at most 50 characters)"), ExitUsage);
        const QString displayName = parser.value(hostName).trimmed();
        if (displayName.isEmpty())
            return reportError(ctx, name(), QStringLiteral("--host-name is required"), ExitUsage);
        bool portOk = false;
        // toInt fails for a missing or non-numeric value. A number such as 70000 parses but fails
        // the 1 to 65535 range.
        const int portNumber = parser.value(port).toInt(&portOk);
        if (!portOk || portNumber < 1 || portNumber > 65535)
            return reportError(ctx, name(), QStringLiteral("--port must be a number from 1 to 65535"), ExitUsage);
        // Without --ip the first local address is used, and loopback if none is found. Whatever
        // results must parse as IPv4, so "::1" or a host name is rejected.
        QString address = parser.isSet(ip) ? parser.value(ip).trimmed() : firstLocalAddress();
        if (address.isEmpty())
            address = QStringLiteral("127.0.0.1");
        if (QHostAddress(address).protocol() != QAbstractSocket::IPv4Protocol)
            return reportError(ctx, name(), QStringLiteral("--ip must be an IPv4 address"), ExitUsage);
        // This code is the default only when --company is absent. For an existing Config row the
        // company is overwritten only when --company is given.
        const QString companyCode = parser.isSet(company) ? parser.value(company) : QStringLiteral("12345678");

        const InstallationHome home = InstallationHome::resolve(ctx.homeOption);
        // An existing PreConfig.xml stops the command unless --force is given; without one, no
        // flag is needed.
        if (QFileInfo::exists(home.preConfigPath()) && !parser.isSet(force))
            return reportError(ctx, name(),
                               QStringLiteral("%1 already exists; use --force to set the home up again")
                                   .arg(home.preConfigPath()));

        PreConfiguration pre;
        if (parser.isSet(postgres)) {
            pre.backend = DatabaseBackend::PostgreSQL;
            pre.DCServer = parser.value(postgres);
            pre.DCDBName = parser.isSet(database) ? parser.value(database) : QStringLiteral("tvnDC");
            pre.DCDBUser = parser.value(user);
            if (parser.isSet(passwordStdin)) {
                // The password is read as one line from standard input only with --password-stdin.
                // A trailing carriage return is dropped so it does not become part of the
                // password.
                pre.DCDBPassword = ctx.in.readLine();
                if (pre.DCDBPassword.endsWith(QLatin1Char('\r')))
                    pre.DCDBPassword.chop(1);
            }
        } else {
            pre.DCDBName = parser.isSet(database) ? parser.value(database) : QStringLiteral("tvnDC.sqlite");
        }

        // Creates the home root, its temp folder and its DataTransfer folder; the first failure
        // stops the command.
        for (const QString &dir : {home.root(), home.tempPath(), home.dataTransferPath()})
            if (Status s = CreateFolderTree(dir); !s)
                return reportError(ctx, name(), s.error());

        // The database first: PreConfig.xml is written only once it works.
        auto opened = Store::open(connectionParams(pre, home));
        if (!opened)
            return reportError(ctx, name(), opened.error());
        Store &store = **opened;
        // The three schema steps run in this order on the open store, and the first failure aborts
        // before any row is written.
        for (auto step : {schema::ensureBaseTables, schema::ApplyDBChanges, schema::repairStartupSchema})
            if (Status s = step(store); !s)
                return reportError(ctx, name(), s.error());

        // Upserting lets a --force run update this host's existing row instead of failing on a
        // duplicate ID.
        if (Status s = store.upsertHost({id, displayName, address, portNumber}); !s)
            return reportError(ctx, name(), s.error());
        auto rows = store.configRowCount();
        if (!rows)
            return reportError(ctx, name(), rows.error());
        // The Config table must hold at most one row. An empty table gets a new row seeded with
        // the defaults, and an existing row keeps its values apart from ActiveHostID and, if
        // given, CompanyID.
        if (*rows > 1)
            return reportError(ctx, name(), QStringLiteral("the Config table holds %1 rows; it must hold one").arg(*rows));
        if (*rows == 0) {
            if (Status s = store.insertConfigRow(id); !s)
                return reportError(ctx, name(), s.error());
            for (const auto &[column, value] : newConfigValues(id, companyCode, home.root()))
                if (Status s = store.setConfigValue(column, value); !s)
                    return reportError(ctx, name(), s.error());
        } else {
            if (Status s = store.setConfigValue(QStringLiteral("ActiveHostID"), id); !s)
                return reportError(ctx, name(), s.error());
            if (parser.isSet(company))
                if (Status s = store.setConfigValue(QStringLiteral("CompanyID"), companyCode); !s)
                    return reportError(ctx, name(), s.error());
        }

        if (Status s = savePreConfiguration(home.preConfigPath(), pre); !s)
            return reportError(ctx, name(), s.error());
        keepHomeToOwner(home, connectionParams(pre, home));
        // The identity other hosts will pin (kept when the home is set up
        // again: they may have pinned it already).
        StartupContext identity;
        // Only the home and the host ID are filled in for ensureHostIdentity; the other settings
        // stay at their defaults.
        identity.home = home;
        identity.settings.HostID = id;
        auto fingerprint = ensureHostIdentity(identity);
        if (!fingerprint)
            return reportError(ctx, name(), fingerprint.error());
        // Reports the home, the host and its address, the database description from
        // connectionParams and the key fingerprint.
        ctx.out << "Home " << home.root() << " is ready: host " << id << " (" << displayName << ") on "
                << address << ":" << portNumber << ", " << connectionParams(pre, home).describe() << "\n"
                << "Key fingerprint: " << *fingerprint << "\n";
        ctx.out.flush();
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeInitCommand()
{
    return std::make_unique<InitCommand>();
}

} // namespace dc
