#include "app/models/schema.hpp"

#include "app/settings.hpp"

#include "app/models/admin.hpp"
#include "app/models/construction.hpp"
#include "app/models/equipment.hpp"
#include "app/models/hr.hpp"
#include "app/models/idempotency.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/purchasing.hpp"
#include "app/models/tenant.hpp"
#include "app/models/tool_crib.hpp"
#include "app/models/warehouse.hpp"

namespace zorv::models {

// Referenced tables come before the tables that reference them: PostgreSQL checks
// references when a table is created.
const std::vector<const db::Table*>& all_tables() {
    static const std::vector<const db::Table*> tables{
        // accounts and the application frame
        &tenants, &users, &roles, &user_roles, &permissions, &role_permissions, &session_tokens, &system_settings,
        &modules, &sectors, &audit_logs, &error_logs, &idempotency_records, &schema_migrations,
        // equipment (equipments, horimeter_logs, weekly_hours)
        &equipments, &horimeter_logs, &weekly_hours,
        // warehouse materials (materials)
        &materials,
        // maintenance (maintenance_plans, maintenance_plan_actions, maintenance_plan_materials,
        //   equipment_technical_profiles, technicians, work_orders, time_logs, work_order_materials,
        //   work_order_checklists)
        &technicians, &maintenance_plans, &maintenance_plan_actions, &maintenance_plan_materials,
        &equipment_technical_profiles, &work_orders, &time_logs, &work_order_materials, &work_order_checklists,
        // maintenance alerts (maintenance_alerts)
        &maintenance_alerts,
        // warehouse (stock_notifications, stock_notification_items, stock_movements, fuelings)
        &stock_notifications, &stock_notification_items, &stock_movements, &fuelings,
        // purchasing (suppliers, requests, orders, quotations)
        &suppliers, &purchase_requests, &purchase_request_items, &purchase_orders, &purchase_order_items,
        &purchase_order_quotations, &purchase_order_quotation_items, &quotations, &quotation_items,
        // inventory counts (inventory_history, inventory_history_items)
        &inventory_history, &inventory_history_items,
        // people (employees, hr_shifts, hr_employee_schedules, hr_timeclock_logs, hr_payrolls,
        //   hr_project_allocations) and the tool crib (tool_loans)
        &employees, &hr_shifts, &hr_employee_schedules, &hr_timeclock_logs, &hr_payrolls, &hr_project_allocations,
        &tool_loans,
        // construction appropriation
        &construction_macro_stages, &construction_sub_stages, &construction_tasks, &construction_task_measurements,
    };
    return tables;
}

// Versions are never reused or renumbered: a database records the ones it has run.
const std::vector<migrations::Migration>& all_migrations() {
    using migrations::add_columns;
    static const std::vector<migrations::Migration> steps{
        add_columns(1, users, {"password_changed_at"}, "🔄 Aplicando migração users.password_changed_at..."),
        add_columns(2, employees, {"badge_code"}, "🔄 Aplicando migração employees.badge_code..."),
        add_columns(3, purchase_requests, {"cost_center"}),
        add_columns(4, users, {"tenant_id"}),
        // One order per request. A database that already holds two orders of one request
        // keeps working without the rule (creation still looks before it writes).
        {5, "purchase_orders.ix_purchase_orders_purchase_request_id",
         [](db::Connection& conn) {
             try {
                 conn.exec_script("CREATE UNIQUE INDEX IF NOT EXISTS ix_purchase_orders_purchase_request_id ON "
                                  "purchase_orders (purchase_request_id)");
             } catch (const std::exception& e) {
                 console(std::string("⚠️ Índice único de pedidos por requisição não criado: ") + e.what());
             }
         },
         true},
    };
    return steps;
}

}  // namespace zorv::models
