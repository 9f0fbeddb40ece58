#pragma once
// Every declared table, in an order where referenced tables come first, and the numbered
// steps that bring a database of an earlier release to the declarations.
#include <vector>

#include "app/database/table.hpp"
#include "app/migrations.hpp"

namespace zorv::models {
const std::vector<const db::Table*>& all_tables();
const std::vector<migrations::Migration>& all_migrations();
}  // namespace zorv::models
