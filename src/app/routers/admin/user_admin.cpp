/*
 * Carries out account administration on the database: registering, listing, changing and deleting
 * users, along with sectors, tenants and the overview counts. Registration is the longest path:
 * lenient reading of the body, checks, tenant, user, role link, audit row, mail and session token,
 * in that order. The steps share the caller's session and commit in stages, so a failure late in a
 * call leaves the earlier stages stored. Input that cannot be accepted is refused by throwing an
 * HTTP error, which ends the call.
 */
#include "app/routers/admin/user_admin.hpp"

#include <algorithm>

#include "app/http/errors.hpp"
#include "app/models/admin.hpp"
#include "app/models/tenant.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/services/accounts.hpp"
#include "app/services/audit.hpp"
#include "app/services/email.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"
#include "app/utils/csv.hpp"
#include "app/utils/tenancy.hpp"
#include "app/utils/text.hpp"

namespace zorv::admin {

namespace {

const char* const kWelcomeTemplate = "emails/trial_welcome.txt";
const char* const kWelcomeSubject = "ZORV-PCM: acesso de teste";


// Trimming serves only the test; text that is not blank is returned with its outer spaces.
std::optional<std::string> blank_as_none(std::optional<std::string> v) {
    if (v && text::trim(*v).empty()) return std::nullopt;
    return v;
}

// Takes an integer or text that holds one: 30 and " 30 " both give 30, while 0, 36501, 7.5 and
// null give 90.
int days_value(const schemas::BodyReader& body) {
    if (!body.sent("temp_password_days")) return 90;
    const Json& v = body.at("temp_password_days");
    std::optional<long long> n;
    if (v.is_number_integer()) n = v.get<long long>();
    else if (v.is_string()) n = text::to_int(text::trim(v.get<std::string>()));
    // Only lifetimes a calendar can hold; anything else takes the default.
    if (!n || *n < 1 || *n > 36500) return 90;
    return static_cast<int>(*n);
}

// The spelling of flags in the audit text, as in "is_admin=True".
std::string py_bool(bool b) { return b ? "True" : "False"; }

// The six fields an administrator may change, in the form the audit row keeps.
Json editable_fields(const db::Row& u) {
    Json j = Json::object();
    for (const char* k : {"email", "full_name", "sector", "company_code"}) j[k] = u[k].to_json();
    // The two flags are converted by their model column first; the texts above are taken as the
    // database gave them.
    j["is_active"] = models::users.typed(*models::users.column("is_active"), u["is_active"]).to_json();
    j["is_admin"] = models::users.typed(*models::users.column("is_admin"), u["is_admin"]).to_json();
    return j;
}

// Points the user's link with the lowest id at the role, or inserts a link when there is none.
// Further links of the same user are left alone. Nothing is committed here; the callers do that.
void link_role(db::Session& db, int64_t user_id, int64_t role_id) {
    auto link = db.query("SELECT id FROM user_roles WHERE user_id = ? ORDER BY id LIMIT 1", {db::Value(user_id)}).first();
    if (link)
        db.update(models::user_roles, (*link)["id"].int_or(0), {{"role_id", role_id}});
    else
        db.insert(models::user_roles, {{"user_id", user_id}, {"role_id", role_id}});
}

struct TenantChoice {
    int64_t id = 0;
    std::optional<std::string> made_with_code;  // set when the tenant was created now
};

// The tenant of the legal id; only an administrator may add a user to an existing
// one. Otherwise a new tenant, with the given code or the first free one.
TenantChoice find_or_create_tenant(db::Session& db, const RegistrationInput& in, const std::string& legal_id,
                                   const std::optional<std::string>& code, bool by_admin) {
    auto existing = db.query("SELECT id FROM tenants WHERE legal_id = ?", {db::Value(legal_id)}).first();
    if (existing) {
        if (!by_admin) throw http::HttpError(403, "Acesso restrito ao perfil Admin");
        // No code is reported for an existing tenant, and that is how register_user knows not to
        // give the user one.
        return {(*existing)["id"].int_or(0), std::nullopt};
    }
    std::string tenant_code;
    if (code) {
        tenant_code = *code;
    } else {
        // A free code is looked for only when none was sent; if none is left, the 409 comes before
        // anything is written.
        auto free = tenancy::next_free_code(tenancy::taken_codes(db));
        if (!free) throw http::HttpError(409, "Não há código de empresa livre: os códigos de 001 a 999 estão em uso");
        tenant_code = *free;
    }
    // The tenant is named after the full name, or after the username when the full name is absent
    // or empty.
    std::string name = in.full_name && !in.full_name->empty() ? *in.full_name : in.username;
    int64_t id = db.insert(models::tenants, {{"type", tenancy::tenant_type_for(legal_id)},
                                             {"legal_id", legal_id},
                                             {"name", name},
                                             {"code", tenant_code},
                                             {"is_active", true},
                                             {"created_at", utc_now()}});
    // Committed on its own, before the user exists, so the tenant remains even if inserting the
    // user fails later.
    db.commit();
    return {id, tenant_code};
}

// Needs the password in clear, which the users row does not hold, so it has to be called while
// register_user still has it.
void send_welcome_mail(db::Session& db, const Templates& templates, const db::Row& user, const std::string& password,
                       int days) {
    std::string full_name = user["full_name"].text_or("");
    Json ctx = Json::object();
    // Greets by username when the full name is null or empty.
    ctx["full_name"] = full_name.empty() ? user["username"].text_or() : full_name;
    ctx["username"] = user["username"].text_or();
    ctx["password"] = password;
    ctx["expires_days"] = days;
    ctx["login_url"] = login_url();
    std::string body = email::render_email(templates, kWelcomeTemplate, ctx);
    email::send_email_smtp(db, user["email"].text_or(), kWelcomeSubject, body, user["id"].as_int(), password);
}

}  // namespace

RegistrationInput RegistrationInput::read(const Json& body) {
    // Read leniently: nothing here is refused with 422.
    const schemas::BodyReader r(body);
    RegistrationInput in;
    in.username = text::trim(r.text_or_number("username").value_or(""));
    // A blank address becomes null instead of "", because the column is unique and several users
    // may have no address.
    in.email = blank_as_none(r.text_or_number("email"));
    in.full_name = r.text_or_number("full_name");
    in.sector = r.text_or_number("sector");
    in.legal_id = r.text_or_number("legal_id");
    in.company_code = r.text_or_number("company_code");
    in.is_admin = r.sent("is_admin") && json_truthy(r.at("is_admin"));
    in.role_name = blank_as_none(r.text_or_number("role_name"));
    in.password = r.text_or_number("password");
    // An empty password counts as not sent. This must come before the next line, which asks
    // whether there is a password.
    if (in.password && in.password->empty()) in.password.reset();
    // An explicit generate_temp_password decides. Without it the account is temporary exactly when
    // no password was sent. With true and a password, the password that was sent is itself the
    // temporary one.
    in.temporary = r.sent("generate_temp_password") ? json_truthy(r.at("generate_temp_password")) : !in.password;
    in.temp_password_days = days_value(r);
    return in;
}

// Trailing slashes are removed so the join has just one; with an empty base the result is the bare
// path "/admin/login".
std::string login_url() {
    std::string base = text::trim(env("APP_BASE_URL"));
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/admin/login";
}

// Finds the role by its exact name or inserts it. A new role is stored only with the caller's next
// commit.
int64_t ensure_role(db::Session& db, const std::string& name) {
    auto role = db.query("SELECT id FROM roles WHERE name = ?", {db::Value(name)}).first();
    if (role) return (*role)["id"].int_or(0);
    return db.insert(models::roles, {{"name", name}, {"description", "Perfil " + name}});
}

// The checks and the hashing come before the first write, so refused input leaves nothing behind.
// After that the tenant, the user and the role link are committed one after the other, each
// needing the id of an earlier one.
Registration register_user(db::Session& db, const Templates& templates, const RegistrationInput& in, bool by_admin) {
    auto legal_id = accounts::validate_cpf_cnpj(in.legal_id.value_or(""));
    if (!legal_id) throw http::HttpError(400, "CPF/CNPJ obrigatório e válido");
    auto code = accounts::normalize_company_code(in.company_code);

    // The is_admin sent counts only when an administrator registers the user; otherwise it is
    // ignored without an error.
    bool is_admin = by_admin && in.is_admin;
    // A role name that was sent wins over the one derived from the flag and does not change the
    // flag itself.
    std::string role = in.role_name.value_or(is_admin ? "Admin" : "Usuario");
    // Anyone else who asks for the role "Admin" is registered as "Usuario" instead of being
    // refused.
    if (!by_admin && role == "Admin") role = "Usuario";

    if (in.username.empty()) throw http::HttpError(400, "username obrigatório");
    if (!db.query("SELECT id FROM users WHERE username = ?", {db::Value(in.username)}).empty())
        throw http::HttpError(400, "Usuário já existe");
    db.rollback();  // nothing written yet: other writers go on while the password is hashed

    bool drawn = !in.password;
    std::string password = drawn ? accounts::generate_simple_temp_password() : *in.password;
    // A temporary password skips the policy. A drawn one is checked too when
    // generate_temp_password was sent as false, since it is then meant to last.
    if (!in.temporary)
        if (auto broken = accounts::validate_password_policy(password)) throw http::HttpError(400, *broken);
    std::string salt = accounts::generate_salt();
    std::string hash = accounts::hash_password(password, salt);

    auto tenant = find_or_create_tenant(db, in, *legal_id, code, by_admin);
    // Without a code of its own the user takes the code of the tenant made for it; one
    // joining an existing tenant keeps none.
    std::optional<std::string> company_code = code ? code : tenant.made_with_code;

    DateTime now = utc_now();
    db::Value expires;
    // Stays null for a lasting password. The default of 90 days gives 2160 hours from now.
    if (in.temporary) expires = now + std::chrono::hours(24LL * in.temp_password_days);
    int64_t user_id = db.insert(models::users, {{"username", in.username},
                                                {"email", db::Value(in.email)},
                                                {"full_name", db::Value(in.full_name)},
                                                {"sector", db::Value(in.sector)},
                                                {"company_code", db::Value(company_code)},
                                                {"tenant_id", tenant.id},
                                                {"password_hash", hash},
                                                {"password_salt", salt},
                                                {"is_active", true},
                                                {"is_admin", is_admin},
                                                {"must_change_password", in.temporary && accounts::should_force_password_change()},
                                                {"password_changed_at", now},
                                                {"temp_password_expires_at", expires},
                                                {"created_at", now}});
    db.commit();

    // The link needs the user's id, and ensure_role may insert the role first; the commit below
    // stores both.
    link_role(db, user_id, ensure_role(db, role));
    db.commit();

    audit::log_audit(db, user_id, "create_user", std::string("users"), user_id,
                     "username=" + in.username + "; is_admin=" + py_bool(is_admin));

    // Read back so the mail and the answer use the row as stored. The result is used without a
    // test because the insert above has just been committed.
    db::Row user = *db.find(models::users, user_id, unscoped());
    // A lasting password is never mailed, and without an address there is nowhere to send a
    // temporary one.
    if (in.temporary && in.email) send_welcome_mail(db, templates, user, password, in.temp_password_days);

    Registration out;
    out.user = user;
    out.token = accounts::create_session_token(user_id, db).token;
    // Only a drawn password is handed back, as the caller could not know it otherwise; one that
    // was sent is not repeated.
    if (drawn) out.temp_password = password;
    return out;
}

// Only these spellings count. Another one, such as "TRUE" or "yes", means no filter rather than an
// error.
std::optional<bool> flag_filter(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    if (*v == "true" || *v == "1" || *v == "True") return true;
    if (*v == "false" || *v == "0" || *v == "False") return false;
    return std::nullopt;
}

std::vector<db::Row> list_users(db::Session& db, const UserFilter& f) {
    // Sector and flags are filtered in SQL, the search text afterwards. No limit is set, so each
    // row that passes the SQL filters is read.
    auto q = tenancy::query_tenant(models::users, unscoped());
    if (f.sector) q.where("sector = ?", {db::Value(*f.sector)});
    if (f.is_admin) q.where("is_admin = ?", {db::Value(*f.is_admin)});
    if (f.is_active) q.where("is_active = ?", {db::Value(*f.is_active)});
    q.sql += " ORDER BY created_at DESC, id DESC";
    std::vector<db::Row> out;
    // Lowered once, before the loop. A missing or blank search gives an empty needle, and the loop
    // then keeps each row.
    std::string needle = f.search ? text::lower(text::trim(*f.search)) : "";
    // The text search runs here rather than in SQL so that accented names match in
    // any letter case on both databases.
    for (const auto& row : db.query(q.sql, q.params)) {
        if (!needle.empty()) {
            bool hit = false;
            // One matching column is enough, and the needle may stand anywhere in it.
            for (const char* col : {"username", "email", "full_name"})
                if (text::lower(row[col].text_or()).find(needle) != std::string::npos) hit = true;
            if (!hit) continue;
        }
        out.push_back(row);
    }
    return out;
}

// Copies only the named keys, so the password hash and salt stay out of the answer. A new column
// of the table does not appear until it is added here.
Json user_list_item(const db::Row& u) {
    Json typed = models::users.row_json(u);
    Json j = Json::object();
    for (const char* k : {"id", "username", "email", "full_name", "sector", "company_code", "is_admin", "is_active",
                          "created_at"})
        j[k] = typed[k];
    return j;
}

std::string users_csv(const std::vector<db::Row>& users) {
    csv::Writer w;
    w.row({"id", "username", "email", "full_name", "sector", "company_code", "is_admin", "is_active", "created_at"});
    for (const auto& u : users) {
        auto created = u["created_at"].as_datetime();
        // The cells must follow the order of the header row above. Flags are written as 1 or 0,
        // with null as 0, and a missing date leaves an empty cell.
        w.row({u["id"].int_or(0), u["username"].as_text(), u["email"].as_text(), u["full_name"].as_text(),
               u["sector"].as_text(), u["company_code"].as_text(), int64_t{u["is_admin"].bool_or(false) ? 1 : 0},
               int64_t{u["is_active"].bool_or(false) ? 1 : 0},
               created ? csv::Cell(to_iso(*created)) : csv::Cell()});
    }
    return w.str();
}

// A partial update: a field for which the body reader has no value keeps what is stored. Changes
// are collected first and written together, so an invalid field is refused before anything is
// written.
void update_user(db::Session& db, int64_t user_id, const Json& body, int64_t acting_admin) {
    auto user = db.find(models::users, user_id, unscoped());
    if (!user) throw http::HttpError(404, "Usuário não encontrado");
    const schemas::BodyReader r(body);
    auto code = accounts::normalize_company_code(r.text_or_number("company_code"));
    // Must be taken before the update, because `user` is read again further down and the audit row
    // needs the old values.
    Json before = editable_fields(*user);

    std::vector<std::pair<std::string, db::Value>> changes;
    for (const char* k : {"full_name", "sector"}) {
        const Json* sent = r.value(k);
        if (!sent) continue;
        auto v = models::users.coerce(*models::users.column(k), *sent);
        // Names the field in the error's location, so the client can tell which of the two was
        // refused.
        if (!v) throw http::ValidationError(Json::array({"body", k}), "Input should be a valid string", "string_type");
        changes.emplace_back(k, *v);
    }
    if (const Json* email = r.value("email")) {
        // A blank address clears it (the column is unique, so "" cannot be shared).
        auto v = blank_as_none(r.text_or_number("email"));
        // Blank text also yields no value, but it is a request to clear the address. No value from
        // something that is not text, such as a list, is an error.
        if (!v && !email->is_string())
            throw http::ValidationError(Json::array({"body", "email"}), "Input should be a valid string", "string_type");
        changes.emplace_back("email", db::Value(v));
    }
    // When no code results from the body, the stored one stays as it is.
    if (code) changes.emplace_back("company_code", *code);
    for (const char* k : {"is_active", "is_admin"})
        if (const Json* sent = r.value(k)) changes.emplace_back(k, json_truthy(*sent));
    db.update(models::users, user_id, changes);
    db.commit();

    // Read again so the role follows the flag as stored, whether or not this body changed it. The
    // link is set to "Admin" or "Usuario" on each update, so a role of another name given at
    // registration is replaced.
    user = db.find(models::users, user_id, unscoped());
    bool now_admin = (*user)["is_admin"].bool_or(false);
    link_role(db, user_id, ensure_role(db, now_admin ? "Admin" : "Usuario"));
    db.commit();

    Json record = Json::object();
    record["before"] = before;
    record["after"] = editable_fields(*user);
    // Logged under the administrator who acted, with the changed user as the entity; the record
    // holds the same six fields before and after.
    audit::log_audit(db, acting_admin, "update_user", std::string("users"), user_id, dump_json(record));
}

void delete_user(db::Session& db, int64_t user_id, int64_t acting_admin) {
    if (!db.find(models::users, user_id, unscoped())) throw http::HttpError(404, "Usuário não encontrado");
    // Links and session tokens go before the user they point at, and one commit covers the three
    // deletions, so a failure in between does not leave a user half removed.
    db.exec("DELETE FROM user_roles WHERE user_id = ?", {db::Value(user_id)});
    db.exec("DELETE FROM session_tokens WHERE user_id = ?", {db::Value(user_id)});
    db.remove(models::users, user_id);
    db.commit();
    // An administrator who removed its own account can no longer be referenced.
    std::optional<int64_t> actor = acting_admin == user_id ? std::nullopt : std::optional<int64_t>(acting_admin);
    audit::log_audit(db, actor, "delete_user", std::string("users"), user_id, std::string("Usuário removido"));
}

std::vector<db::Row> list_sectors(db::Session& db) {
    auto r = db.query(models::sectors.select_all() + " ORDER BY name ASC, id ASC");
    return {r.rows.begin(), r.rows.end()};
}

std::vector<db::Row> list_tenants(db::Session& db) {
    // Codes of equal width sort as text in number order: "007" comes before "012".
    auto r = db.query("SELECT id, code, name, is_active FROM tenants ORDER BY code ASC, id ASC");
    return {r.rows.begin(), r.rows.end()};
}

// The name is trimmed before it is compared and stored, so " Oficina " clashes with an existing
// "Oficina". The description is stored as given.
int64_t create_sector(db::Session& db, const std::string& raw_name, const std::optional<std::string>& description) {
    std::string name = text::trim(raw_name);
    if (name.empty()) throw http::HttpError(400, "Nome do setor é obrigatório");
    if (!db.query("SELECT id FROM sectors WHERE name = ?", {db::Value(name)}).empty())
        throw http::HttpError(400, "Setor já existe");
    int64_t id = db.insert(models::sectors, {{"name", name},
                                             {"description", db::Value(description)},
                                             {"is_active", true},
                                             {"created_at", utc_now()}});
    db.commit();
    return id;
}

// The answer has the same four keys in each case. A count is 0 when there is neither a tenant nor
// all_tenants, when the table does not exist, and when one tenant is asked for but the table has
// no tenant_id column.
Json overview_metrics(db::Session& db, std::optional<TenantId> tenant_id, bool all_tenants) {
    // Pairs of answer key and table name, which differ for "equipment". The table names are joined
    // into the SQL text, since a placeholder cannot stand for a table, so they must remain
    // constants.
    static const std::pair<const char*, const char*> kCounted[] = {
        {"work_orders", "work_orders"}, {"equipment", "equipments"}, {"materials", "materials"}, {"employees", "employees"}};
    Json metrics = Json::object();
    db::Connection& conn = db.connection();
    for (const auto& [key, table] : kCounted) {
        int64_t n = 0;
        // Counting a table that does not exist would fail, hence the test. The first half also
        // guarantees that tenant_id has a value where it is dereferenced below.
        if ((all_tenants || tenant_id) && startup::table_exists(conn, table)) {
            if (all_tenants) {
                n = db.query(std::string("SELECT COUNT(*) FROM ") + table).scalar().int_or(0);
            } else {
                auto cols = conn.table_columns(table);
                // The column is looked up first because a condition on a missing tenant_id would
                // make the query fail.
                if (std::find(cols.begin(), cols.end(), "tenant_id") != cols.end())
                    n = db.query(std::string("SELECT COUNT(*) FROM ") + table + " WHERE tenant_id = ?", {db::Value(*tenant_id)})
                            .scalar()
                            .int_or(0);
            }
        }
        metrics[key] = n;
    }
    return metrics;
}

}  // namespace zorv::admin
