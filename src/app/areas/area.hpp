#pragma once
// An area of the application declares here what it brings to the whole: its tables, the
// numbered steps that bring older databases to them, the tasks it runs at start-up and its
// entry in the navigation. Each area is one file of this folder; areas.cpp lists them once,
// in menu order. Nothing else keeps a list of tables, steps or start-up hooks.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/database/database.hpp"
#include "app/database/table.hpp"
#include "app/migrations.hpp"
#include "app/services/navigation.hpp"

namespace zorv::areas {

struct Area {
    std::string name;
    std::vector<const db::Table*> tables;
    std::vector<migrations::Migration> migrations;
    // Run after the tenants' backfill and before the administrator is ensured, in the
    // order of the areas; each one catches and prints its own failures.
    std::vector<std::function<void(db::Database&)>> startup_tasks;
    std::optional<pages::NavArea> navigation;
};

// Every area, in menu order. Refuses (logic_error) two steps with one version.
const std::vector<Area>& all();

// The areas' tables in an order where a referenced table comes before the tables that
// reference it (PostgreSQL checks references when a table is created); otherwise in the
// order they are declared.
std::vector<const db::Table*> tables_in_creation_order(const std::vector<Area>& areas);

Area admin();
Area dashboard();
Area maintenance();
Area warehouse();
Area hr();
Area construction();
Area reports();

}  // namespace zorv::areas
