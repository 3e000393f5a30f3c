/*
 * Creates, on demand, the database objects that spread one registered FileOut row over a host
 * group. The SendToGroup view never returns rows; it exists so that inserts into it fire an
 * INSTEAD OF INSERT trigger. On SQLite the trigger body is plain SQL with the member query pasted
 * in. On PostgreSQL the trigger calls a plpgsql function, and RegisterFileToSendToGroup registers
 * and spreads an item in one call. ensureSendToGroup checks each object in the catalog, creates
 * only the missing ones within one store transaction, and logs what it created once that succeeds.
 */
#include "db/groupschema.h"

#include "db/schema.h"
#include "db/schemacatalog.h"
#include "db/store.h"

namespace dc::schema {

namespace {

// Takes rows, keeps none: its trigger does the work.
const char *kSendToGroupView =
    "CREATE VIEW SendToGroup AS SELECT CAST(NULL AS bigint) AS FileID, CAST(NULL AS varchar(50)) AS GroupName "
    "WHERE 1 = 0";

// The receivers of NEW.GroupName: hosts of the Host table but this one.
const char *kSqliteMembers =
    "SELECT h.HostID AS HostID FROM Host h "
    "WHERE h.HostID NOT IN (SELECT c.ActiveHostID FROM Config c WHERE c.ActiveHostID IS NOT NULL) "
    "AND (NEW.GroupName = '*' OR h.HostID IN (SELECT g.HostID FROM HostGroup g WHERE g.GroupName = NEW.GroupName))";

// The registered row keeps its receiver when that is a member and takes the
// first member otherwise; a copy goes to every other member. An item that
// is being sent or was sent, or that already goes to a group, is refused,
// as is a group without members: nothing changes then. (SQLite allows only
// a fixed text in RAISE.)
const char *kSqliteTrigger = R"SQL(
CREATE TRIGGER SendToGroupInsert INSTEAD OF INSERT ON SendToGroup
BEGIN
    SELECT RAISE(ABORT, 'SendToGroup: there is no item to send with that FileID')
        WHERE NOT EXISTS (SELECT 1 FROM FileOut WHERE FileID = NEW.FileID);
    SELECT RAISE(ABORT, 'SendToGroup: the item goes to a group already')
        WHERE EXISTS (SELECT 1 FROM FileOut WHERE FileID = NEW.FileID AND SourceFileID IS NOT NULL);
    SELECT RAISE(ABORT, 'SendToGroup: the item is being sent or was sent')
        WHERE EXISTS (SELECT 1 FROM FileOut WHERE FileID = NEW.FileID AND Status IN ('RGS', 'SSS', 'SSE'));
    SELECT RAISE(ABORT, 'SendToGroup: the group has no member but this host')
        WHERE NOT EXISTS (%1);
    UPDATE FileOut SET SourceFileID = FileID,
        ReceiverID = CASE WHEN ReceiverID IN (%1) THEN ReceiverID ELSE (SELECT min(m.HostID) FROM (%1) m) END
        WHERE FileID = NEW.FileID;
    INSERT INTO FileOut (CollID, CollCount, DataType, Status, Actions, FileName, FileSize, SendTime, LocalPath,
                         ReceiverID, RemotePath, "Desc", Priority, SourceFileID)
        SELECT t.CollID, t.CollCount, t.DataType, t.Status, t.Actions, t.FileName, t.FileSize, t.SendTime,
               t.LocalPath, m.HostID, t.RemotePath, t."Desc", t.Priority, t.FileID
        FROM FileOut t JOIN (%1) m ON m.HostID <> t.ReceiverID
        WHERE t.FileID = NEW.FileID ORDER BY m.HostID;
    UPDATE FileOut SET CollCount = (SELECT count(*) FROM FileOut f WHERE f.CollID = FileOut.CollID)
        WHERE CollID <> 0 AND CollID = (SELECT t.CollID FROM FileOut t WHERE t.FileID = NEW.FileID);
END)SQL";

// Does the same checks and spreading as the SQLite trigger, adding locks. FOR UPDATE holds the
// registered row, so two spreads of one FileID wait for each other. Members are sorted, so
// members[1] is the first HostID in order, as min() picks on SQLite. Example: an item for C with
// members A, B, C keeps C and adds copies for A and B; for receiver D it takes A and adds copies
// for B and C. The advisory lock on CollID makes spreads within one collection recount CollCount
// one after another: 2 rows, one spread to 3 receivers, gives 4 rows each counting 4.
const char *kPostgresTriggerFunction = R"SQL(
CREATE FUNCTION SendToGroupInsert() RETURNS trigger
LANGUAGE plpgsql AS $fn$
DECLARE
    t FileOut%ROWTYPE;
    members varchar(50)[];
    receiver varchar(50);
BEGIN
    SELECT * INTO t FROM FileOut WHERE FileOut.FileID = NEW.FileID FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'SendToGroup: there is no item % to send', NEW.FileID;
    END IF;
    IF t.SourceFileID IS NOT NULL THEN
        RAISE EXCEPTION 'SendToGroup: the item % goes to a group already', NEW.FileID;
    END IF;
    IF t.Status IN ('RGS', 'SSS', 'SSE') THEN
        RAISE EXCEPTION 'SendToGroup: the item % is being sent or was sent', NEW.FileID;
    END IF;
    SELECT array_agg(h.HostID ORDER BY h.HostID) INTO members FROM Host h
    WHERE h.HostID NOT IN (SELECT c.ActiveHostID FROM Config c WHERE c.ActiveHostID IS NOT NULL)
      AND (NEW.GroupName = '*' OR h.HostID IN (SELECT g.HostID FROM HostGroup g WHERE g.GroupName = NEW.GroupName));
    IF members IS NULL THEN
        RAISE EXCEPTION 'SendToGroup: the group % has no member but this host', NEW.GroupName;
    END IF;
    receiver := CASE WHEN t.ReceiverID = ANY (members) THEN t.ReceiverID ELSE members[1] END;
    IF t.CollID IS NOT NULL AND t.CollID <> 0 THEN
        PERFORM pg_advisory_xact_lock(t.CollID);
    END IF;
    UPDATE FileOut SET ReceiverID = receiver, SourceFileID = FileOut.FileID WHERE FileOut.FileID = t.FileID;
    INSERT INTO FileOut (CollID, CollCount, DataType, Status, Actions, FileName, FileSize, SendTime, LocalPath,
                         ReceiverID, RemotePath, "Desc", Priority, SourceFileID)
    SELECT t.CollID, t.CollCount, t.DataType, t.Status, t.Actions, t.FileName, t.FileSize, t.SendTime,
           t.LocalPath, m.member, t.RemotePath, t."Desc", t.Priority, t.FileID
    FROM unnest(members) AS m(member) WHERE m.member <> receiver ORDER BY m.member;
    IF t.CollID IS NOT NULL AND t.CollID <> 0 THEN
        UPDATE FileOut SET CollCount = (SELECT count(*) FROM FileOut f WHERE f.CollID = t.CollID)
        WHERE FileOut.CollID = t.CollID;
    END IF;
    RETURN NEW;
END
$fn$)SQL";

