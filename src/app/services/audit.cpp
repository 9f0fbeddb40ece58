/*
 * Inserts one row into a log table, stamped with utc_now(), and commits before returning.
 */
#include "app/services/audit.hpp"

#include "app/models/admin.hpp"

namespace zorv::audit {

void log_audit(db::Session& db, std::optional<int64_t> user_id, const std::string& action,
               const std::optional<std::string>& entity, std::optional<int64_t> entity_id,
               const std::optional<std::string>& changes) {
    db.insert(models::audit_logs, {{"user_id", db::Value(user_id)},
                                   {"action", action},
                                   {"entity", db::Value(entity)},
                                   {"entity_id", db::Value(entity_id)},
                                   {"changes", db::Value(changes)},
                                   {"created_at", utc_now()}});
    // A caller still partway through its own changes must not call this yet: the commit would end
    // that unit early.
    db.commit();
}

void write_error_row(db::Database& database, const ErrorRow& row) {
    // The separate session keeps this row apart from the caller's unit: a rollback there does not
    // remove it, and the commit below does not save that unit's half-done work.
    db::Session s(database, std::nullopt, true);
    s.insert(models::error_logs, {{"module", db::Value(row.module)},
                                  {"error_type", db::Value(row.error_type)},
                                  {"message", row.message},
                                  {"stack", db::Value(row.stack)},
                                  {"context", db::Value(row.context)},
                                  {"status", "open"},
                                  {"created_at", utc_now()}});
    s.commit();
}

}  // namespace zorv::audit
