#include "app/transferservices.h"

#include "app/startup.h"
#include "platform/activitylog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace dc {

AllowedRoots allowedRootsFor(const StartupContext &ctx)
{
    const QString program = ctx.settings.ProgramBinaryName.trimmed().isEmpty() ? kDefaultProgramBinaryName
                                                                               : ctx.settings.ProgramBinaryName;
    return AllowedRoots::forInstallation({ctx.home.root(), ctx.settings.ActiveHostUpdatePath,
                                          ctx.settings.ExtraReceiveRoots,
                                          connectionParams(ctx.preConfig, ctx.home).sqlitePath,
                                          QDir(ctx.home.resolvePath(ctx.settings.ProgramBinaryPath)).filePath(program),
                                          QCoreApplication::applicationFilePath()});
}

TransferServices::TransferServices(StartupContext &ctx)
    : m_clockSetter(makeClockSetter()),
      m_context{*ctx.store,
                ctx.settings,
                ctx.home.root(),
                ctx.TempPath(),
                ctx.settings.WireCodePage.toLatin1(),
                TransferTiming::fromEnvironment(),
                allowedRootsFor(ctx),
                ctx.log ? ctx.log->clock() : SystemClock::instance(),
                m_clockSetter.get()},
      m_session(m_context),
      m_sender(m_context, m_session)
{
    // Without a readable identity the host speaks the old protocol only
    // (and refuses hosts whose key it has on record).
    m_context.streaming = qEnvironmentVariable("DATACOURIER_STREAMING") != QLatin1String("0");
    const TlsIdentityPaths paths = ctx.home.identityPaths();
    if (auto identity = SecureIdentity::load(paths.key, paths.certificate))
        m_context.identity = *identity;
    else if (QFile::exists(paths.key) || QFile::exists(paths.certificate))
        WriteLog(QStringLiteral("TransferServices: ") + identity.error());
}

TransferServices::~TransferServices() = default;

Result<std::optional<ReadyToSendRow>> TransferServices::currentWaitingItem(const QString &receiverId)
{
    using R = Result<std::optional<ReadyToSendRow>>;
    auto rows = m_context.store.FilesReadyToSend(receiverId.isEmpty() ? QStringLiteral("%") : receiverId, 1,
                                                 m_context.clock.now());
    if (!rows)
        return R::failure(rows.error(), rows.code());
    if (rows->isEmpty())
        return R(std::nullopt);
    return R(std::optional<ReadyToSendRow>(rows->first()));
}

void TransferServices::recoverInterruptedSends()
{
    auto requeued = m_context.store.requeueInterruptedSends();
    if (!requeued)
        WriteLog(QStringLiteral("StartTransferFiles: ") + requeued.error());
    else if (*requeued > 0)
        WriteLog(QStringLiteral("StartTransferFiles: %1 item(s) whose sending was cut off wait to be sent again")
                     .arg(*requeued));
    const QDir temp(m_context.tempPath);
    for (const QString &archive : temp.entryList({QStringLiteral("*.zip")}, QDir::Files))
        QFile::remove(temp.filePath(archive));
}

} // namespace dc
