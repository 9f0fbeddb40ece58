#pragma once
// The navigation of the logged-in pages, as data: one entry per area, in menu order.
// An area that adds a page adds one line to its entry's `pages` (src/app/areas/<area>.cpp);
// the top bar links the area to its first page and the area's pages form the tab bar under it.
#include <string>
#include <vector>

namespace zorv::pages {

struct NavPage {
    std::string label;
    std::string href;
    std::string icon;  // Bootstrap Icons name, without "bi-"
};

struct NavArea {
    std::string module;  // the module a user must have active to see the area
    std::string label;
    std::string icon;
    std::vector<NavPage> pages;  // the first one is where the area's menu entry leads
    bool admin_only = false;
};

const std::vector<NavArea>& navigation();

// The page of `areas` whose address is `path` ("/admin" and "/admin/" are the same page):
// {area index, page index}, or {-1, -1}.
std::pair<int, int> find_page(const std::vector<NavArea>& areas, const std::string& path);

}  // namespace zorv::pages
