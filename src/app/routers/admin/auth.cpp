// Login, current user, logout, password change and their two pages.
#include "app/routers/admin/auth.hpp"

#include "app/context.hpp"
#include "app/models/admin.hpp"
#include "app/services/accounts.hpp"
#include "app/services/audit.hpp"
#include "app/services/page_context.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers::admin_routes {

namespace {

using accounts::create_session_token;

// Gives nothing when the body is no object, the key is absent or its value is not a string, so
// {"token": 5} reads like a missing token. The key is checked before indexing because a const JSON
// object must not be indexed by a key it lacks.
std::optional<std::string> string_field(const Json& body, const char* name) {
    if (!body.is_object() || !body.contains(name) || !body[name].is_string()) return std::nullopt;
    return body[name].get<std::string>();
}

// Copies named fields instead of the whole row, which also holds the password salt and hash.
// user_schema describes the same fields, so a change here needs one there.
Json user_answer(const db::Row& u, const std::vector<std::string>& modules, bool with_sector) {
    Json j = Json::object();
    j["id"] = u["id"].to_json();
    j["username"] = u["username"].to_json();
    j["email"] = u["email"].to_json();
    j["full_name"] = u["full_name"].to_json();
    if (with_sector) j["sector"] = u["sector"].to_json();
    j["company_code"] = u["company_code"].to_json();
    j["is_admin"] = u["is_admin"].bool_or(false);
    j["must_change_password"] = u["must_change_password"].bool_or(false);
    j["modules"] = modules;
    return j;
}

// The account of a session token given to these routes, or their refusal: 401 "Token
// ausente" without one, 401 "Token inválido ou expirado" for an unknown, revoked or
// expired session or a deactivated account, 404 when the account is gone.
std::optional<db::Row> logged_in_user(db::Session& db, const std::optional<std::string>& token) {
    if (!token || token->empty()) throw http::HttpError(401, "Token ausente");
    auto found = accounts::session_user(db, *token);
    using State = accounts::TokenUser::State;
    // A missing account has to be tested first, because the next check turns each remaining state
    // except LoggedIn into a 401.
    if (found.state == State::NoUser) throw http::HttpError(404, "Usuário não encontrado");
    if (found.state != State::LoggedIn) throw http::HttpError(401, "Token inválido ou expirado");
    return found.user;
}

http::Response login(Context& c) {
    const Json& body = c.raw_json();
    std::string username = text::trim(string_field(body, "username").value_or(""));
    std::string password = string_field(body, "password").value_or("");
    if (username.empty() || password.empty()) throw http::HttpError(400, "Credenciais inválidas");

    auto& db = c.db();
    auto user = db.query(models::users.select_all() + " WHERE username = ?", {db::Value(username)}).first();
    // The text is the same as for a wrong password, so it does not tell which of the two was
    // wrong.
    if (!user) throw http::HttpError(401, "Usuário ou senha incorretos");
    // Nothing is written yet: end the transaction so that other writers are not kept
    // waiting while the password is hashed (tens of milliseconds of CPU).
    db.rollback();
    if (!accounts::verify_password(password, (*user)["password_salt"].text_or(), (*user)["password_hash"].text_or()))
        throw http::HttpError(401, "Usuário ou senha incorretos");

    int64_t uid = (*user)["id"].int_or(0);
    auto last_change = (*user)["password_changed_at"].as_datetime();
    // A password that was never changed is as old as its account. With neither date, the age rule
    // below does not apply.
    if (!last_change) last_change = (*user)["created_at"].as_datetime();
    bool must_change = (*user)["must_change_password"].bool_or(false);
    // Exactly 90 days still passes; 91 sets the flag. Login goes on either way, and the client
    // learns of it from must_change_password in the answer.
    if (last_change && days_between(*last_change, utc_now()) > 90 && !must_change) {
        db.update(models::users, uid, {{"must_change_password", true}});
        db.commit();
        // The row was read before the update, so without this the answer would still say false.
        user->set("must_change_password", true);
    }
    // Checked after the password, so only someone who knows it learns that the account is
    // inactive.
    if (!(*user)["is_active"].bool_or(true)) throw http::HttpError(403, "Usuário inativo");

    auto token = create_session_token(uid, db);
    Json out = Json::object();
    out["status"] = "ok";
    out["token"] = token.token;
    out["expires_at"] = to_iso(token.expires_at);
    out["user"] = user_answer(*user, accounts::active_modules(db), false);
    return c.json(out);
}

http::Response me(Context& c) {
    std::optional<std::string> token = accounts::bearer_token(c.req);
    if (!token) token = c.query("token");
    if (!token) {
        // A body that is missing or is not JSON leaves the token unset, and logged_in_user then
        // answers 401.
        if (auto body = parse_json(c.req.body); body && body->is_object() && (*body).contains("token") &&
                                                 (*body)["token"].is_string())
            token = (*body)["token"].get<std::string>();
    }
    // A token from the query or the body is looked up on its own, so that the answer describes the
    // token that was given and not the user found for the request by other means.
    auto& db = c.db();
    // A bearer token is the one tenant resolution looked up: its user is at hand already.
    auto user = c.req.login_user && accounts::bearer_token(c.req) ? std::optional<db::Row>(*c.req.login_user)
                                                                  : logged_in_user(db, token);
    Json out = Json::object();
    out["status"] = "ok";
    out["user"] = user_answer(*user, accounts::active_modules(db), true);
    return c.json(out);
}

http::Response logout(Context& c) {
    const Json& body = c.raw_json();
    std::string token = text::trim(string_field(body, "token").value_or(""));
    if (token.empty()) throw http::HttpError(400, "Token obrigatório");
    auto& db = c.db();
    // The search ignores revocation and expiry, so a second logout with the same token succeeds
    // again; only an unknown token gets 404. The row stays and is just marked as revoked.
    auto row = db.query("SELECT id FROM session_tokens WHERE token = ?", {db::Value(token)}).first();
    if (!row) throw http::HttpError(404, "Sessão não encontrada");
    db.update(models::session_tokens, (*row)["id"].int_or(0), {{"is_revoked", true}});
    db.commit();
    http::Response r = c.json(Json{{"status", "ok"}});
    // A browser drops a cookie only when name and path match the stored one, so Path=/ has to
    // agree with the place where auth_token is set.
    r.headers.add("Set-Cookie", "auth_token=\"\"; expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; Path=/; SameSite=lax");
    return r;
}

http::Response change_password(Context& c) {
    // The token comes from the header or else the cookie, not from the query or the body as in
    // me().
    std::optional<std::string> token = accounts::bearer_token(c.req);
    if (!token) token = c.req.cookie("auth_token");
    auto& db = c.db();
    auto user = logged_in_user(db, token);

    db.rollback();  // read only so far; the hashing below runs outside any transaction
    const Json& body = c.raw_json();
    std::string old_password = text::trim(string_field(body, "old_password").value_or(""));
    std::string new_password = text::trim(string_field(body, "new_password").value_or(""));
    // The policy comes before the old password, so a new password that breaks it is refused
    // without the cost of hashing.
    if (auto broken = accounts::validate_password_policy(new_password)) throw http::HttpError(400, *broken);
    // With must_change_password set, for instance by the 90-day rule in login, the session alone
    // is enough and old_password is not checked.
    if (!(*user)["must_change_password"].bool_or(false)) {
        if (old_password.empty() ||
            !accounts::verify_password(old_password, (*user)["password_salt"].text_or(), (*user)["password_hash"].text_or()))
            throw http::HttpError(400, "Senha atual incorreta");
    }
    int64_t uid = (*user)["id"].int_or(0);
    std::string salt = accounts::generate_salt();
    // Salt and hash go in one update because verify_password needs the matching pair. The new
    // password_changed_at restarts the 90 days; clearing the flag alone would let the next login
    // of an old password's account set it again.
    db.update(models::users, uid, {{"password_salt", salt},
                                   {"password_hash", accounts::hash_password(new_password, salt)},
                                   {"must_change_password", false},
                                   {"temp_password_expires_at", db::Value()},
                                   {"password_changed_at", utc_now()}});
    audit::log_audit(db, uid, "change_password", std::string("users"), uid, std::string("Senha atualizada"));
    return c.json(Json{{"status", "ok"}});
}

namespace js = json_schema;

// Texts other than strings count as absent, as string_field reads them.
Json texts_body(std::initializer_list<const char*> keys) {
    // The empty first argument leaves no key required, so a missing text reaches the handler and
    // gets its own message.
    js::Props props;
    for (const char* k : keys) props.emplace_back(k, js::text());
    return js::object({}, props);
}
Json login_body() { return texts_body({"username", "password"}); }
Json logout_body() { return texts_body({"token"}); }
Json change_password_body() { return texts_body({"old_password", "new_password"}); }

// Must stay in step with user_answer, including the sector, which only /auth/me returns.
Json user_schema(bool with_sector) {
    js::Props props{{"id", js::integer()},
                    {"username", js::text()},
                    {"email", js::nullable(js::text())},
                    {"full_name", js::nullable(js::text())},
                    {"company_code", js::nullable(js::text())},
                    {"is_admin", js::boolean()},
                    {"must_change_password", js::boolean()},
                    {"modules", js::array_of(js::text())}};
    if (with_sector) props.emplace_back("sector", js::nullable(js::text()));
    return js::object(props);
}
Json login_answer() {
    return js::object({{"status", js::text()}, {"token", js::text()}, {"expires_at", js::text()}, {"user", user_schema(false)}});
}
Json me_answer() { return js::object({{"status", js::text()}, {"user", user_schema(true)}}); }
Json ok_answer() { return js::object({{"status", {{"const", "ok"}}}}); }

}  // namespace

