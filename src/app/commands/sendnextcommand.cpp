/*
 * Implements the send-next command, which sends one item from this process unless a host already
 * running on the same home takes the request. After parsing, it opens the host session and routes
 * the activity log's screen lines to standard error or the progress bar. It then hands the request
 * to a running host when there is one. Otherwise it puts back interrupted sends, picks the first
 * waiting item, starts the sender and runs the Qt event loop until the sender's finished signal
 * records the outcome. The outcome goes to standard output and decides the exit status.
 */
#include "app/commands/adminsession.h"
#include "app/commands/builtincommands.h"
#include "app/commands/progressbar.h"

#include "app/pathcorrections.h"
#include "app/startup.h"
#include "app/transferservices.h"
#include "platform/terminal.h"
#include "transfer/sendingsession.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>

namespace dc {

namespace {

class SendNextCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("send-next"); }
    QString summary() const override { return QStringLiteral("Send the next waiting item once and report the outcome"); }

    int execute(CommandContext &ctx, const QStringList &args) override
    {
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral(
            "Sends the first waiting item (lowest Priority, then oldest) to its receiver, as the\n"
            "host's scheduler would, and prints what happened. Exit status 0 when it was sent or\n"
            "nothing waits, 1 otherwise. On a terminal a progress bar on standard error shows\n"
            "the bytes sent, the rate and the time left."));
        const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Only items for this receiver."), QStringLiteral("ID"));
        parser.addOption(to);
        int exitCode = ExitOk;
        // When parsing ends the command here, exitCode already holds the status to return.
        if (!parseCommandArguments(parser, ctx, name(), args, exitCode))
            return exitCode;

        // On a terminal a progress bar shows the item going; anywhere else
        // (a pipe, a file, the journal) nothing is added to the lines. Made
        // before the session, whose log writes through it, so it outlives it.
        std::optional<ProgressBar> bar;
        if (standardErrorIsTerminal())
            bar.emplace();
        std::shared_ptr<StartupContext> start = openHostSession(ctx, exitCode);
        if (!start)
            return exitCode;
        // The log is also the connection's context, so the lambda is dropped together with the
        // log. Standard error is flushed first so that text already written to it comes before the
        // new line.
        QObject::connect(start->log.get(), &ActivityLog::screenLine, start->log.get(), [&ctx, &bar](const QString &line) {
            ctx.err.flush();
            if (bar) {
                bar->printLine(line);
                return;
            }
            ctx.err << line << "\n";
            ctx.err.flush();
        });
        // Without an active host nothing is sent and no running host is asked; the command exits
        // with status 1.
        if (!start->hasActiveHost) {
            ctx.err << "datacourier send-next: this home has no active host; run 'datacourier init'\n";
            ctx.err.flush();
            return ExitFailure;
        }
        // A running host of this home sends it: one writer per home.
        QStringList request{QStringLiteral("send-next")};
        if (parser.isSet(to))
            request << parser.value(to);
        // An exit code back means the running host took the request, and its code is returned;
        // with none, this process sends the item itself.
        if (const auto code = handToRunningHost(ctx, *start, name(), request))
            return *code;
        applyPathCorrections(start->settings, start->home.root());

        TransferServices services(*start);
        // Alone on this home: an earlier attempt that was cut off is ours
        // to put back.
        services.recoverInterruptedSends();
        auto current = services.currentWaitingItem(parser.value(to));
        if (!current) {
            ctx.err << "datacourier send-next: " << current.error() << "\n";
            ctx.err.flush();
            return ExitFailure;
        }
        TransferOutcome outcome;
        // Connected before the transfer starts so that the outcome is captured; the handler stores
        // it and quits the event loop, which is what lets exec below return.
        QObject::connect(&services.sender(), &ItemSender::finished, [&outcome](const TransferOutcome &o) {
            outcome = o;
            QCoreApplication::quit();
        });
        if (bar)
            QObject::connect(&services.session(), &SendingSession::progressChanged,
                             [&bar](const TransferProgress &p) { bar->update(p); });
        services.sender().StartTransferFiles(*current);
        QCoreApplication::exec();
        if (bar)
            bar->finish();

        ctx.out << outcome.describe() << "\n";
        ctx.out.flush();
        // Sent and NothingWaiting give status 0; every other kind gives 1.
        return outcome.kind == TransferOutcome::Sent || outcome.kind == TransferOutcome::NothingWaiting ? ExitOk
                                                                                                       : ExitFailure;
    }
};

} // namespace

std::unique_ptr<Command> makeSendNextCommand()
{
    return std::make_unique<SendNextCommand>();
}

} // namespace dc
