// Registration, user administration, sectors, the overview counts and the version.
#include "app/application.hpp"
#include "app/context.hpp"
#include "app/routers/admin/routes.hpp"
#include "app/routers/admin/user_admin.hpp"
#include "app/services/page_context.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers::admin_routes {

namespace {

std::optional<std::string> non_empty(std::optional<std::string> v) {
    if (v && v->empty()) return std::nullopt;
    return v;
}

http::Response register_page(Context& c) {
    // An administrator who opens the page may also create administrators.
    auto user = c.current_user();
    return c.page("admin/register.html", user ? pages::page_context(c, *user, "admin") : Json::object());
}

http::Response register_account(Context& c) {
    auto input = admin::RegistrationInput::read(c.body_object());
    auto caller = c.current_user();
    bool by_admin = caller && (*caller)["is_admin"].bool_or(false);
    auto done = admin::register_user(c.db(), c.app.templates(), input, by_admin);

    Json user = Json::object();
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
    return c.json({{"status", "ok"}, {"metrics", admin::overview_metrics(c.db(), c.request_tenant(), all)}});
}

http::Response users(Context& c) {
    admin::UserFilter filter{c.query("search"), non_empty(c.query("sector")), admin::flag_filter(c.query("is_admin")),
                             admin::flag_filter(c.query("is_active"))};
    auto rows = admin::list_users(c.db(), filter);
    if (wants_csv(c)) return csv_answer(admin::users_csv(rows), "usuarios.csv");
    Json items = Json::array();
    for (const auto& r : rows) items.push_back(admin::user_list_item(r));
    return c.json({{"status", "ok"}, {"total", items.size()}, {"items", items}});
}

http::Response change_user(Context& c) {
    int64_t user_id = c.path_int("user_id");
    admin::update_user(c.db(), user_id, c.body_object(), c.user()["id"].int_or(0));
    return c.json({{"status", "ok"}});
}

http::Response remove_user(Context& c) {
    int64_t user_id = c.path_int("user_id");
    admin::delete_user(c.db(), user_id, c.user()["id"].int_or(0));
    return c.json({{"status", "ok"}});
}

http::Response sectors(Context& c) {
    Json items = Json::array();
    for (const auto& s : admin::list_sectors(c.db()))
        items.push_back({{"id", s["id"].to_json()},
                         {"name", s["name"].to_json()},
                         {"description", s["description"].to_json()},
                         {"is_active", s["is_active"].as_bool() ? Json(*s["is_active"].as_bool()) : Json(nullptr)}});
    return c.json({{"status", "ok"}, {"items", items}});
}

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
    auto text_of = [&](const char* k) -> std::optional<std::string> {
        if (body.contains(k) && body[k].is_string()) return body[k].get<std::string>();
        return std::nullopt;
    };
    std::string name = text::trim(text_of("name").value_or(""));
    int64_t id = admin::create_sector(c.db(), name, text_of("description"));
    return c.json({{"status", "ok"}, {"sector", {{"id", id}, {"name", name}}}});
}

}  // namespace

void add_user_routes(http::Router& r) {
    using http::Access;
    // Registration is open; an administrator who registers may also create administrators.
    r.get("/register", Access::Public, register_page, {.summary = "Página de cadastro de usuário"});
    // Registration makes a tenant: its code is the first one no tenant holds.
    r.post("/auth/register", Access::Public, register_account,
           {.summary = "Cadastra um usuário", .blocking = true, .across_tenants = true});
    r.get("/", Access::AdminPage, [](Context& c) { return admin_page(c, "admin/index.html"); });
    r.get("/users-page", Access::AdminPage, [](Context& c) { return admin_page(c, "admin/users.html"); });
    // An administrator's figures count every tenant.
    r.get("/overview", Access::User, overview, {.summary = "Visão geral da administração", .across_tenants = true});
    r.get("/users", Access::Admin, users, {.summary = "Lista os usuários"});
    r.put("/users/{user_id}", Access::Admin, change_user, {.summary = "Altera um usuário"});
    r.del("/users/{user_id}", Access::Admin, remove_user, {.summary = "Exclui um usuário"});
    r.get("/sectors", Access::Admin, sectors, {.summary = "Setores"});
    r.post("/sectors", Access::Admin, add_sector, {.summary = "Cadastra um setor"});
    r.get("/tenants", Access::Admin, tenants, {.summary = "Empresas"});
    r.get("/version", Access::Public, [](Context& c) { return c.json({{"version", c.app.settings().app_version}}); },
          {.summary = "Versão do sistema"});
}

}  // namespace zorv::routers::admin_routes
