#pragma once
// Physical inventory counts: the counting sheet, the processing of a count (adjustments
// through stock movements, accuracy, the daily "INV-YYYYMMDD-NNN" numbering), the
// six-month accuracy series and the stock indicators of the inventory page.
#include <cstdint>
#include <string>

#include "app/database/session.hpp"
#include "app/tenant_id.hpp"
#include "app/utils/json.hpp"

namespace zorv::schemas {
struct InventoryCountInput;
}

namespace zorv::inventory {

// The next inventory number of today (server local date): "INV-" + YYYYMMDD + "-" + the
// greatest counter of today's numbers, read as a number, plus one, padded to three
// digits. Inventory numbers are unique across tenants, so it reads every tenant's.
std::string generate_inventory_number(db::Session& db);

// GET /api/inventory/materials-with-stock: the tenant's active materials in stock.
Json counting_sheet(db::Session& db, TenantId tenant);

// POST /api/inventory/process, in one transaction (committed here). Lines of materials
// that are not the tenant's are skipped; the same material twice, or a negative count,
// refuses the whole count (400).
Json process_inventory(db::Session& db, TenantId tenant, const schemas::InventoryCountInput& input);

// GET /api/inventory/accuracy-history: six monthly entries, oldest first.
Json accuracy_history(db::Session& db, TenantId tenant);

// GET /api/stock-metrics.
Json stock_metrics(db::Session& db, TenantId tenant);

// The answers above, for the API document.
Json counting_sheet_schema();
Json processed_schema();
Json accuracy_history_schema();
Json stock_metrics_schema();

}  // namespace zorv::inventory