// Fires once per inserted row and executes the function, which therefore has to exist before this
// statement runs.
const char *kPostgresTrigger =
    "CREATE TRIGGER SendToGroupInsert INSTEAD OF INSERT ON SendToGroup FOR EACH ROW EXECUTE FUNCTION SendToGroupInsert()";

// RegisterFileToSend with a group in the receiver's place: the first
// FileID (the row that holds the shared source) comes back.
const char *kRegisterFileToSendToGroupFunction = R"SQL(
CREATE FUNCTION RegisterFileToSendToGroup(OUT FileID bigint, CollID int, DataType varchar(50),
    Status varchar(50), Actions varchar(50), FileName varchar(100), FileSize bigint,
    SendTime timestamp, LocalPath varchar(1000), GroupName varchar(50), RemotePath varchar(1000),
    "Desc" varchar(2000), Priority int)
LANGUAGE plpgsql AS $fn$
BEGIN
    SELECT RegisterFileToSend(RegisterFileToSendToGroup.CollID, RegisterFileToSendToGroup.DataType,
                              RegisterFileToSendToGroup.Status, RegisterFileToSendToGroup.Actions,
                              RegisterFileToSendToGroup.FileName, RegisterFileToSendToGroup.FileSize,
                              RegisterFileToSendToGroup.SendTime, RegisterFileToSendToGroup.LocalPath, NULL,
                              RegisterFileToSendToGroup.RemotePath, RegisterFileToSendToGroup."Desc",
                              RegisterFileToSendToGroup.Priority)
        INTO RegisterFileToSendToGroup.FileID;
    INSERT INTO SendToGroup (FileID, GroupName)
    VALUES (RegisterFileToSendToGroup.FileID, RegisterFileToSendToGroup.GroupName);
