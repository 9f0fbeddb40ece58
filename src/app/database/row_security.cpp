/*
 * Works out which tables hold tenants' rows and brings a PostgreSQL schema in line.
 * plan_row_security only computes, from the declarations, an expression for each covered table and
 * a reason for each uncovered one; apply_row_security compares that plan with the catalog and
 * sends the differences as one transaction. Policies are compared by name alone, which works
 * because the name carries a hash of the expression. inspect_role changes nothing.
 */
#include "app/database/row_security.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

namespace zorv::db {

// Doubles embedded quotes, so a"b becomes "a""b" and cannot end the identifier early.
std::string quote_identifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

// Gives the same eight hex digits in every process and build, which std::hash does not promise;
// policy names stored in the database depend on it.
std::string short_hash(const std::string& text) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", h);
    return buf;
}

// Marks the policies managed here; others on the same table are left alone. With a different
// prefix, policies created under this one would no longer be found and dropped.
constexpr const char* kPolicyPrefix = "tenant_rows";

}  // namespace

// The plan points at the tables and their columns, so these must outlive it. Only required
// references extend coverage: a null reference has no parent row, and its row would be hidden from
// everyone.
RowSecurityPlan plan_row_security(const std::vector<const Table*>& tables) {
    std::map<std::string, const Table*> covered;  // by name
    std::map<const Table*, std::vector<const Column*>> through;
    for (const auto* t : tables)
        if (t->has_tenant()) covered[t->name()] = t;
    // Children first reach covered parents, then their own children reach them: repeat
    // until nothing more is covered.
    for (bool more = true; more;) {
        more = false;
        for (const auto* t : tables) {
            if (covered.count(t->name())) continue;
            std::vector<const Column*> parents;
            for (const auto& c : t->columns())
                if (c.not_null && !c.ref_table.empty() && c.ref_table != t->name() && covered.count(c.ref_table))
                    parents.push_back(&c);
            if (parents.empty()) continue;
            covered[t->name()] = t;
            through[t] = std::move(parents);
            more = true;
        }
    }

    RowSecurityPlan plan;
    for (const auto* t : tables) {
        if (!covered.count(t->name())) {
            std::string reason;
            // The loop above has settled, so a reference to a covered table found here is a
            // nullable one; the reason lists it as "device_id -> devices".
            for (const auto& c : t->columns())
                if (!c.ref_table.empty() && covered.count(c.ref_table))
                    reason += (reason.empty() ? "" : ", ") + c.name + " -> " + c.ref_table;
            reason = reason.empty() ? "shared by every tenant: no tenant column and no reference to a tenant's row"
                                    : "its reference to a tenant's row may be empty (" + reason + ")";
            plan.uncovered.push_back({t, reason});
            continue;
        }
        TablePolicy p;
        p.table = t;
        auto it = through.find(t);
        if (it == through.end()) {
            p.expression = std::string("tenant_id = ") + kTenantSettingSql;
        } else {
            p.through = it->second;
            // Each parent row is looked up under its own policy.
            for (const auto* c : p.through) {
                if (!p.expression.empty()) p.expression += " AND ";
                // The child column is written with its table name because a bare name would
                // resolve to the parent's column if the parent has one of the same name.
                p.expression += "EXISTS (SELECT 1 FROM " + quote_identifier(c->ref_table) + " parent_row WHERE parent_row.id = " +
                                quote_identifier(t->name()) + "." + quote_identifier(c->name) + ")";
            }
        }
        p.name = std::string(kPolicyPrefix) + "_" + short_hash(p.expression);
        plan.policies.push_back(std::move(p));
    }
    return plan;
}

void apply_row_security(Connection& admin, const RowSecurityPlan& plan, const std::string& role) {
    const std::string schema = admin.execute("SELECT current_schema()", {}).scalar().text_or();
    // current_schema() is null when nothing on the search path exists.
    if (schema.empty()) throw std::runtime_error("no current schema");
    struct State {
        bool enabled = false, forced = false;
        std::set<std::string> policies;
    };
    std::map<std::string, State> tables;
    for (const auto& r : admin.execute(
             "SELECT c.relname, c.relrowsecurity, c.relforcerowsecurity FROM pg_class c "
             "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = ? AND c.relkind = 'r'",
             {Value(schema)})) {
        auto& s = tables[r.at(0).text_or()];
        s.enabled = r.at(1).bool_or(false);
        s.forced = r.at(2).bool_or(false);
    }
    for (const auto& r : admin.execute("SELECT tablename, policyname FROM pg_policies WHERE schemaname = ?", {Value(schema)}))
        tables[r.at(0).text_or()].policies.insert(r.at(1).text_or());

    const std::string q_role = quote_identifier(role);
    const std::string q_schema = quote_identifier(schema);
    std::string script = "BEGIN;\n";
    for (const auto& p : plan.policies) {
        const std::string q_table = q_schema + "." + quote_identifier(p.table->name());
        auto& s = tables[p.table->name()];
        if (!s.enabled) script += "ALTER TABLE " + q_table + " ENABLE ROW LEVEL SECURITY;\n";
        // Without FORCE, the table's owner is exempt from its policies.
        if (!s.forced) script += "ALTER TABLE " + q_table + " FORCE ROW LEVEL SECURITY;\n";
        // Permissive policies are combined with OR, so an outdated one left in place would go on
        // admitting rows the new one refuses.
        for (const auto& old : s.policies)
            if (old != p.name && old.rfind(kPolicyPrefix, 0) == 0)
                script += "DROP POLICY " + quote_identifier(old) + " ON " + q_table + ";\n";
        if (!s.policies.count(p.name))
            script += "CREATE POLICY " + quote_identifier(p.name) + " ON " + q_table + " USING (" + p.expression +
                      ") WITH CHECK (" + p.expression + ");\n";
    }
    // Grants are sent on each run without a check, as repeating one changes nothing. Uncovered
    // tables are granted too: the role needs them, only without a row filter.
    script += "GRANT USAGE ON SCHEMA " + q_schema + " TO " + q_role + ";\n";
    auto grant = [&](const Table* t) {
        script += "GRANT SELECT, INSERT, UPDATE, DELETE ON " + q_schema + "." + quote_identifier(t->name()) + " TO " + q_role + ";\n";
    };
    for (const auto& p : plan.policies) grant(p.table);
    for (const auto& u : plan.uncovered) grant(u.table);
    script += "GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA " + q_schema + " TO " + q_role + ";\n";
    script += "COMMIT;";
    try {
        admin.exec_script(script);
    } catch (...) {
        // The failed script leaves its transaction open on this connection. An error from the
        // ROLLBACK is swallowed so that the caller gets the original one.
        try {
            admin.exec_script("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
}

RoleCheck inspect_role(Connection& c) {
    auto row = c.execute("SELECT current_user, rolsuper OR rolbypassrls FROM pg_roles WHERE rolname = current_user", {}).first();
    if (!row) throw std::runtime_error("role not found");
    return RoleCheck{row->at(0).text_or(), row->at(1).bool_or(false)};
}

}  // namespace zorv::db
