/*
 * Describes the two access codes (Config column, command-line name, default code) in one table. It
 * checks an answer against the stored salted hash, or against a hash of the default code while the
 * column is blank.
 */
#include "db/accesscodes.h"

#include "platform/secrethash.h"

namespace dc {

const QList<AccessCodeColumn> &accessCodeColumns()
{
    static const QList<AccessCodeColumn> columns = {
        {AccessCodeKind::Settings, "SettingsAccessCode", "settings", "7391"},
        {AccessCodeKind::DeleteAll, "DeleteAllAccessCode", "delete-all", "4820"},
    };
    return columns;
}

const AccessCodeColumn &accessCodeColumn(AccessCodeKind kind)
{
    for (const AccessCodeColumn &c : accessCodeColumns())
        if (c.kind == kind)
            return c;
    // A kind not found in the table gets the first entry, Settings.
    return accessCodeColumns().front();
}

const AccessCodeColumn *findAccessCodeColumn(const QString &name)
{
    for (const AccessCodeColumn &c : accessCodeColumns())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

bool accessCodeMatches(const QString &storedHash, AccessCodeKind kind, const QString &answer)
{
    if (storedHash.trimmed().isEmpty()) {
        // No hash stored yet: compare with the default the same way, so the
        // time taken does not depend on the answer either.
        static const QString defaultHashes[] = {
            hashSecret(QLatin1String(accessCodeColumn(AccessCodeKind::Settings).defaultCode)),
            hashSecret(QLatin1String(accessCodeColumn(AccessCodeKind::DeleteAll).defaultCode)),
        };
        // The default hashes are computed once, on first use; any kind other than Settings takes
        // the DeleteAll hash.
        return verifySecret(answer, defaultHashes[kind == AccessCodeKind::Settings ? 0 : 1]);
    }
    // Trimmed as in the blank test above, so whitespace around the stored value does not take part
    // in the comparison.
    return verifySecret(answer, storedHash.trimmed());
}

} // namespace dc