END
$fn$)SQL";

// Executes one statement and keeps only whether it worked, carrying any failure over from the
// result.
Status run(Store &store, const QString &routine, const QString &sql)
{
    auto r = store.execute(routine, sql);
    return r ? Status() : Status::failureOf(r);
}

// Runs `create` when `exists` says the object is missing; adds it to
// `created`.
Status createIfMissing(Store &store, const QString &routine, const Result<bool> &exists, const QString &create,
                       const QString &what, QStringList &created)
{
    // A failed catalog lookup stops here, before anything is created, and its failure is passed
    // on.
    if (!exists)
        return Status::failureOf(exists);
    // An object already present is left as it is, whatever its definition; nothing is replaced or
    // altered.
    if (*exists)
        return {};
    if (Status s = run(store, routine, create); !s)
        return s;
    // Worded as the change log will show it, for example "created view SendToGroup".
    created << QStringLiteral("created ") + what;
    return {};
}

} // namespace

Status ensureSendToGroup(Store &store, const QString &routine)
{
    SchemaCatalog catalog(store);
    const bool pg = store.backend() == DatabaseBackend::PostgreSQL;
    QStringList created;
    // Every check and creation runs inside one store.transaction call. The lambda returns the
    // first failing Status, so no later object is attempted after a failure.
    const Status made = store.transaction(routine, [&]() -> Status {
        // The view comes first, because both triggers are defined on it and
        // RegisterFileToSendToGroup inserts into it.
        if (Status s = createIfMissing(store, routine, catalog.viewExists(QStringLiteral("SendToGroup")),
                                       QLatin1String(kSendToGroupView), QStringLiteral("view SendToGroup"), created);
            !s)
            return s;
        // PostgreSQL only: the trigger function is created here so the trigger created last can
        // execute it.
        if (pg) {
            if (Status s = createIfMissing(store, routine, catalog.functionExists(QStringLiteral("SendToGroupInsert")),
                                           QString::fromUtf8(kPostgresTriggerFunction),
                                           QStringLiteral("function SendToGroupInsert"), created);
                !s)
                return s;
            if (Status s = createIfMissing(store, routine,
                                           catalog.functionExists(QStringLiteral("RegisterFileToSendToGroup")),
                                           QString::fromUtf8(kRegisterFileToSendToGroupFunction),
                                           QStringLiteral("function RegisterFileToSendToGroup"), created);
                !s)
                return s;
        }
        // QString::arg replaces every %1 with the member query, so the SQLite trigger uses the
        // same member set in its existence check, its receiver choice and its copy insert. The
        // PostgreSQL trigger is fixed text.
        const QString trigger = pg ? QLatin1String(kPostgresTrigger)
                                   : QString::fromUtf8(kSqliteTrigger).arg(QLatin1String(kSqliteMembers));
        return createIfMissing(store, routine, catalog.triggerExists(QStringLiteral("SendToGroupInsert")), trigger,
                               QStringLiteral("trigger SendToGroupInsert"), created);
    });
    // The names reach the change log only when the transaction reported success. After a failure
    // the list is dropped, including names recorded before the failing step.
    if (made)
        changeLog().append(created);
    return made;
}

} // namespace dc::schema
