#include "db/rowerrors.h"

namespace dc {

RowErrorKind classifyRowError(DatabaseBackend backend, const Status &failure)
{
    if (failure.ok())
        return RowErrorKind::Other;
    if (backend == DatabaseBackend::PostgreSQL) {
        // SQLSTATE classes: not_null_violation, unique_violation.
        if (failure.code() == 23502)
            return RowErrorKind::MissingValue;
        if (failure.code() == 23505)
            return RowErrorKind::DuplicateKey;
        return RowErrorKind::Other;
    }
    // SQLite's extended codes (NOT NULL, PRIMARY KEY, UNIQUE); the plain
    // constraint code 19 says only "constraint", so the text decides then.
    switch (failure.code()) {
    case 1299:
        return RowErrorKind::MissingValue;
    case 1555:
    case 2067:
        return RowErrorKind::DuplicateKey;
    default:
        break;
    }
    if (failure.error().contains(QLatin1String("NOT NULL constraint failed")))
        return RowErrorKind::MissingValue;
    if (failure.error().contains(QLatin1String("UNIQUE constraint failed")))
        return RowErrorKind::DuplicateKey;
    return RowErrorKind::Other;
}

int legacyRowErrorNumber(RowErrorKind kind, int nativeCode)
{
    switch (kind) {
    case RowErrorKind::MissingValue:
        return 515;
    case RowErrorKind::DuplicateKey:
        return 2627;
    case RowErrorKind::Other:
        break;
    }
    return nativeCode;
}

} // namespace dc
