#include "app/models/schema.hpp"

#include "app/areas/area.hpp"

namespace zorv::models {

// Referenced tables come before the tables that reference them: PostgreSQL checks
// references when a table is created.
const std::vector<const db::Table*>& all_tables() {
    static const std::vector<const db::Table*> tables = areas::tables_in_creation_order(areas::all());
    return tables;
}

// Versions are never reused or renumbered: a database records the ones it has run.
const std::vector<migrations::Migration>& all_migrations() {
    static const std::vector<migrations::Migration> steps = [] {
        std::vector<migrations::Migration> v;
        for (const auto& a : areas::all()) v.insert(v.end(), a.migrations.begin(), a.migrations.end());
        return v;
    }();
    return steps;
}

}  // namespace zorv::models
