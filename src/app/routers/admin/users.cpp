// Registration, user administration, sectors, the overview counts and the version.
#include "app/application.hpp"
#include "app/context.hpp"
#include "app/routers/admin/routes.hpp"
#include "app/routers/admin/user_admin.hpp"
#include "app/services/page_context.hpp"
#include "app/models/admin.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers::admin_routes {

namespace {

// Turns an empty text into no value. Without this step a query of "sector=" would filter on the
// empty sector instead of listing every one.
std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

// The route is public, so current_user() may come back empty; the template then gets an empty
// object and no page context.
http::Response register_page(Context& c) {
    // An administrator who opens the page may also create administrators.
    auto user = c.current_user();
    return c.page("admin/register.html", user ? pages::page_context(c, *user, "admin") : Json::object());
}

// by_admin comes from the caller's own row, not from the body, whose is_admin is only what is
// being asked for. An anonymous caller and a logged-in user without the flag both count as false.
http::Response register_account(Context& c) {
    auto input = admin::RegistrationInput::read(c.body_object());
    auto caller = c.current_user();
    bool by_admin = caller && (*caller)["is_admin"].bool_or(false);
    auto done = admin::register_user(c.db(), c.app.templates(), input, by_admin);

    Json user = Json::object();
    // Columns are copied by name, so whatever else the row holds stays out of the answer. A column
    // added here must also go into registered_schema.
    for (const char* k : {"id", "username", "email", "full_name", "company_code"}) user[k] = done.user[k].to_json();
    user["is_admin"] = done.user["is_admin"].bool_or(false);
    user["must_change_password"] = done.user["must_change_password"].bool_or(false);
    Json out = Json::object();
    out["status"] = "ok";
    out["user"] = user;
    out["token"] = done.token;
    out["temp_password"] = done.temp_password ? Json(*done.temp_password) : Json(nullptr);
    return c.json(out);
}

http::Response overview(Context& c) {
    // Counts are business figures: a logged-in user sees its own tenant's, an
    // administrator every tenant's.
    bool all = c.user()["is_admin"].bool_or(false);
    // request_tenant() may be empty, so a user without a company still reaches overview_metrics,
    // which then has no tenant to count for. With all set, the tenant does not narrow the counts.
    return c.json({{"status", "ok"}, {"metrics", admin::overview_metrics(c.db(), c.request_tenant(), all)}});
}

http::Response users(Context& c) {
    // The fields are filled by position and the last two share a type, so swapping them would
    // compile and filter on the wrong flag. For "?sector=&is_admin=1" the filter holds is_admin =
    // true and no search, sector or is_active.
    admin::UserFilter filter{c.query("search"), non_empty(c.query("sector")), admin::flag_filter(c.query("is_admin")),
                             admin::flag_filter(c.query("is_active"))};
    auto rows = admin::list_users(c.db(), filter);
    if (wants_csv(c)) return csv_answer(admin::users_csv(rows), "usuarios.csv");
    Json items = Json::array();
    for (const auto& r : rows) items.push_back(admin::user_list_item(r));
    return c.json({{"status", "ok"}, {"total", items.size()}, {"items", items}});
}

// The changed user comes from the path, the acting administrator from the login. A refusal such as
// the 404 leaves as an exception, before the ok answer.
http::Response change_user(Context& c) {
    int64_t user_id = c.path_int("user_id");
    admin::update_user(c.db(), user_id, c.body_object(), c.user()["id"].int_or(0));
    return c.json({{"status", "ok"}});
}

http::Response remove_user(Context& c) {
    int64_t user_id = c.path_int("user_id");
    // Both ids are int64_t, so the order matters: first the user to delete, then the administrator
    // who acts. Swapped, the call would still compile and aim at the administrator.
    admin::delete_user(c.db(), user_id, c.user()["id"].int_or(0));
    return c.json({{"status", "ok"}});
}

// is_active keeps three states here: as_bool() may be empty, and the answer then carries null
// instead of a guessed value. sectors_schema declares the field nullable to match.
http::Response sectors(Context& c) {
    Json items = Json::array();
    for (const auto& s : admin::list_sectors(c.db()))
        items.push_back({{"id", s["id"].to_json()},
                         {"name", s["name"].to_json()},
                         {"description", s["description"].to_json()},
                         {"is_active", s["is_active"].as_bool() ? Json(*s["is_active"].as_bool()) : Json(nullptr)}});
    return c.json({{"status", "ok"}, {"items", items}});
}

// Unlike in sectors(), a null is_active reads as true, so a company without the flag shows as
// active and tenants_schema can promise a plain boolean.
http::Response tenants(Context& c) {
    Json items = Json::array();
    for (const auto& t : admin::list_tenants(c.db()))
        items.push_back({{"id", t["id"].to_json()},
                         {"code", t["code"].to_json()},
                         {"name", t["name"].to_json()},
                         {"is_active", t["is_active"].bool_or(true)}});
    return c.json({{"status", "ok"}, {"items", items}});
}

http::Response add_sector(Context& c) {
    const Json& body = c.body_object();
    // Reads a text strictly: a missing key, a null or a number gives no value, so {"name": 5} is
    // handled like a body without a name. contains() guards the lookup, as the const body cannot
    // gain a missing key.
    auto text_of = [&](const char* k) -> std::optional<std::string> {
        if (body.contains(k) && body[k].is_string()) return body[k].get<std::string>();
        return std::nullopt;
    };
    // A missing name becomes an empty text, which create_sector receives like any other. "  Obras
    // " is passed on and answered as "Obras", while the description goes on untrimmed.
    std::string name = text::trim(text_of("name").value_or(""));
    int64_t id = admin::create_sector(c.db(), name, text_of("description"));
    return c.json({{"status", "ok"}, {"sector", {{"id", id}, {"name", name}}}});
}

namespace js = json_schema;

// Texts may also come as numbers; nothing in these bodies is refused for its type but the
// changed user's full_name, sector and email.
Json text_or_number() { return {{"type", Json::array({"string", "number", "null"})}}; }
Json flag() { return {{"type", Json::array({"boolean", "integer", "string", "null"})}}; }

// js::object takes the required fields first and the optional ones second, so the schema demands
// nothing of this body. Refusing an incomplete registration is left to the code behind the route.
Json registration_body() {
    js::Props props;
    for (const char* k : {"username", "email", "full_name", "sector", "legal_id", "company_code", "role_name", "password"})
        props.emplace_back(k, text_or_number());
    props.emplace_back("is_admin", flag());
    props.emplace_back("generate_temp_password", flag());
    // The default of 90 repeats the one in RegistrationInput, so the two must change together. The
    // type list leaves out null, which the other fields accept.
    props.emplace_back("temp_password_days", Json{{"type", Json::array({"integer", "string"})},
                                                  {"default", 90},
                                                  {"minimum", 1},
                                                  {"maximum", 36500}});
    return js::object({}, props);
}

// Mirrors what register_account builds. The user's columns are described by models::users, so only
// the choice of columns is kept by hand.
Json registered_schema() {
    return js::object({{"status", js::text()},
                       {"user", models::users.row_schema({"id", "username", "email", "full_name", "company_code",
                                                          "is_admin", "must_change_password"})},
                       {"token", js::nullable(js::text())},
                       {"temp_password", js::nullable(js::text())}});
}

Json user_change_body() {
    js::Props props;
    for (const char* k : {"full_name", "sector", "email"}) props.emplace_back(k, js::nullable(js::text()));
    props.emplace_back("company_code", text_or_number());
    props.emplace_back("is_active", flag());
    props.emplace_back("is_admin", flag());
    return js::object({}, props);
}

Json ok_schema() { return js::object({{"status", js::text()}}); }

Json overview_schema() {
    return js::object({{"status", js::text()},
                       {"metrics", js::object({{"work_orders", js::integer()},
                                               {"equipment", js::integer()},
                                               {"materials", js::integer()},
                                               {"employees", js::integer()}})}});
}

Json users_schema() {
    return js::object({{"status", js::text()},
                       {"total", js::integer()},
                       {"items", js::array_of(models::users.row_schema({"id", "username", "email", "full_name", "sector",
                                                                        "company_code", "is_admin", "is_active",
                                                                        "created_at"}))}});
}

Json sectors_schema() {
    return js::object({{"status", js::text()},
                       {"items", js::array_of(js::object({{"id", js::integer()},
                                                          {"name", js::text()},
                                                          {"description", js::nullable(js::text())},
                                                          {"is_active", js::nullable(js::boolean())}}))}});
}

Json sector_body() {
    return js::object({}, {{"name", js::text()}, {"description", js::nullable(js::text())}});
}

Json sector_created_schema() {
    return js::object({{"status", js::text()}, {"sector", js::object({{"id", js::integer()}, {"name", js::text()}})}});
}

Json tenants_schema() {
    return js::object({{"status", js::text()},
                       {"items", js::array_of(js::object({{"id", js::integer()},
                                                          {"code", js::nullable(js::text())},
                                                          {"name", js::nullable(js::text())},
                                                          {"is_active", js::boolean()}}))}});
}

Json version_schema() { return js::object({{"version", js::text()}}); }

}  // namespace

