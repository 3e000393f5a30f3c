/*
 * Implements the config subcommand, which reads and changes the Config row through an admin
 * session. execute parses the arguments, routes each accepted shape to get, set or setCode, and
 * rejects anything else with ExitUsage. Each path checks what it can without the database first
 * (key names, value types, the code on standard input), and only then opens the home. Secret
 * columns are masked on output. Hashed access-code columns can only be written through set-code,
 * which stores the result of hashSecret.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"

#include "db/accesscodes.h"
#include "db/configcolumns.h"
#include "platform/secrethash.h"
#include "platform/conversions.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace dc {

namespace {

class ConfigCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("config"); }
    QString summary() const override { return QStringLiteral("Show or change this host's settings (get|set)"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        // The known column names go into the help text, so --help lists every valid key.
        QStringList columns;
        for (const ConfigColumn &c : configColumns())
            columns << QLatin1String(c.name);
        QCommandLineParser parser;
        parser.setApplicationDescription(
            QStringLiteral("config get [KEY]        all settings, or one\n"
                           "config set KEY VALUE    change one setting (takes effect at the next start)\n"
                           "config set KEY --null   clear a setting that may be empty\n"
                           "config set-code settings|delete-all\n"
                           "                        change an access code of the desktop; the new code is\n"
                           "                        read from standard input and stored as a salted hash\n\nKeys: ")
            + columns.join(QStringLiteral(", ")));
        const QCommandLineOption null(QStringLiteral("null"), QStringLiteral("Set the value to NULL."));
        parser.addOption(null);
        parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("get or set"));
        // "config set SyncTimeMinute -1": a negative number is a value here,
        // not an option, so it is taken out before the parser sees it.
        QStringList rest = args;
        QString negativeValue;
        // Only the third argument of a set is checked. For example, 'set SyncTimeMinute -1' is
        // parsed as 'set SyncTimeMinute', and '-1' is put back at index 2 afterwards.
        if (rest.size() >= 3 && rest.at(0) == QLatin1String("set")
            && QRegularExpression(QStringLiteral("^-[0-9]+$")).match(rest.at(2)).hasMatch())
            negativeValue = rest.takeAt(2);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), rest, exitCode))
            return exitCode;
        QStringList pos = parser.positionalArguments();
        if (!negativeValue.isEmpty())
            pos.insert(std::min<qsizetype>(2, pos.size()), negativeValue);
        const QString action = pos.value(0);
        // Accepted shapes are get with zero or one key, set KEY VALUE without --null, set KEY with
        // --null, and set-code WHICH. Anything else, including --null together with a value, is a
        // usage error.
        if (action == QLatin1String("get") && pos.size() <= 2)
            return get(ctx, pos.value(1));
        if (action == QLatin1String("set") && pos.size() == 3 && !parser.isSet(null))
            return set(ctx, pos.at(1), pos.at(2), false);
        if (action == QLatin1String("set") && pos.size() == 2 && parser.isSet(null))
            return set(ctx, pos.at(1), QString(), true);
        if (action == QLatin1String("set-code") && pos.size() == 2 && !parser.isSet(null))
            return setCode(ctx, pos.at(1));
        return reportError(ctx, name(), QStringLiteral("expected 'get [KEY]' or 'set KEY VALUE'; see --help"), ExitUsage);
    }

private:
    int get(CommandContext &ctx, const QString &key)
    {
        const ConfigColumn *column = nullptr;
        // An empty key means all settings; a named key must exist before the database is opened.
        if (!key.isEmpty() && !(column = findConfigColumn(key)))
            return reportError(ctx, name(), QStringLiteral("there is no setting %1").arg(key), ExitUsage);
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        auto row = session->store->Config();
        if (!row)
            return reportError(ctx, name(), row.error());
        if (row->isEmpty())
            return reportError(ctx, name(), QStringLiteral("the Config table has no row; run 'datacourier init'"));
        // Each entry pairs a column name with its value; a NULL value prints as empty text.
        for (const auto &[col, value] : *row) {
            const ConfigColumn *described = findConfigColumn(col);
            QString shown = value.isNull() ? QString() : value.toString();
            // Secret values show as eight asterisks, but an empty secret stays empty, so an unset
            // one can be told apart.
            if (described && described->secret && !shown.isEmpty())
                shown = QStringLiteral("********");
            if (column) {
                if (col == QLatin1String(column->name))
                    ctx.out << shown << "\n";
            } else {
                ctx.out << col << "=" << shown << "\n";
            }
        }
        ctx.out.flush();
        return ExitOk;
    }

    int set(CommandContext &ctx, const QString &key, const QString &text, bool toNull)
    {
        const ConfigColumn *column = findConfigColumn(key);
        if (!column)
            return reportError(ctx, name(), QStringLiteral("there is no setting %1").arg(key), ExitUsage);
        // Access-code columns are refused here, so only set-code, which stores a hash, writes
        // them.
        if (column->hashed)
            return reportError(ctx, name(), QStringLiteral("%1 is an access code; use 'config set-code'").arg(key),
                               ExitUsage);
        QVariant value;
        // With --null the value is left as a null QVariant, which is allowed only on nullable
        // columns.
        if (toNull) {
            if (!column->nullable)
                return reportError(ctx, name(), QStringLiteral("%1 may not be empty").arg(key), ExitUsage);
        } else if (column->kind == ConfigColumn::Kind::Integer) {
            bool ok = false;
            // Surrounding spaces are ignored: ' 15 ' gives 15, while '15m' fails.
            const int n = text.trimmed().toInt(&ok);
            if (!ok)
                return reportError(ctx, name(), QStringLiteral("%1 needs a whole number").arg(key), ExitUsage);
            if (QLatin1String(column->name) == QLatin1String("SyncTimeMinute") && (n < -1 || n > 59))
                return reportError(ctx, name(), QStringLiteral("SyncTimeMinute is -1 (off) or a minute 0 to 59"), ExitUsage);
            value = n;
        } else if (column->kind == ConfigColumn::Kind::Flag) {
            const auto b = legacyToBoolean(text);
            if (!b)
                return reportError(ctx, name(), QStringLiteral("%1 needs true or false").arg(key), ExitUsage);
            // Flags are stored as 1 or 0.
            value = *b ? 1 : 0;
        } else {
            value = text;
        }

        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        Store &store = *session->store;
        // ActiveHostID must name a host already in the store; a lookup error and a missing host
        // give separate messages.
        if (QLatin1String(column->name) == QLatin1String("ActiveHostID")) {
            auto host = store.HostByID(text);
            if (!host)
                return reportError(ctx, name(), host.error());
            if (!host->has_value())
                return reportError(ctx, name(), QStringLiteral("there is no host %1; add it first").arg(text));
        }
        // A store without a Config row is refused before anything is written.
        auto rows = store.configRowCount();
        if (!rows)
            return reportError(ctx, name(), rows.error());
        if (*rows == 0)
            return reportError(ctx, name(), QStringLiteral("the Config table has no row; run 'datacourier init'"));
        if (Status s = store.setConfigValue(QLatin1String(column->name), value); !s)
            return reportError(ctx, name(), s.error());
        return ExitOk;
    }

    // The code comes from standard input, never from the arguments, so it
    // does not end up in the shell's history or the process list.
    static constexpr int kShortCode = 6;

    int setCode(CommandContext &ctx, const QString &which)
    {
        const AccessCodeColumn *code = findAccessCodeColumn(which);
        if (!code)
            return reportError(ctx, name(), QStringLiteral("set-code takes 'settings' or 'delete-all'"), ExitUsage);
        // Only the first line is read. An empty line leaves the stored code untouched and needs no
        // database.
        const QString newCode = ctx.in.readLine();
        if (newCode.isEmpty())
            return reportError(ctx, name(), QStringLiteral("no code on standard input; nothing changed"), ExitUsage);
        int rc = ExitOk;
        auto session = openAdminSession(ctx, rc);
        if (!session)
            return rc;
        Store &store = *session->store;
        auto rows = store.configRowCount();
        if (!rows)
            return reportError(ctx, name(), rows.error());
        if (*rows == 0)
            return reportError(ctx, name(), QStringLiteral("the Config table has no row; run 'datacourier init'"));
        if (Status s = store.setConfigValue(QLatin1String(code->column), hashSecret(newCode)); !s)
            return reportError(ctx, name(), s.error());
        // The hash does not protect a short code: every code of four digits
        // is tried in about a minute.
        if (newCode.size() < kShortCode)
            ctx.err << "datacourier config: warning: the code is stored, but it is shorter than " << kShortCode
                    << " characters; whoever can read the database can find a short code by trying them all\n";
        // Any short-code warning is written after the code is stored, and the exit status stays
        // ExitOk, so a four-character code is kept and only warned about.
        ctx.err.flush();
        return ExitOk;
    }
};

} // namespace

std::unique_ptr<Command> makeConfigCommand()
{
    return std::make_unique<ConfigCommand>();
}

} // namespace dc
