/*
 * Carries one run through its start and fills a shared StartupContext step by step. prepareStart
 * resolves the home, reads the bootstrap file, makes the temp folder and installs the log.
 * openDatabase then adds the store, and loadActiveSettings adds the active host's settings. The
 * steps must run in that order, since each reads what an earlier one set. Failures after the log
 * exists go through startupFailure so they reach the log file, while earlier ones only return the
 * text to show.
 */
#include "app/startup.h"

#include "db/schema.h"
#include "platform/owneronly.h"
#include "platform/processinfo.h"
#include "transfer/placementrecord.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace dc {

StartupContext::~StartupContext()
{
    // The log outlives everything that could still write to it.
    store.reset();
    // The global log is uninstalled only if it is still this context's, so a log installed by
    // someone else stays in place.
    if (activityLog() == log.get())
        installActivityLog(nullptr);
}

QString bootstrapFailureMessage()
{
    return QStringLiteral("There is a problem accessing Configuration defined in 'PreConfig.xml'\n"
                          "Please check the file and try again!");
}

QString tempFolderFailureMessage(const QString &tempPath)
{
    return QStringLiteral("Error in creating Temporry path: \n") + tempPath;
}

QString wrongComputerMessage(const QString &allowedComputer)
{
    return QStringLiteral("نرم افزار انتشار داده تالورن فقط از روي يک کامپيوتر - ") + allowedComputer
        + QStringLiteral(" - که در تنطيمات برنامه ثبت شده قابل اجرا ميباشد!");
}

Result<QString> ensureHostIdentity(const StartupContext &ctx)
{
    const TlsIdentityPaths paths = ctx.home.identityPaths();
    // The HostID, or a fixed name when it is empty, is passed for the identity. The returned flag
    // tells whether a new key and certificate were made, and only then is the fingerprint logged.
    auto made = ensureTlsIdentity(paths, ctx.settings.HostID.isEmpty() ? QStringLiteral("DataCourier host")
                                                                       : ctx.settings.HostID);
    if (!made)
        return Result<QString>::failure(made.error());
    auto fingerprint = certificateFileFingerprint(paths.certificate);
    // The fingerprint is read back from the certificate file, so it is returned for an existing
    // identity as well as a new one.
    if (!fingerprint)
        return fingerprint;
    if (*made)
        WriteLog(QStringLiteral("ensureHostIdentity: this host's key and certificate were made (%1); its fingerprint "
                                "is %2")
                     .arg(paths.certificate, *fingerprint));
    return fingerprint;
}

ConnectionParams connectionParams(const PreConfiguration &preConfig, const InstallationHome &home)
{
    ConnectionParams p;
    p.backend = preConfig.backend;
    if (p.backend == DatabaseBackend::SQLite) {
        // A blank DCDBName falls back to tvnDC.sqlite, which is resolved against the home like any
        // other name.
        const QString name = preConfig.DCDBName.trimmed().isEmpty() ? QStringLiteral("tvnDC.sqlite")
                                                                    : preConfig.DCDBName.trimmed();
        p.sqlitePath = home.resolvePath(name);
        return p;
    }
    const QString server = preConfig.DCServer.trimmed();
    // The last colon splits host from port. For example, 'db.lan:5433' gives host 'db.lan' and
    // port 5433, while 'db.lan:abc' fails toInt, keeps the whole text as the host and leaves
    // p.port untouched. A colon in the first position is never treated as a port separator.
    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? server.mid(colon + 1).toInt(&portOk) : 0;
    if (portOk) {
        p.host = server.left(colon);
        p.port = port;
    } else {
        p.host = server;
    }
    // Only a blank DCServer leaves the host empty here, and it then means localhost.
    if (p.host.isEmpty())
        p.host = QStringLiteral("localhost");
    p.databaseName = preConfig.DCDBName;
    p.user = preConfig.DCDBUser;
    p.password = preConfig.DCDBPassword;
    return p;
}

void keepHomeToOwner(const InstallationHome &home, const ConnectionParams &params)
{
    // The temp folder's *.log files are listed at the moment of the call, so a log created later
    // is covered only by a later call.
    QStringList paths{home.root(), home.preConfigPath(), home.tempPath(), PlacementRecord::folderFor(home.root())};
    const QFileInfoList logs = QDir(home.tempPath()).entryInfoList({QStringLiteral("*.log")}, QDir::Files);
    for (const QFileInfo &log : logs)
        paths << log.filePath();
    // For SQLite, the database file and its -wal, -shm and -journal companions are all added to
    // the list.
    if (params.backend == DatabaseBackend::SQLite)
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            paths << params.sqlitePath + QLatin1String(suffix);
    const QStringList changed = restrictAllToOwner(paths);
    if (!changed.isEmpty())
        WriteLog(QStringLiteral("Start: others could read %1; now only the owner can").arg(changed.join(QStringLiteral(", "))),
                 true);
}

