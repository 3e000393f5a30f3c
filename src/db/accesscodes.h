#pragma once

#include <QList>
#include <QString>

namespace dc {

// The two codes the desktop asks for: before the settings dialog and
// before deleting every waiting item. They are settings (Config columns)
// holding salted hashes; a row that has none yet accepts the code the
// program has always used, until the upgrade stores its hash.
enum class AccessCodeKind { Settings, DeleteAll };

struct AccessCodeColumn {
    AccessCodeKind kind;
    const char *column;      // Config column
    const char *name;        // as `config set-code` names it
    const char *defaultCode; // the value a new installation starts with
};

const QList<AccessCodeColumn> &accessCodeColumns();
const AccessCodeColumn &accessCodeColumn(AccessCodeKind kind);
const AccessCodeColumn *findAccessCodeColumn(const QString &name);

// The whole answer must be the code; the comparison is of hashes, in
// constant time. Nothing here logs the answer.
bool accessCodeMatches(const QString &storedHash, AccessCodeKind kind, const QString &answer);

} // namespace dc
