/*
 * Builds the sending side of a running host from the start-up context. It creates one shared
 * transfer context and several sender slots, each pairing a SendingSession with the ItemSender
 * that works through it. The context is assembled once in the constructor from the store,
 * settings, paths, code page, timing, allowed roots and clock. The other methods report whether
 * any slot is working, look up the next waiting item and clear what an interrupted run left in the
 * temp folder.
 */
#include "app/transferservices.h"

#include "app/startup.h"
#include "outgoing/itempreparation.h"
#include "platform/activitylog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace dc {

AllowedRoots allowedRootsFor(const StartupContext &ctx)
{
    // A blank program name falls back to the default, so the allowed roots still include a program
    // file.
    const QString program = ctx.settings.ProgramBinaryName.trimmed().isEmpty() ? kDefaultProgramBinaryName
                                                                               : ctx.settings.ProgramBinaryName;
    return AllowedRoots::forInstallation({ctx.home.root(), ctx.settings.ActiveHostUpdatePath,
                                          ctx.settings.ExtraReceiveRoots,
                                          connectionParams(ctx.preConfig, ctx.home).sqlitePath,
                                          QDir(ctx.home.resolvePath(ctx.settings.ProgramBinaryPath)).filePath(program),
                                          QCoreApplication::applicationFilePath()});
}

TransferServices::TransferServices(StartupContext &ctx, int senders)
    : m_clockSetter(makeClockSetter()),
      m_context{*ctx.store,
                ctx.settings,
                ctx.home.root(),
                ctx.TempPath(),
                ctx.settings.WireCodePage.toLatin1(),
                TransferTiming::fromEnvironment(),
                allowedRootsFor(ctx),
                ctx.log ? ctx.log->clock() : SystemClock::instance(),
                m_clockSetter.get()}
{
    // At least one slot is always made: a senders value of 0 or below still yields one.
    for (int i = 0; i < std::max(1, senders); ++i) {
        Slot slot;
        slot.session = std::make_unique<SendingSession>(m_context);
        slot.sender = std::make_unique<ItemSender>(m_context, *slot.session);
        // A lone sender leaves its receiver for an urgent item elsewhere;
        // with several, a free one takes it (or one steps aside for it).
        slot.sender->setLeavesForUrgentItems(senders <= 1);
        m_slots.push_back(std::move(slot));
    }
    // Without a readable identity the host speaks the old protocol only
    // (and refuses hosts whose key it has on record).
    m_context.streaming = qEnvironmentVariable("DATACOURIER_STREAMING") != QLatin1String("0");
    const TlsIdentityPaths paths = ctx.home.identityPaths();
    // A failed identity load is logged only when a key or certificate file exists, so a home that
    // never had an identity starts without a log line.
    if (auto identity = SecureIdentity::load(paths.key, paths.certificate))
        m_context.identity = *identity;
    else if (QFile::exists(paths.key) || QFile::exists(paths.certificate))
        WriteLog(QStringLiteral("TransferServices: ") + identity.error());
}

TransferServices::~TransferServices() = default;

bool TransferServices::anySenderBusy() const
{
    for (const Slot &slot : m_slots)
        if (slot.sender->isBusy() || slot.session->ClientState() != 0)
            return true;
    return false;
}

Result<std::optional<ReadyToSendRow>> TransferServices::currentWaitingItem(const QString &receiverId,
                                                                           const ReceiverChoice &choice)
{
    using R = Result<std::optional<ReadyToSendRow>>;
    // An empty receiver id is passed as '%', and at most one row is asked for, as of the clock's
    // current time.
    auto rows = m_context.store.FilesReadyToSend(receiverId.isEmpty() ? QStringLiteral("%") : receiverId, 1,
                                                 m_context.clock.now(), std::nullopt, choice);
    if (!rows)
        return R::failure(rows.error(), rows.code());
    if (rows->isEmpty())
        return R(std::nullopt);
    return R(std::optional<ReadyToSendRow>(rows->first()));
}

void TransferServices::recoverInterruptedSends()
{
    // Items the store finds cut off mid-send are put back to wait. If this fails, the failure is
    // logged and the temp cleanup below still runs.
    auto requeued = m_context.store.requeueInterruptedSends();
    if (!requeued)
        WriteLog(QStringLiteral("StartTransferFiles: ") + requeued.error());
    else if (*requeued > 0)
        WriteLog(QStringLiteral("StartTransferFiles: %1 item(s) whose sending was cut off wait to be sent again")
                     .arg(*requeued));
    const QDir temp(m_context.tempPath);
    // Every .zip archive and every content-prefixed folder in the temp folder is removed without
    // checking whether it is in use. This must therefore run before any sender starts.
    for (const QString &archive : temp.entryList({QStringLiteral("*.zip")}, QDir::Files))
        QFile::remove(temp.filePath(archive));
    for (const QString &folder : temp.entryList({kContentFolderPrefix + QLatin1Char('*')}, QDir::Dirs))
        QDir(temp.filePath(folder)).removeRecursively();
}

} // namespace dc
