#pragma once
// Maintenance tables: plans with their actions and materials, technical profiles,
// technicians, work orders with their time logs, materials and checklists.
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table technicians;
extern const db::Table maintenance_plans;
extern const db::Table maintenance_plan_actions;
extern const db::Table maintenance_plan_materials;
extern const db::Table equipment_technical_profiles;
extern const db::Table work_orders;
extern const db::Table time_logs;
extern const db::Table work_order_materials;
extern const db::Table work_order_checklists;
}  // namespace zorv::models