// The two routes that hash passwords are marked blocking; the others only read or write a few
// rows.
void add_auth_routes(http::Router& r) {
    using http::Access;
    r.get("/login", Access::Public, [](Context& c) { return c.page("admin/login.html", Json::object()); },
          {.summary = "Página de login"});
    // The account is looked up before any tenant is known.
    r.post("/auth/login", Access::Public, login,
           {.summary = "Login: devolve o token de acesso", .body = login_body, .answer = login_answer, .blocking = true, .across_tenants = true});
    // These read the token of their own body or headers and answer for it themselves; the
    // session's account may be in no tenant (an administrator's).
    r.get("/auth/me", Access::Public, me, {.summary = "O usuário do token", .answer = me_answer, .across_tenants = true});
    r.post("/auth/logout", Access::Public, logout, {.summary = "Encerra a sessão do token", .body = logout_body, .answer = ok_answer, .across_tenants = true});
    // The page is built from c.user(), so it needs a logged-in account, unlike the login page.
    r.get("/change-password", Access::Page, [](Context& c) {
        return c.page("admin/change_password.html", pages::page_context(c, c.user(), "admin"));
    });
    r.post("/auth/change-password", Access::Public, change_password,
           {.summary = "Troca a senha", .body = change_password_body, .answer = ok_answer, .blocking = true, .across_tenants = true});
}

}  // namespace zorv::routers::admin_routes
