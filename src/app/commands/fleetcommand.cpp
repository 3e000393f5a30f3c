/*
 * Implements fleet, which reports, for each row the store returns, what this host has recorded
 * about another host: contact times, address, clock difference, queue counts and failures. It
 * opens the home the way a start does and asks the store for FleetRow records using its own
 * HostID. It prints them either as a text table or, with the JSON option, as a single object. Both
 * forms take each state from stateOf with the same current time and StaleAfterSecond, so they
 * agree.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"
#include "app/commands/jsonoutput.h"
#include "app/commands/texttable.h"
#include "app/commands/unreachablehosts.h"

#include "app/fleetwatch.h"

#include <QCommandLineParser>

namespace dc {

namespace {

// Picks the largest unit that still gives at least two of it, truncating: 119 gives '119 s', 150
// gives '2 min', 7200 gives '2 h' and 200000 gives '2 d'.
QString ageText(qint64 seconds)
{
    if (seconds < 120)
        return QStringLiteral("%1 s").arg(seconds);
    if (seconds < 7200)
        return QStringLiteral("%1 min").arg(seconds / 60);
    if (seconds < 2 * 86400)
        return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 d").arg(seconds / 86400);
}

// "5 min ago", or "-" when it never happened.
QString agoText(const QDateTime &t, const QDateTime &now)
{
    // A time after now counts as zero seconds, so it shows as '0 s ago' rather than a negative
    // age.
    return t.isValid() ? ageText(std::max<qint64>(0, t.secsTo(now))) + QStringLiteral(" ago") : QStringLiteral("-");
}

// A stale host stays stale while it cannot be reached either (monitoring
// looks for "stale"; its wait shows with its last failure); any other host
// that cannot be reached is unreachable, whether in contact once or never.
QString stateOf(const FleetRow &r, const QDateTime &now, int staleAfter)
{
    // A host that is neither stale nor unreachable is current once lastContact is valid, and never
    // otherwise.
    if (isStale(r, now, staleAfter))
        return QStringLiteral("stale");
    if (r.UnreachableSince.isValid())
        return QStringLiteral("unreachable");
    return r.lastContact().isValid() ? QStringLiteral("current") : QStringLiteral("never");
}

class FleetCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("fleet"); }
    QString summary() const override { return QStringLiteral("Show what this host knows of every other host"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Shows per other host what this host has learned while it works: the last contact\n"
            "each way (an answer from it; it came in), the address it last came from and how\n"
            "often that changed, its clock's difference at its last answer, its items waiting,\n"
            "being retried and set aside, the oldest waiting item's age, the last failure, and\n"
            "whether it speaks the secure protocol. A host not in contact for longer than\n"
            "StaleAfterSecond ('config set StaleAfterSecond N') is stale; one never in contact\n"
            "shows as never. A host that could not be reached (and is not stale) is unreachable;\n"
            "the last failure then starts with since when and the time of its next attempt (its\n"
            "items wait until then)."));
        const QCommandLineOption json = jsonOption();
        parser.addOption(json);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;
        // The full start path, settings included, is needed for HostID and StaleAfterSecond.
        std::shared_ptr<StartupContext> session = openHostSession(ctx, exitCode);
        if (!session)
            return exitCode;
        const Settings &s = session->settings;
        auto rows = session->store->fleet(s.HostID);
        if (!rows)
            return reportError(ctx, name(), rows.error());
        // One time is taken for all rows, so every age and state in a report is measured against
        // the same moment.
        const QDateTime now = QDateTime::currentDateTime();
        if (parser.isSet(json)) {
            QJsonArray hosts;
            for (const FleetRow &r : *rows)
                hosts.append(toJson(r, now, s.StaleAfterSecond));
            // The JSON form also records the host, the report time and the stale limit each state
            // was judged with.
            printJson(ctx.out, QJsonObject{{QStringLiteral("hostId"), s.HostID},
                                           {QStringLiteral("time"), jsonTime(now)},
                                           {QStringLiteral("staleAfterSeconds"), s.StaleAfterSecond},
                                           {QStringLiteral("hosts"), hosts}});
            return ExitOk;
        }
        TextTable table({QStringLiteral("HostID"), QStringLiteral("State"), QStringLiteral("Protocol"),
                         QStringLiteral("LastIn"), QStringLiteral("LastOut"), QStringLiteral("Address"),
                         QStringLiteral("Clock"), QStringLiteral("Waiting"), QStringLiteral("Retrying"),
                         QStringLiteral("SetAside"), QStringLiteral("Oldest"), QStringLiteral("LastFailure")});
        for (const FleetRow &r : *rows) {
            // The configured HostIP is shown until an address has been seen, and a change count is
            // appended only when it is nonzero, e.g. 'X (3 changes)'.
            QString address = r.LastAddress.isEmpty() ? r.HostIP : r.LastAddress;
            if (r.AddressChanges > 0)
                address += QStringLiteral(" (%1 changes)").arg(r.AddressChanges);
            QString protocol = r.Protocol.isEmpty() ? QStringLiteral("-") : r.Protocol;
            // Only KeyState 'learned' gets a note; any refused key is appended after it.
            if (r.KeyState == QLatin1String("learned"))
                protocol += QStringLiteral(", key learned (not confirmed)");
            if (!r.KeyMismatch.isEmpty())
                protocol += QStringLiteral(", refused a key: ") + r.KeyMismatch;
            // The clock column adds '+' only for positive offsets, because negative numbers carry
            // their own sign: 5 gives '+5 s', -3 gives '-3 s', 0 gives '0 s', and a missing offset
            // gives '-'.
            table.add({r.HostID, stateOf(r, now, s.StaleAfterSecond), protocol,
                       agoText(r.LastContactIn, now), agoText(r.LastContactOut, now), address,
                       r.ClockOffsetSecond ? QStringLiteral("%1%2 s").arg(*r.ClockOffsetSecond > 0 ? QStringLiteral("+") : QString()).arg(*r.ClockOffsetSecond)
                                           : QStringLiteral("-"),
                       QString::number(r.Waiting), QString::number(r.Retrying), QString::number(r.SetAside),
                       r.OldestWaiting.isValid() ? ageText(std::max<qint64>(0, r.OldestWaiting.secsTo(now))) : QStringLiteral("-"),
                       failureText(r, now)});
        }
        // The text form ends by printing the table; the JSON form returns before any table is
        // built.
        table.print(ctx.out);
        return ExitOk;
    }

private:
    // The last failure, after the wait it led to while that lasts.
    static QString failureText(const FleetRow &r, const QDateTime &now)
    {
        // For example, an unreachable host gives its unreachableText, then '; ', then something
        // like '4 min ago: ' followed by the reason; a host with no failure gives '-'.
        QStringList parts;
        if (r.UnreachableSince.isValid())
            parts << unreachableText(r);
        if (r.LastFailureAt.isValid())
            parts << agoText(r.LastFailureAt, now) + QStringLiteral(": ") + r.LastFailureReason;
        return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral("; "));
    }

    static QJsonObject toJson(const FleetRow &r, const QDateTime &now, int staleAfter)
    {
        // A missing offset becomes JSON null rather than 0, so 'no answer yet' and 'same clock'
        // stay distinct.
        auto number = [](const std::optional<qint64> &n) { return n ? QJsonValue(*n) : QJsonValue(QJsonValue::Null); };
        // The fields follow the table but stay raw: times go through jsonTime, an empty KeyState
        // becomes 'none', the oldest item's age is clamped at zero seconds, and the configured
        // address and port appear next to the last seen address.
        return {
            {QStringLiteral("hostId"), r.HostID},
            {QStringLiteral("hostName"), r.HostName},
            {QStringLiteral("state"), stateOf(r, now, staleAfter)},
            {QStringLiteral("staleSince"), jsonTime(r.StaleSince)},
            {QStringLiteral("unreachableSince"), jsonTime(r.UnreachableSince)},
            {QStringLiteral("nextAttemptAt"), jsonTime(r.NextAttemptAt)},
            {QStringLiteral("protocol"), jsonText(r.Protocol)},
            {QStringLiteral("keyState"), r.KeyState.isEmpty() ? QStringLiteral("none") : r.KeyState},
            {QStringLiteral("refusedKey"), jsonText(r.KeyMismatch)},
            {QStringLiteral("lastContactIn"), jsonTime(r.LastContactIn)},
            {QStringLiteral("lastContactOut"), jsonTime(r.LastContactOut)},
            {QStringLiteral("configuredAddress"), r.HostIP},
            {QStringLiteral("port"), r.HostPort},
            {QStringLiteral("lastAddress"), jsonText(r.LastAddress)},
            {QStringLiteral("addressChanges"), r.AddressChanges},
            {QStringLiteral("addressChangedAt"), jsonTime(r.AddressChangedAt)},
            {QStringLiteral("clockOffsetSeconds"), number(r.ClockOffsetSecond)},
            {QStringLiteral("clockAnsweredAt"), jsonTime(r.ClockAnsweredAt)},
            {QStringLiteral("waiting"), r.Waiting},
            {QStringLiteral("retrying"), r.Retrying},
            {QStringLiteral("setAside"), r.SetAside},
            {QStringLiteral("oldestWaiting"), jsonTime(r.OldestWaiting)},
            {QStringLiteral("oldestWaitingSeconds"),
             r.OldestWaiting.isValid() ? QJsonValue(std::max<qint64>(0, r.OldestWaiting.secsTo(now))) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("lastFailureAt"), jsonTime(r.LastFailureAt)},
            {QStringLiteral("lastFailure"), jsonText(r.LastFailureReason)},
        };
    }
};

} // namespace

std::unique_ptr<Command> makeFleetCommand()
{
    return std::make_unique<FleetCommand>();
}

} // namespace dc
