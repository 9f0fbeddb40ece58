#pragma once
// What every logged-in page receives: the user, the navigation built from the modules
// the user may see, and the application version.
#include "app/context.hpp"

namespace zorv::pages {

Json user_json(const db::Row& user, const std::vector<std::string>& modules);
// {"current_user", "nav", "app_version"} for a logged-in page; `active` names the module
// whose entry is highlighted.
Json page_context(Context& c, const db::Row& user, const std::string& active = "");
// The logged-in user for a page, or nothing (the caller redirects to the login page).
std::optional<db::Row> page_user(Context& c);
http::Response login_redirect();

}  // namespace zorv::pages
