#pragma once
// The request tenant and the reads scoped to it.
#include <optional>
#include <set>
#include <string>

#include "app/database/session.hpp"
#include "app/http/message.hpp"

namespace zorv::tenancy {

// Finds the request tenant of a request (token → session → user → tenant, or the
// X-Tenant-Id header for an administrator without tenant). Never throws. When `login` is
// given it receives the logged-in user found on the way (null without one).
std::optional<int64_t> resolve_request_tenant(const http::Request& req, db::Database& database,
                                              std::shared_ptr<const db::Row>* login = nullptr);

// Refuses with 401 "Token ausente" when there is no request tenant.
TenantId get_current_tenant(const http::Request& req);

// "SELECT <cols> FROM t" plus " WHERE tenant_id = ?" for a tenant-owned table; params
// receives the tenant. `unscoped()` reads every tenant's rows. Callers append further
// conditions with where().
struct Scoped {
    std::string sql;
    db::Params params;
    bool has_where = false;
    // Appends a condition joined with WHERE or AND.
    Scoped& where(const std::string& condition, db::Params more = {});
};
Scoped query_tenant(const db::Table& table, TenantId tenant);
Scoped query_tenant(const db::Table& table, Unscoped);

// Operations shared by tenant-owned tables.
db::Result scoped(db::Session& db, const db::Table& table, TenantId tenant);
db::Result scoped(db::Session& db, const db::Table& table, Unscoped);
std::optional<db::Row> owned_by_id(db::Session& db, const db::Table& table, int64_t id, TenantId tenant);
bool is_owned_by(const db::Row& row, TenantId tenant);
inline bool is_owned_by(const db::Row&, Unscoped) { return true; }

// First of "001".."999" not in `taken`.
std::optional<std::string> next_free_code(const std::set<std::string>& taken);
std::set<std::string> taken_codes(db::Session& db);
// "PF" for 11 digits, "PJ" otherwise.
std::string tenant_type_for(const std::string& legal_id_digits);

}  // namespace zorv::tenancy
