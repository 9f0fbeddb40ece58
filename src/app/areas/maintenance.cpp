// Equipment, readings, plans, work orders, technicians and preventive alerts.
#include "app/areas/area.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/services/preventive_engine.hpp"
#include "app/startup.hpp"

namespace zorv::areas {

namespace {

// Time logs take the tenant of their work order: the column, filled for the stored logs (a
// start stopped halfway fills the rest the next time), then the index that reads by it.
migrations::Migration time_logs_tenant(int version) {
    auto column = migrations::add_columns(version, models::time_logs, {"tenant_id"});
    auto index = migrations::add_indexes(version, "time_logs tenant index", {{&models::time_logs, "ix_time_logs_tenant_technician"}});
    column.apply = [add = column.apply, index = index.apply](db::Connection& conn) {
        add(conn);
        if (!startup::table_exists(conn, "time_logs")) return;
        conn.execute("UPDATE time_logs SET tenant_id = (SELECT w.tenant_id FROM work_orders w WHERE w.id = time_logs.work_order_id)"
                     " WHERE tenant_id IS NULL", {});
        index(conn);
    };
    return column;
}

// The closed-order index of step 8 again with `id`: the new one is built before the old one
// goes, so the figures keep an index meanwhile.
migrations::Migration closed_order_index_with_id(int version) {
    auto index = migrations::add_indexes(version, "closed-order index of work_orders with id",
                                         {{&models::work_orders, "ix_work_orders_tenant_status_equipment_id"}});
    index.apply = [add = index.apply](db::Connection& conn) {
        add(conn);
        conn.exec_script("DROP INDEX IF EXISTS ix_work_orders_tenant_status_equipment");
    };
    return index;
}

}  // namespace

Area maintenance() {
    Area a;
    a.name = "maintenance";
    a.tables = {&models::equipments, &models::horimeter_logs, &models::weekly_hours, &models::technicians,
                &models::maintenance_plans, &models::maintenance_plan_actions, &models::maintenance_plan_materials,
                &models::equipment_technical_profiles, &models::work_orders, &models::time_logs,
                &models::work_order_materials, &models::work_order_checklists, &models::maintenance_alerts};
    a.migrations = {
        // What the indicators read at fleet size.
        migrations::add_indexes(6, "indicator indexes of work_orders, time_logs and weekly_hours",
                                {{&models::work_orders, "ix_work_orders_tenant_equipment_status"},
                                 {&models::work_orders, "ix_work_orders_tenant_status_created"},
                                 {&models::time_logs, "ix_time_logs_work_order_date"},
                                 {&models::weekly_hours, "ix_weekly_hours_week"},
                                 {&models::weekly_hours, "ix_weekly_hours_equipment_hours"}}),
        migrations::add_indexes(8, "closed-order index of work_orders",
                                {{&models::work_orders, "ix_work_orders_tenant_status_equipment_id"}}),
        time_logs_tenant(9),
        closed_order_index_with_id(10),
    };
    a.startup_tasks = {reconcile_preventive_at_startup};
    a.navigation = pages::NavArea{"maintenance",
        "Manutenção",
        "tools",
        {
            {"Equipamentos", "/maintenance/equipment", "truck"},
            {"Ordens de serviço", "/maintenance/work-orders", "clipboard-check"},
            {"Alertas preventivos", "/maintenance/alerts-page", "bell"},
            {"Histórico", "/maintenance/history", "clock-history"},
            {"Planos", "/maintenance/plans", "calendar-check"},
            {"Cronograma", "/maintenance/schedules", "calendar3"},
            {"Mão de obra", "/maintenance/labor", "person-gear"},
        }};
    return a;
}

}  // namespace zorv::areas
