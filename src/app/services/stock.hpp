#pragma once
// Stock movements: the two writers with their weighted average cost rules, the average
// monthly consumption and the movement listings. A movement and the stock change it
// makes are committed in one transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv::schemas {
struct StockMovementInput;
}

namespace zorv::stock {

// Average monthly consumption: absolute exits of the last 180 days divided by 6,
// rounded to 2 decimals; 0.0 without exits or on any failure.
double calculate_average_consumption(db::Session& db, int64_t material_id);
// Recomputes and stores (commits) the average consumption; answers it.
double refresh_average_consumption(db::Session& db, int64_t material_id);

using Values = std::vector<std::pair<std::string, db::Value>>;
// Inserts one movement of `material` (material and tenant filled in) and applies
// `material_changes` (at least the new `current_stock`) to the material, both in the
// unit's open transaction; the caller commits them together.
int64_t write_movement(db::Session& db, const db::Row& material, Values movement, Values material_changes);

// POST /materials/{id}/movements: the stored movement with all its columns.
Json create_stock_movement(db::Session& db, TenantId tenant, int64_t material_id, const Json& body);

struct NewMovementResult {
    int64_t movement_id = 0;
    double new_stock = 0;
};
// POST /stock-movements.
NewMovementResult create_stock_movement_new(db::Session& db, TenantId tenant, const schemas::StockMovementInput& in);

// Listings, newest date first.
// The schema of list_movements' answer, for the API document.
Json movement_list_schema();
// The body create_stock_movement reads ("total_cost" is also required for an entry with a
// unit cost) and the row it answers.
Json material_movement_body_schema();
Json movement_row_schema();
Json material_movement_list_schema();  // material_movements' answer
Json list_movements(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, std::optional<int64_t> material_id,
                    const std::optional<std::string>& movement_type);
Json material_movements(db::Session& db, TenantId tenant, int64_t material_id, int64_t skip, int64_t limit);

}  // namespace zorv::stock

namespace zorv {
using stock::calculate_average_consumption;
}  // namespace zorv