// The handlers rely on the access level given here: those under User or Admin call user() straight
// away, while the public ones that look at the caller use current_user() and cope with an empty
// result. Lowering a level therefore needs a change in the handler too. The schemas are passed as
// functions and not called here.
void add_user_routes(http::Router& r) {
    using http::Access;
    // Registration is open; an administrator who registers may also create administrators.
    r.get("/register", Access::Public, register_page, {.summary = "Página de cadastro de usuário"});
    // Registration makes a tenant: its code is the first one no tenant holds.
    r.post("/auth/register", Access::Public, register_account,
           {.summary = "Cadastra um usuário", .body = registration_body, .answer = registered_schema, .blocking = true, .across_tenants = true});
    r.get("/", Access::AdminPage, [](Context& c) { return admin_page(c, "admin/index.html"); });
    r.get("/users-page", Access::AdminPage, [](Context& c) { return admin_page(c, "admin/users.html"); });
    // An administrator's figures count every tenant.
    r.get("/overview", Access::User, overview, {.summary = "Visão geral da administração", .answer = overview_schema, .across_tenants = true});
    r.get("/users", Access::Admin, users, {.summary = "Lista os usuários", .answer = users_schema});
    r.put("/users/{user_id}", Access::Admin, change_user, {.summary = "Altera um usuário", .body = user_change_body, .answer = ok_schema});
    r.del("/users/{user_id}", Access::Admin, remove_user, {.summary = "Exclui um usuário"});
    r.get("/sectors", Access::Admin, sectors, {.summary = "Setores", .answer = sectors_schema});
    r.post("/sectors", Access::Admin, add_sector, {.summary = "Cadastra um setor", .body = sector_body, .answer = sector_created_schema});
    r.get("/tenants", Access::Admin, tenants, {.summary = "Empresas", .answer = tenants_schema});
    r.get("/version", Access::Public, [](Context& c) { return c.json({{"version", c.app.settings().app_version}}); },
          {.summary = "Versão do sistema", .answer = version_schema});
}

}  // namespace zorv::routers::admin_routes
