#pragma once
// Fuelling: a fuel leaves the stock as an exit, the equipment's hour-meter moves to the
// reading and the preventive engine runs for it; the lists of the fuelling form and the
// fuel average price.
#include <cstdint>
#include <optional>

#include "app/database/session.hpp"
#include "app/tenant_id.hpp"
#include "app/utils/json.hpp"

namespace zorv::schemas {
struct FuelingInput;
}

namespace zorv::fueling {

// Registers a fuelling: the fuelling row, the fuel's exit and stock, and the equipment's
// reading, in one commit (the reading never goes backwards: it becomes the larger of the
// current one and the fuelling's); then the preventive engine, whose failure is written
// to the console and leaves the fuelling as it is. Answers the new fuelling id.
int64_t create_fueling(db::Session& db, TenantId tenant, const schemas::FuelingInput& input);

// {"fuelings": [...]} newest first, only one equipment's when given.
Json list(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, std::optional<int64_t> equipment_id);
// One fuelling of the tenant, or 404 "Abastecimento não encontrado".
Json one(db::Session& db, TenantId tenant, int64_t fueling_id);
// {"equipments": [...]}: the tenant's equipment that is not inactive.
Json equipment_for_fueling(db::Session& db, TenantId tenant);
// {"fuels": [...]}: the tenant's active fuel materials with their average price.
Json fuels(db::Session& db, TenantId tenant);
// {"fuel_id", "average_price", "entries_count", "period_days"}.
Json average_price(db::Session& db, TenantId tenant, int64_t fuel_id);

// The answers above and the creation's, for the API document.
Json fueling_schema();
Json list_schema();
Json equipment_schema();
Json fuels_schema();
Json average_price_schema();
Json created_schema();

}  // namespace zorv::fueling
