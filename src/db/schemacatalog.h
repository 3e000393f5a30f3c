#pragma once

#include "platform/result.h"

#include <QString>

namespace dc {

class Store;

// Questions about the database's current shape, answered from the backend's
// own catalog. Names compare without regard to case, as the old server did.
class SchemaCatalog {
public:
    explicit SchemaCatalog(Store &store) : m_store(store) {}

    Result<bool> tableExists(const QString &table);
    Result<bool> viewExists(const QString &view);
    Result<bool> columnExists(const QString &tableOrView, const QString &column);
    Result<bool> indexExists(const QString &index);
    // PostgreSQL only: does the function take a parameter of that name?
    Result<bool> functionHasParameter(const QString &function, const QString &parameter);
    Result<bool> functionExists(const QString &function);
    Result<bool> triggerExists(const QString &trigger);

private:
    Result<bool> any(const QString &routine, const QString &sql, const QVariantList &binds);
    Store &m_store;
};

} // namespace dc
