/*
 * Gives a route handler typed access to its request and opens costly things only when first asked
 * for. The database session, the parsed body and the current user are each kept in a member after
 * first use, so later calls in the same request share them. check_access relies on the same user
 * lookup as the handler, so a policy check and a later user() call cost one lookup. Values that
 * don't fit are reported by throwing, with the location of the field in the error.
 */
#include "app/context.hpp"

#include "app/application.hpp"
#include "app/services/accounts.hpp"
#include "app/services/idempotency.hpp"
#include "app/services/page_context.hpp"
#include "app/utils/text.hpp"
#include "app/utils/tenancy.hpp"

namespace zorv {

namespace {

// Texts with NUL characters are refused rather than stored cut short (PostgreSQL) or in a
// form the other database would not keep.
void refuse_nul_texts(const Json& body) {
    // The "body" element is the starting location for the errors, so each one points into the
    // request body.
    auto errors = http::nul_text_errors(body, Json::array({"body"}));
    if (!errors.empty()) throw http::ValidationError(std::move(errors));
}

}  // namespace

Context::Context(const Application& a, http::Request& r, std::vector<http::PathParam> params)
    : app(a), req(r), params_(std::move(params)) {}

Context::~Context() = default;

db::Session& Context::db() {
    // The session is created once, so set_across_tenants has to be called before the first db()
    // call; a later call doesn't change the pool already chosen. GET, HEAD and OPTIONS open it
    // with write = false, other methods such as POST with true.
    if (!session_) {
        bool write = req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
        db::Database& database = across_tenants_ ? app.database().across_tenants() : app.database();
        session_ = std::make_unique<db::Session>(database, req.tenant_id, write);
        // Has to be set before the handler gets the session, so that its first write commit
        // already carries the idempotency mark.
        if (req.idempotency_claim) session_->mark_first_write_commit(idempotency::written_mark(req.idempotency_claim));
    }
    return *session_;
}

TenantId Context::tenant() const { return tenancy::get_current_tenant(req); }

std::optional<TenantId> Context::request_tenant() const {
    if (!req.tenant_id) return std::nullopt;
    return TenantId(*req.tenant_id);
}

std::string Context::path(const std::string& name) const {
    for (const auto& p : params_)
        if (p.name == name) return p.value;
    throw http::ValidationError({http::missing_field(Json::array({"path", name}))});
}

int64_t Context::path_int(const std::string& name) const {
    std::string v = path(name);
    auto i = text::to_int(v);
    // Comparing with the trimmed text refuses a segment such as " 42" even where to_int would
    // accept it. query_int makes no such comparison.
    if (!i || text::trim(v) != v) throw http::ValidationError({http::int_parsing(Json::array({"path", name}), v)});
    return *i;
}

std::string Context::query_or(const std::string& name, const std::string& fallback) const {
    auto v = req.query_value(name);
    return v ? *v : fallback;
}

std::optional<int64_t> Context::query_int(const std::string& name) const {
    auto v = req.query_value(name);
    if (!v) return std::nullopt;
    auto i = text::to_int(*v);
    if (!i) throw http::ValidationError({http::int_parsing(Json::array({"query", name}), *v)});
    return i;
}

int64_t Context::query_int_or(const std::string& name, int64_t fallback) const {
    auto v = query_int(name);
    return v ? *v : fallback;
}

std::optional<double> Context::query_double(const std::string& name) const {
    auto v = req.query_value(name);
    if (!v) return std::nullopt;
    auto d = text::to_double(*v);
    if (!d) throw http::ValidationError({http::float_parsing(Json::array({"query", name}), *v)});
    return d;
}

std::optional<bool> Context::query_bool(const std::string& name) const {
    auto v = req.query_value(name);
    if (!v) return std::nullopt;
    // Case doesn't matter, so "Yes" and "ON" are true. Other texts, such as "2", are refused and
    // not taken as false.
    std::string s = text::ascii_lower(*v);
    if (s == "true" || s == "1" || s == "yes" || s == "on" || s == "t" || s == "y") return true;
    if (s == "false" || s == "0" || s == "no" || s == "off" || s == "f" || s == "n") return false;
    throw http::ValidationError({http::bool_parsing(Json::array({"query", name}), *v)});
}

const Json& Context::json_body() {
    // body_ is shared with raw_json, so whichever runs first does the parsing. It is filled only
    // after the NUL check passes, which means a refused body is never cached and a second call
    // throws again. The returned reference lives as long as the Context.
    if (!body_) {
        auto j = parse_json(req.body);
        if (!j) {
            http::FieldError e{Json::array({"body", 0}), "JSON decode error", "json_invalid", nullptr, false};
            throw http::ValidationError({e});
        }
        refuse_nul_texts(*j);
        body_ = std::move(*j);
    }
    return *body_;
}

const Json& Context::raw_json() {
    if (!body_) {
        auto j = parse_json(req.body);
        // A plain runtime_error, unlike the ValidationError of json_body, though NUL characters
        // are still refused with a ValidationError.
        if (!j) throw std::runtime_error("JSONDecodeError: Expecting value: line 1 column 1 (char 0)");
        refuse_nul_texts(*j);
        body_ = std::move(*j);
    }
    return *body_;
}


const Json& Context::body_or_empty() {
    // Static because the caller receives a reference, which must outlive this call.
    static const Json empty = Json::object();
    return has_body() ? raw_json() : empty;
}

const Json& Context::body_object() {
    static const Json empty = Json::object();
    // A valid array or number gives the empty object, but text that isn't JSON still throws from
    // raw_json.
    const Json& body = raw_json();
    return body.is_object() ? body : empty;
}

// Tries three sources in order: the user already found by tenant resolution, a short cross-tenant
// session under row-level security, then the request's own session. user_loaded_ is kept apart
// from user_ so that "nobody is logged in" is remembered too and not looked up again.
std::optional<db::Row> Context::current_user() {
    // Tenant resolution read the session across tenants already.
    if (!user_loaded_ && req.login_user) {
        user_ = *req.login_user;
        user_loaded_ = true;
    }
    if (!user_loaded_ && app.database().row_level_security() && !across_tenants_) {
        // The login session and its user are read across tenants: an administrator's
        // account belongs to none, whatever company the request works in.
        db::Session s(app.database().across_tenants(), std::nullopt, false);
        user_ = accounts::get_user_from_request_token(req, s);
        user_loaded_ = true;
    }
    if (!user_loaded_) {
        // Opens the request's unit of work if needed. With across_tenants_ set, db() already comes
        // from the cross-tenant pool, so no separate session is required.
        user_ = accounts::get_user_from_request_token(req, db());
        user_loaded_ = true;
    }
    return user_;
}

const db::Row& Context::user() {
    current_user();
    if (!user_) throw http::HttpError(401, "Token ausente");
    return *user_;
}

std::optional<http::Response> Context::check_access(http::Access access) {
    using http::Access;
    auto is_admin = [](const std::optional<db::Row>& u) { return u && (*u)["is_admin"].bool_or(false); };
    // The fallthroughs narrow step by step. For PageOrPublic, a client that doesn't accept HTML
    // passes at once, while a browser falls through to Page and needs a login. PageOrTenant sends
    // non-HTML clients to the Tenant check instead. AdminPage redirects an anonymous visitor but
    // answers 403 to a logged-in user who isn't an administrator; plain Admin answers 403 to both.
    switch (access) {
        case Access::Public:
            return std::nullopt;
        case Access::PageOrPublic:
            if (!req.accepts_html()) return std::nullopt;
            [[fallthrough]];
        case Access::PageOrTenant:
            if (!req.accepts_html()) return check_access(Access::Tenant);
            [[fallthrough]];
        case Access::Page:
            if (!current_user()) return pages::login_redirect();
            return std::nullopt;
        case Access::User:
            user();
            return std::nullopt;
        case Access::Tenant:
            tenant();
            return std::nullopt;
        case Access::AdminPage:
            if (!current_user()) return pages::login_redirect();
            [[fallthrough]];
        case Access::Admin:
            if (!is_admin(current_user())) throw http::HttpError(403, "Acesso restrito ao perfil Admin");
            return std::nullopt;
    }
    // Reached only by a value outside the listed cases, which is refused by default.
    throw http::HttpError(403, "Acesso restrito ao perfil Admin");
}

http::Response Context::json(const Json& body, int status) const { return http::Response::json(status, dump_json(body)); }

http::Response Context::page(const std::string& name, Json context, int status) const {
    return app.render_page(status, name, std::move(context));
}

}  // namespace zorv