Result<std::shared_ptr<StartupContext>> prepareStart(const QString &homeOption, bool silentStart,
                                                     const Clock &clock)
{
    using R = Result<std::shared_ptr<StartupContext>>;
    auto ctx = std::make_shared<StartupContext>();
    ctx->ProcessID = currentProcessId();
    ctx->StartTime = clock.now();
    ctx->SilentStart = silentStart;
    ctx->home = InstallationHome::resolve(homeOption);

    // The bootstrap file is read before the temp folder and the log exist, so a failure here is
    // returned as text to show rather than written to the log.
    auto pre = loadPreConfiguration(ctx->home.preConfigPath());
    if (!pre)
        return R::failure(bootstrapFailureMessage() + QStringLiteral("\n(") + pre.error()
                          + QStringLiteral(")"));
    ctx->preConfig = *pre;

    if (!ctx->home.ensureTempFolder())
        return R::failure(tempFolderFailureMessage(ctx->TempPath()));

    // From here on, WriteLog reaches the file. keepHomeToOwner relies on this to log what it
    // closed.
    ctx->log = std::make_unique<ActivityLog>(ctx->TempPath(), clock);
    installActivityLog(ctx->log.get());
    keepHomeToOwner(ctx->home, connectionParams(ctx->preConfig, ctx->home));
    return R(ctx);
}

Status startupFailure(const Status &cause)
{
    const QString line = QStringLiteral("Sub Main: %1 >> %2").arg(cause.code()).arg(cause.error());
    WriteLog(line, true);
    return Status::failure(line, cause.code());
}

Status openDatabase(StartupContext &ctx, SchemaWork work)
{
    // Only init creates a SQLite file: anywhere else a missing file is a
    // wrong name in the settings, and a new empty database would hide it.
    const ConnectionParams params = connectionParams(ctx.preConfig, ctx.home);
    if (params.backend == DatabaseBackend::SQLite && !QFileInfo::exists(params.sqlitePath))
        return startupFailure(Status::failure(
            QStringLiteral("the database file %1 does not exist; check DCDBName in %2, or create the home with "
                           "'datacourier init'")
                .arg(params.sqlitePath, ctx.home.preConfigPath())));
    auto store = Store::open(params);
    if (!store)
        return startupFailure(Status::failureOf(store));
    ctx.store = std::move(*store);
    Store &db = *ctx.store;
    keepHomeToOwner(ctx.home, connectionParams(ctx.preConfig, ctx.home)); // a database file just created

    // The change log is cleared first, so only the changes made by this open are written out
    // below.
    schema::changeLog().clear();
    // A RequireCurrent failure bypasses startupFailure. It is not logged as a Sub Main line and is
    // only prefixed with 'Database: '.
    if (work == SchemaWork::RequireCurrent) {
        if (Status s = schema::requireCurrent(db); !s)
            return Status::failure(QStringLiteral("Database: ") + s.error(), s.code());
        return {};
    }
    // An upgrade that cannot finish is logged and the host starts anyway,
    // as it always has; only what the settings and the port lock need is
    // required.
    if (Status s = schema::upgrade(db, [](const Status &failed) {
            // The callback only logs each failed step. Whether the start stops is decided by the
            // status that upgrade returns.
            WriteLog(QStringLiteral("ApplyDBChanges : ") + failed.error(), true);
        });
        !s)
        return startupFailure(s);
    // The recorded changes are logged only after the upgrade returns success.
    for (const QString &change : schema::changeLog())
        WriteLog(QStringLiteral("Database: ") + change, true);
    return {};
}

Status openDatabaseAndLoadSettings(StartupContext &ctx, SchemaWork work)
{
    if (Status s = openDatabase(ctx, work); !s)
        return s;
    if (Status s = loadActiveSettings(ctx); !s)
        return s;
    // An empty DataCourierHostName allows any computer. Otherwise the names must match exactly,
    // including case.
    if (!ctx.settings.DataCourierHostName.isEmpty() && ctx.settings.DataCourierHostName != localComputerName()) {
        const QString message = wrongComputerMessage(ctx.settings.DataCourierHostName);
        WriteLog(QStringLiteral("Start refused: this computer is %1, the settings allow only %2")
                     .arg(localComputerName(), ctx.settings.DataCourierHostName),
                 true);
        // The log line above names both computers, and the caller receives the message from
        // wrongComputerMessage to show.
        return Status::failure(message);
    }
    return {};
}

Status loadActiveSettings(StartupContext &ctx)
{
    Store &db = *ctx.store;
    // Two rows would make every receiver and setting ambiguous (the host
    // would read whichever comes first); say so instead of guessing.
    auto rows = db.configRowCount();
    if (!rows)
        return startupFailure(Status::failureOf(rows));
    // A table with no rows is not refused here; only more than one row is.
    if (*rows > 1)
        return startupFailure(Status::failure(
            QStringLiteral("Config: the table holds %1 rows; it must hold exactly one. Delete the extra rows "
                           "(keep the one whose ActiveHostID is this host) and start again")
                .arg(*rows)));
    auto row = db.ActiveHost();
    if (!row)
        return startupFailure(Status::failureOf(row));
    // Without an active host row, the settings keep their defaults and hasActiveHost stays false.
    // This is not treated as a failure.
    if (row->has_value()) {
        auto settings = loadSettings(**row);
        if (!settings)
            return startupFailure(Status::failureOf(settings));
        ctx.settings = *settings;
        ctx.hasActiveHost = true;
        auto config = db.Config();
        if (!config)
            return startupFailure(Status::failureOf(config));
        // The Config columns are applied to the settings already loaded from the host row, so this
        // step must come after that load.
        if (Status st = loadConfigColumns(ctx.settings, *config); !st)
            return startupFailure(st);
    }
    return {};
}

} // namespace dc
