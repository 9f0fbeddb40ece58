/*
 * Decides which tenant a request acts for and builds the SQL that keeps reads inside that tenant.
 * resolve_request_tenant works from the token to a user and a tenant id, and get_current_tenant
 * reads the id held by the request or refuses. The query functions start from query_tenant, which
 * adds the tenant condition first, and where() keeps the text and its parameters in step.
 */
#include "app/utils/tenancy.hpp"

#include <cstdio>

#include "app/http/errors.hpp"
#include "app/services/accounts.hpp"
#include "app/utils/text.hpp"

namespace zorv::tenancy {

std::optional<int64_t> resolve_request_tenant(const http::Request& req, db::Database& database,
                                              std::shared_ptr<const db::Row>* login) {
    if (login) login->reset();
    try {
        auto token = accounts::request_token(req);
        if (!token || token->empty()) return std::nullopt;
        // Declared outside the block below because `user` points into it after the session is
        // gone.
        std::optional<db::Row> looked_up;
        const db::Row* user = req.token_user.get();
        if (!user) {
            db::Session s(database, std::nullopt, false);
            s.read_without_transaction();
            looked_up = accounts::user_for_token(s, *token);
            s.rollback();
            if (!looked_up) return std::nullopt;
            user = &*looked_up;
        }
        if (!(*user)["is_active"].bool_or(true)) return std::nullopt;
        // Set before the tenant is known, so a caller can receive a login together with an empty
        // result.
        if (login) *login = std::make_shared<const db::Row>(*user);
        auto tid = (*user)["tenant_id"].as_int();
        // A tenant of the user's own wins, and the header is then not looked at. An id of 0 counts
        // as having none.
        if (tid && *tid != 0) return *tid;
        if ((*user)["is_admin"].bool_or(false)) {
            if (auto* h = req.headers.find("X-Tenant-Id")) {
                std::string v = text::trim(*h);
                // At most 17 digits, which fit a long long, so stoll cannot overflow.
                if (text::all_digits(v) && v.size() < 18) return std::stoll(v);
            }
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

TenantId get_current_tenant(const http::Request& req) {
    if (!req.tenant_id) throw http::HttpError(401, "Token ausente");
    return TenantId(*req.tenant_id);
}

// Parameters must come in the order of the placeholders in `condition`. A condition containing OR
// needs its own parentheses, since AND binds tighter and would detach the tenant condition.
Scoped& Scoped::where(const std::string& condition, db::Params more) {
    sql += has_where ? " AND " : " WHERE ";
    sql += condition;
    has_where = true;
    for (auto& p : more) params.push_back(std::move(p));
    return *this;
}

Scoped query_tenant(const db::Table& table, TenantId tenant) {
    Scoped q{table.select_all(), {}, false};
    // A table without a tenant column is read whole.
    if (table.has_tenant()) q.where("tenant_id = ?", {db::Value(tenant)});
    return q;
}

Scoped query_tenant(const db::Table& table, Unscoped) { return Scoped{table.select_all(), {}, false}; }

db::Result scoped(db::Session& db, const db::Table& table, TenantId tenant) {
    auto q = query_tenant(table, tenant);
    return db.query(q.sql, q.params);
}

db::Result scoped(db::Session& db, const db::Table& table, Unscoped) {
    auto q = query_tenant(table, unscoped());
    return db.query(q.sql, q.params);
}

std::optional<db::Row> owned_by_id(db::Session& db, const db::Table& table, int64_t id, TenantId tenant) {
    auto q = query_tenant(table, tenant).where("id = ?", {db::Value(id)});
    // Must come last: a where() after it would put a condition behind LIMIT.
    q.sql += " LIMIT 1";
    return db.query(q.sql, q.params).first();
}

bool is_owned_by(const db::Row& row, TenantId tenant) { return row["tenant_id"].as_int() == tenant.value(); }

// Fills gaps first: with "001" and "003" taken it gives "002". Empty once all 999 are taken.
std::optional<std::string> next_free_code(const std::set<std::string>& taken) {
    for (int i = 1; i <= 999; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%03d", i);
        if (!taken.count(buf)) return std::string(buf);
    }
    return std::nullopt;
}

std::set<std::string> taken_codes(db::Session& db) {
    std::set<std::string> out;
    for (const auto& r : db.query("SELECT code FROM tenants")) out.insert(r.at(0).text_or());
    return out;
}

// Counts characters, so punctuation must be removed before: "123.456.789-09" has 14 and would give
// "PJ".
std::string tenant_type_for(const std::string& legal_id_digits) { return legal_id_digits.size() == 11 ? "PF" : "PJ"; }

}  // namespace zorv::tenancy
