#include "db/schemacatalog.h"

#include "db/store.h"

namespace dc {

// True when the query yields at least one row; no column is ever read, which is why each query
// selects the constant 1.
Result<bool> SchemaCatalog::any(const QString &routine, const QString &sql, const QVariantList &binds)
{
    auto q = m_store.query(routine, sql, binds);
    if (!q)
        return Result<bool>::failure(q.error(), q.code());
    return q->next();
}

// The 'BASE TABLE' filter keeps views out, so a view with a table's name answers false here;
// viewExists covers those.
Result<bool> SchemaCatalog::tableExists(const QString &table)
{
    if (m_store.backend() == DatabaseBackend::SQLite)
        return any(QStringLiteral("tableExists"),
                   QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(?)"), {table});
    return any(QStringLiteral("tableExists"),
               QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() "
                              "AND table_type = 'BASE TABLE' AND table_name = lower(?)"),
               {table});
}

Result<bool> SchemaCatalog::viewExists(const QString &view)
{
    if (m_store.backend() == DatabaseBackend::SQLite)
        return any(QStringLiteral("viewExists"),
                   QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'view' AND lower(name) = lower(?)"), {view});
    return any(QStringLiteral("viewExists"),
               QStringLiteral("SELECT 1 FROM information_schema.views WHERE table_schema = current_schema() "
                              "AND table_name = lower(?)"),
               {view});
}

Result<bool> SchemaCatalog::columnExists(const QString &tableOrView, const QString &column)
{
    if (m_store.backend() == DatabaseBackend::SQLite)
        return any(QStringLiteral("columnExists"),
                   QStringLiteral("SELECT 1 FROM pragma_table_info(?) WHERE lower(name) = lower(?)"),
                   {tableOrView.toLower(), column});
    return any(QStringLiteral("columnExists"),
               QStringLiteral("SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema() "
                              "AND table_name = lower(?) AND lower(column_name) = lower(?)"),
               {tableOrView, column});
}

Result<bool> SchemaCatalog::indexExists(const QString &index)
{
    if (m_store.backend() == DatabaseBackend::SQLite)
        return any(QStringLiteral("indexExists"),
                   QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND lower(name) = lower(?)"), {index});
    return any(QStringLiteral("indexExists"),
               QStringLiteral("SELECT 1 FROM pg_indexes WHERE schemaname = current_schema() AND indexname = lower(?)"),
               {index});
}

// SQLite has no stored functions, so the answer there is false without a query; on PostgreSQL any
// overload of the name counts.
Result<bool> SchemaCatalog::functionExists(const QString &function)
{
    if (m_store.backend() == DatabaseBackend::SQLite)
        return false;
    return any(QStringLiteral("functionExists"),
               QStringLiteral("SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                              "WHERE n.nspname = current_schema() AND p.proname = lower(?)"),
               {function});
}

// tgisinternal marks triggers PostgreSQL creates by itself, such as those enforcing foreign keys,
// so only triggers created by name are found.
Result<bool> SchemaCatalog::triggerExists(const QString &trigger)
{
    if (m_store.backend() == DatabaseBackend::SQLite)
        return any(QStringLiteral("triggerExists"),
                   QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND lower(name) = lower(?)"),
                   {trigger});
    return any(QStringLiteral("triggerExists"),
               QStringLiteral("SELECT 1 FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid "
                              "JOIN pg_namespace n ON n.oid = c.relnamespace "
                              "WHERE n.nspname = current_schema() AND NOT t.tgisinternal AND t.tgname = lower(?)"),
               {trigger});
}

// True when any function of that name in the current schema lists the parameter among its argument
// names; a function without named arguments has NULL proargnames, which unnest turns into no rows,
// giving false.
Result<bool> SchemaCatalog::functionHasParameter(const QString &function, const QString &parameter)
{
    if (m_store.backend() == DatabaseBackend::SQLite)
        return false;
    return any(QStringLiteral("functionHasParameter"),
               QStringLiteral("SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                              "WHERE n.nspname = current_schema() AND p.proname = lower(?) "
                              "AND lower(?) IN (SELECT lower(a) FROM unnest(p.proargnames) AS a)"),
               {function, parameter});
}

} // namespace dc
