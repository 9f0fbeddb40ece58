#pragma once
// Optional row-level security on PostgreSQL: the database itself keeps each request to its
// tenant's rows, whatever SQL the server sends. Every transaction of a unit of work sets
// `app.tenant_id` (see Session); the policies below compare rows with it. They are worked
// out from the table declarations, so a table added to an area is covered by its
// declaration alone:
//   - a table with a `tenant_id` column: its rows whose tenant_id is the setting;
//   - a table without one whose required references name rows of covered tables (readings,
//     plan lines, time logs...): its rows whose every such parent row is visible;
//   - anything else is shared by every tenant (or written by the server for no tenant) and
//     is listed with the reason.
// The server's own role (DATABASE_URL) must be subject to them (no superuser, no BYPASSRLS);
// the reads across tenants use a second, named role (DATABASE_ADMIN_URL) that is not.
#include <string>
#include <vector>

#include "app/database/connection.hpp"
#include "app/database/table.hpp"

namespace zorv::db {

struct TablePolicy {
    const Table* table = nullptr;
    // The columns whose parent rows decide; empty when the table has its own tenant_id.
    std::vector<const Column*> through;
    std::string expression;  // both USING and WITH CHECK
    std::string name;        // changes with the expression, so a changed rule replaces the old
};

struct UncoveredTable {
    const Table* table = nullptr;
    std::string reason;
};

struct RowSecurityPlan {
    std::vector<TablePolicy> policies;
    std::vector<UncoveredTable> uncovered;
};

// The tenant setting as the policies read it: null (no row matches) when unset or empty.
inline constexpr const char* kTenantSettingSql = "NULLIF(current_setting('app.tenant_id', true), '')::bigint";

RowSecurityPlan plan_row_security(const std::vector<const Table*>& tables);

// Brings the current schema to the plan through `admin` (a role that owns the tables):
// row-level security enabled and forced on every covered table, the policies created or
// replaced where they differ, and `role` given the use of the schema's tables and sequences.
void apply_row_security(Connection& admin, const RowSecurityPlan& plan, const std::string& role);

// Refuses (runtime_error) a restricted role the policies would not hold, and a cross-tenant
// role they would.
struct RoleCheck {
    std::string name;
    bool bypasses = false;  // superuser or BYPASSRLS
};
RoleCheck inspect_role(Connection& c);

std::string quote_identifier(const std::string& name);

}  // namespace zorv::db
