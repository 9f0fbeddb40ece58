/*
 * Builds the JSON that logged-in pages are rendered with. page_context reads the active modules,
 * finds the request's path in the navigation, then walks the areas once to fill the menu and the
 * tab bar together. The same module list decides which areas appear and goes out with the user
 * through user_json.
 */
#include "app/services/page_context.hpp"

#include "app/application.hpp"
#include "app/services/accounts.hpp"
#include "app/services/navigation.hpp"
#include "app/utils/time.hpp"

namespace zorv::pages {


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
    // A null name and an empty one both fall back to the username, so the page has something to
    // show.
    j["display_name"] = u["full_name"].text_or("").empty() ? u["username"].to_json() : u["full_name"].to_json();
    return j;
}

Json page_context(Context& c, const db::Row& user, const std::string& active) {
    auto modules = accounts::active_modules(c.db());
    bool admin = user["is_admin"].bool_or(false);
    const auto& areas = navigation();
    auto [here_area, here_page] = find_page(areas, c.req.path);
    Json nav = Json::array();
    Json subnav = Json::array();
    for (size_t a = 0; a < areas.size(); ++a) {
        const auto& area = areas[a];
        bool listed = std::find(modules.begin(), modules.end(), area.module) != modules.end();
        // Skipped areas still use up an index, so `a` stays comparable with here_area, which
        // counts over the whole navigation.
        if (!listed || (area.admin_only && !admin) || area.pages.empty()) continue;
        // A negative here_area means the path matched no page; only then does `active` decide.
        bool is_active = here_area >= 0 ? here_area == static_cast<int>(a) : active == area.module;
        Json pages = Json::array();
        for (size_t p = 0; p < area.pages.size(); ++p) {
            const auto& page = area.pages[p];
            pages.push_back({{"label", page.label},
                             {"href", page.href},
                             {"icon", page.icon},
                             {"active", is_active && here_page == static_cast<int>(p)}});
        }
        // With a single page the array stays empty, and the "subnav" key is then left out
        // altogether.
        if (is_active && area.pages.size() > 1) subnav = pages;
        nav.push_back({{"name", area.module},
                       {"label", area.label},
                       {"href", area.pages.front().href},
                       {"icon", area.icon},
                       {"active", is_active},
                       {"pages", pages}});
    }
    Json ctx = Json::object();
    ctx["current_user"] = user_json(user, modules);
    ctx["nav"] = nav;
    if (!subnav.empty()) ctx["subnav"] = {{"pages", subnav}};
    // An administrator without a company of their own picks which one to view.
    if (admin && !user["tenant_id"].as_int().value_or(0)) ctx["company_picker"] = true;
    ctx["app_version"] = c.app.settings().app_version;
    ctx["server_zone"] = local_zone_text();
    return ctx;
}


http::Response login_redirect() { return http::Response::redirect(302, "/admin/login"); }

}  // namespace zorv::pages
