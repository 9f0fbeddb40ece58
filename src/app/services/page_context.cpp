#include "app/services/page_context.hpp"

#include "app/application.hpp"
#include "app/services/accounts.hpp"

namespace zorv::pages {

namespace {
struct NavItem {
    const char* module;
    const char* label;
    const char* href;
    const char* icon;
    const char* page_area = nullptr;  // the area its pages name as active, when not the module
};
const NavItem kNav[] = {
    {"dashboard", "Painel", "/dashboard", "speedometer2"},
    {"maintenance", "Manutenção", "/maintenance/equipment", "tools"},
    {"warehouse", "Almoxarifado", "/warehouse/materials", "box-seam"},
    {"warehouse", "Compras", "/warehouse/purchase_requests", "cart-check", "purchasing"},
    // People, construction and reports join the menu when their pages exist.
    {"admin", "Administração", "/admin/", "shield-lock"},
};
}  // namespace

Json user_json(const db::Row& u, const std::vector<std::string>& modules) {
    Json j = Json::object();
    j["id"] = u["id"].to_json();
    j["username"] = u["username"].to_json();
    j["full_name"] = u["full_name"].to_json();
    j["email"] = u["email"].to_json();
    j["sector"] = u["sector"].to_json();
    j["company_code"] = u["company_code"].to_json();
    j["is_admin"] = u["is_admin"].bool_or(false);
    j["must_change_password"] = u["must_change_password"].bool_or(false);
    j["modules"] = modules;
    j["display_name"] = u["full_name"].text_or("").empty() ? u["username"].to_json() : u["full_name"].to_json();
    return j;
}

Json page_context(Context& c, const db::Row& user, const std::string& active) {
    auto modules = accounts::active_modules(c.db());
    bool admin = user["is_admin"].bool_or(false);
    Json nav = Json::array();
    for (const auto& item : kNav) {
        bool listed = std::find(modules.begin(), modules.end(), item.module) != modules.end();
        if (!listed) continue;
        if (std::string(item.module) == "admin" && !admin) continue;
        nav.push_back({{"name", item.module},
                       {"label", item.label},
                       {"href", item.href},
                       {"icon", item.icon},
                       {"active", active == (item.page_area ? item.page_area : item.module)}});
    }
    Json ctx = Json::object();
    ctx["current_user"] = user_json(user, modules);
    ctx["nav"] = nav;
    ctx["app_version"] = c.app.settings().app_version;
    return ctx;
}

std::optional<db::Row> page_user(Context& c) { return c.current_user(); }

http::Response login_redirect() { return http::Response::redirect(302, "/admin/login"); }

}  // namespace zorv::pages
