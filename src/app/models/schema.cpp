#include "app/models/schema.hpp"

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
        &modules, &sectors, &audit_logs, &error_logs, &idempotency_records,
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

}  // namespace zorv::models
