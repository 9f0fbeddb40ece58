#pragma once
// The preventive engine: turns an equipment's worked hours into pre-alerts and one
// preventive work order per reached milestone of each active hour-based plan.
#include <cstdint>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv {

// Runs the engine for one equipment (any tenant: what it creates belongs to the
// equipment's tenant). Commits after each work order (and its material request) and once
// at the end. Answers {"orders_created", "alerts_created", "orders", "alerts"}, or an
// empty array when the equipment has no hour basis (no initial or current reading, or a
// current reading below the initial one).
Json check_and_create_preventive_maintenance(db::Session& db, int64_t equipment_id);

// The start-up task that runs the engine over every equipment with both readings and
// prints the totals (failures are printed, never thrown).
void reconcile_preventive_at_startup(db::Database& database);

namespace preventive {

// GET /preventive-alerts: hour-meter and calendar alerts of the tenant's plans,
// {"alerts", "total_alerts", "overdue_count", "upcoming_count"}.
Json preventive_alerts(db::Session& db, TenantId tenant);

// GET /alerts: one "Previsto" entry per active hour-based plan of the tenant.
Json simplified_alerts(db::Session& db, TenantId tenant);

// POST /generate-work-order-from-alert for an integer plan id.
Json work_order_from_alert(db::Session& db, TenantId tenant, int64_t plan_id);

}  // namespace preventive

}  // namespace zorv
