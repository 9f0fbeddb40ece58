#include "app/services/navigation.hpp"

#include "app/areas/area.hpp"

namespace zorv::pages {

const std::vector<NavArea>& navigation() {
    // Each area's entry is declared with the area (src/app/areas/), in menu order.
    static const std::vector<NavArea> entries = [] {
        std::vector<NavArea> v;
        for (const auto& a : areas::all())
            if (a.navigation) v.push_back(*a.navigation);
        return v;
    }();
    return entries;
}

std::pair<int, int> find_page(const std::vector<NavArea>& areas, const std::string& path) {
    auto same = [](std::string a, std::string b) {
        while (a.size() > 1 && a.back() == '/') a.pop_back();
        while (b.size() > 1 && b.back() == '/') b.pop_back();
        return a == b;
    };
    for (size_t a = 0; a < areas.size(); ++a)
        for (size_t p = 0; p < areas[a].pages.size(); ++p)
            if (same(areas[a].pages[p].href, path)) return {static_cast<int>(a), static_cast<int>(p)};
    return {-1, -1};
}

}  // namespace zorv::pages
