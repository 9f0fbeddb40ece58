#pragma once
// Every declared table, in an order where referenced tables come first.
#include <vector>

#include "app/database/table.hpp"

namespace zorv::models {
const std::vector<const db::Table*>& all_tables();
}  // namespace zorv::models
