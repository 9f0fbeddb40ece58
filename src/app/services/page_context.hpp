#pragma once
// What every logged-in page receives: the user, the navigation built from the modules
// the user may see, and the application version.
#include "app/context.hpp"

namespace zorv::pages {

Json user_json(const db::Row& user, const std::vector<std::string>& modules);
// {"current_user", "nav", "subnav", "app_version", "server_zone", "company_picker"} for a
// logged-in page. The area and page
// highlighted are the ones whose address is the request's path (services/navigation.cpp);
// pages outside the navigation highlight the area named by `active`. "subnav" ({"pages"}: the
// highlighted area's pages, for the tab bar) is present when that area has more than one.
Json page_context(Context& c, const db::Row& user, const std::string& active = "");
http::Response login_redirect();

}  // namespace zorv::pages
