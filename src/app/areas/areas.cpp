/*
 * Joins the areas into one list, checked and built on first use, and sorts their tables so that
 * references can be created.
 */
#include <map>
#include <set>
#include <stdexcept>

#include "app/areas/area.hpp"

namespace zorv::areas {

const std::vector<Area>& all() {
    static const std::vector<Area> list = [] {
        std::vector<Area> v{dashboard(), maintenance(), warehouse(), hr(), construction(), reports(), admin()};
        std::set<int> versions;
        // Versions are compared across areas, not just within one; a throw here leaves the list
        // unbuilt, so the next call tries again.
        for (const auto& a : v)
            for (const auto& m : a.migrations)
                if (!versions.insert(m.version).second)
                    throw std::logic_error("schema step " + std::to_string(m.version) + " declared twice (" + a.name + ")");
        return v;
    }();
    return list;
}

std::vector<const db::Table*> tables_in_creation_order(const std::vector<Area>& areas) {
    std::vector<const db::Table*> declared;
    std::map<std::string, const db::Table*> by_name;
    for (const auto& a : areas)
        for (const auto* t : a.tables) {
            declared.push_back(t);
            by_name[t->name()] = t;
        }
    std::vector<const db::Table*> out;
    std::set<const db::Table*> placed, visiting;
    // Depth first over the references: a table goes out once every table it names has.
    std::function<void(const db::Table*)> place = [&](const db::Table* t) {
        // A table still in visiting is part of a cycle and is passed over: with A and B naming
        // each other, starting at A puts B out first.
        if (placed.count(t) || !visiting.insert(t).second) return;
        for (const auto& c : t->columns()) {
            // Columns without a known referenced table, and references to the table itself, impose
            // no order.
            auto ref = by_name.find(c.ref_table);
            if (ref != by_name.end() && ref->second != t) place(ref->second);
        }
        visiting.erase(t);
        placed.insert(t);
        out.push_back(t);
    };
    for (const auto* t : declared) place(t);
    return out;
}

}  // namespace zorv::areas
