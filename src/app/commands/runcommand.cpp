#include "app/commands/builtincommands.h"

#include "app/courierhost.h"
#include "app/instanceguard.h"
#include "app/localrequests.h"
#include "app/portlock.h"
#include "app/startup.h"
#include "platform/processlauncher.h"
#include "platform/shutdownsignals.h"
#include "platform/systemdnotify.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <utility>

namespace dc {

namespace {

class RunCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("run"); }
    QString summary() const override { return QStringLiteral("Run the host until stopped (the default)"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(
            QStringLiteral("Runs this host: listens for other hosts, sends its queue and "
                           "logs to temp/tvnDC-LOG-<date>.log until SIGINT, SIGTERM or SIGHUP."));
        const QCommandLineOption headless(QStringLiteral("headless"),
                                          QStringLiteral("Run without any window."));
        const QCommandLineOption silent(QStringLiteral("silent"),
                                        QStringLiteral("Do not bring a running instance's window forward."));
        const QCommandLineOption noMaintenance(QStringLiteral("no-maintenance"),
                                               QStringLiteral("Do not start the maintenance pass in the background."));
        parser.addOption(headless);
        parser.addOption(silent);
        parser.addOption(noMaintenance);
        int exitCode = ExitOk;
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;

        // On a desktop a failed start also says why in a message box: a
        // clerk who double-clicked the icon sees no log and no terminal.
        const bool onDesktop = ctx.desktop && !parser.isSet(headless);
        // Under systemd each line of standard error is a journal entry;
        // a priority in front lets `journalctl -p warning` find the trouble.
        const bool journal = systemd::standardErrorIsJournal();
        auto fail = [&ctx, onDesktop, journal](const QString &message, bool notice = true) {
            ctx.err << (journal ? systemd::withJournalPriority(message, systemd::JournalPriority::Error) : message)
                    << "\n";
            ctx.err.flush();
            if (notice && onDesktop && ctx.desktopFailure)
                ctx.desktopFailure(message);
            return int(ExitFailure);
        };

        auto prepared = prepareStart(ctx.homeOption, parser.isSet(silent));
        if (!prepared)
            return fail(prepared.error());
        std::shared_ptr<StartupContext> start = *prepared;

        // Headless: the screen lines of the log go to standard error.
        QObject::connect(start->log.get(), &ActivityLog::screenLine, start->log.get(),
                         [&ctx, journal](const QString &line) {
                             ctx.err << (journal ? systemd::withJournalPriority(line, systemd::journalPriority(line))
                                                 : line)
                                     << "\n";
                             ctx.err.flush();
                         });

        if (Status s = openDatabaseAndLoadSettings(*start); !s)
            return fail(s.error());

        // One listener per port: a live copy recorded in the Lock table wins.
        if (!start->hasActiveHost) // the Config row or its host is missing; the message says so
            return fail(startupFailure(Status::failureOf(start->settings.hostPortNumber())).error());
        const quint16 port = start->settings.Port;
        auto holder = findLivePortHolder(*start->store, port);
        if (!holder)
            return fail(startupFailure(Status::failureOf(holder)).error());
        if (holder->has_value()) {
            const QString report = portLockReport(**holder);
            WriteLog(report, true);
            // The running copy shows its own window instead.
            InstanceGuard::ActivatePreviousInstance(start->home.root(), port, start->SilentStart);
            return fail(report, false);
        }

        CourierHost host(start);
        // Said once, whichever way the run ends: systemd then waits for the
        // exit instead of treating the silence as a hang.
        bool stoppingAnnounced = false;
        auto announceStopping = [&stoppingAnnounced] {
            if (std::exchange(stoppingAnnounced, true))
                return;
            if (Status s = systemd::notifyStopping(QStringLiteral("Stopping")); !s)
                WriteLog(s.error());
        };
        // SIGINT/SIGTERM are caught from before the host says it started, so
        // a stop that follows at once still ends the run in order; the
        // event loop delivers them once it runs.
        ShutdownSignals shutdownSignals;
        QObject::connect(&shutdownSignals, &ShutdownSignals::shutdownRequested, &host, [&host, &announceStopping] {
            announceStopping();
            host.stop();
            // exit() rather than quit(): on a desktop quit() first asks every
            // window to close, and the main window answers that with its
            // closing question, which nobody is there to answer now.
            QCoreApplication::exit(0);
        });
        if (Status s = host.start(); !s) {
            // Listening failed: its own line is in the log already.
            if (s.error().startsWith(QLatin1String("Error Initiating Server"))) {
                InstanceGuard::ActivatePreviousInstance(start->home.root(), port, start->SilentStart);
                return fail(s.error());
            }
            return fail(startupFailure(s).error());
        }

        InstanceGuard guard;
        if (QString error; !guard.listen(start->home.root(), port, &error))
            WriteLog(QStringLiteral("ActivatePreviousInstance: later starts cannot reach this copy: ") + error, true);
        LocalRequests requests(host);
        guard.setRequestHandler([&requests](const QStringList &request, const InstanceGuard::Answer &answer) {
            requests.handle(request, answer);
        });
        const bool desktop = ctx.desktop && !parser.isSet(headless);
        if (!desktop) {
            QObject::connect(&guard, &InstanceGuard::activationRequested, &host, [] {
                WriteLog(QStringLiteral("ActivatePreviousInstance: a second start was refused; this copy has no window "
                                        "to show"));
            });
        }

        if (!parser.isSet(noMaintenance)) {
            QString error;
            if (!launchDetached(ctx.programPath,
                                {QStringLiteral("--home"), start->home.root(), QStringLiteral("maintenance")},
                                QString(), &error))
                WriteLog(QStringLiteral("Sub Main: cannot start the maintenance pass: ") + error, true);
        }

        // Ready once the loop turns: the port is bound, and the pings below
        // prove the loop keeps turning. A loop stuck in one handler stops
        // the pings, and systemd restarts the service after WatchdogSec.
        QTimer watchdog;
        QTimer::singleShot(0, &host, [&watchdog, &start, port] {
            const QString status = QStringLiteral("Host %1 (%2) listening on port %3")
                                       .arg(start->settings.HostID, start->settings.HostName)
                                       .arg(port);
            if (Status s = systemd::notifyReady(status); !s)
                WriteLog(s.error());
            if (const auto interval = systemd::watchdogPingInterval(); interval.count() > 0)
                watchdog.start(interval);
        });
        bool watchdogFailed = false;
        QObject::connect(&watchdog, &QTimer::timeout, &host, [&watchdogFailed] {
            // One line for a socket that went away, not one per ping.
            if (Status s = systemd::notifyWatchdog(); !s && !std::exchange(watchdogFailed, true))
                WriteLog(s.error());
        });

        const int rc = desktop ? ctx.desktop(host, guard) : QCoreApplication::exec();
        watchdog.stop();
        announceStopping();
        host.stop();
        return rc;
    }
};

} // namespace

std::unique_ptr<Command> makeRunCommand()
{
    return std::make_unique<RunCommand>();
}

} // namespace dc
