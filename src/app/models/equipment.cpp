/*
 * Declares the equipment registry and three tables that hang from it: readings, weekly hours and
 * alerts. Their references name no delete rule, so where foreign keys are enforced an equipment
 * with such rows cannot be deleted before them. Alerts also refer to maintenance plans, declared
 * in another file, by table name. The log keeps the old and new value of each reading, while the
 * equipment row holds a current value that can be read without the log, so code that accepts a
 * reading has to keep the two in step. Times default to local time.
 */
#include "app/models/equipment.hpp"

namespace zorv::models {
using namespace db;

// The prefix is unique across all tenants, not within each. cnpj has room for the punctuated form,
// 14 digits and 4 signs. Both horimeter columns may be null, which is not the same as 0:
// arithmetic on a null in SQL gives null, so a missing reading has to be handled before a
// difference is taken. last_horimeter_update is filled when the row is created, so a time there
// does not prove that a reading was ever made. Deleting a tenant's equipment one by one also means
// clearing its logs, weeks and alerts first.
const Table equipments{"equipments",
                       {
                           id(),
                           text("prefix", 20).required().unique().indexed(),
                           text("name", 100).required(),
                           text("model", 100),
                           text("manufacturer", 100),
                           integer("year"),
                           text("serial_number", 100),
                           text("cost_center", 50),
                           text("company_name", 10),
                           text("cnpj", 18),
                           text("company_legal_name", 200),
                           text("status", 20).default_to("Operacional"),
                           datetime("mobilization_date"),
                           datetime("demobilization_date"),
                           real("initial_horimeter"),
                           real("current_horimeter"),
                           text("equipment_class", 20),
                           text("category", 100),
                           text("fleet", 20),
                           real("monthly_quota"),
                           datetime("last_horimeter_update").default_local_now(),
                           text("location", 100),
                           text("description"),
                           datetime("created_at").default_local_now(),
                           datetime("updated_at").default_local_now(),
                           tenant_id().required(),
                       }};

// Append-only log of accepted readings; listed per equipment by time.
const Table horimeter_logs{"horimeter_logs",
                           {
                               id(),
                               integer("equipment_id").required().indexed().references("equipments"),
                               real("previous_value").required(),
                               real("new_value").required(),
                               real("difference").required(),
                               text("recorded_by", 100),
                               datetime("recorded_at").default_local_now(),
                               text("notes"),
                           },
                           {},
                           {{"ix_horimeter_logs_equipment_recorded", {"equipment_id", "recorded_at"}}}};

// One row per equipment and week (the unique index keeps two concurrent saves from
// leaving two rows for the same week).
const Table weekly_hours{"weekly_hours",
                         {
                             id(),
                             integer("equipment_id").required().indexed().references("equipments"),
                             text("week", 8).required(),
                             real("monday").default_to(0.0),
                             real("tuesday").default_to(0.0),
                             real("wednesday").default_to(0.0),
                             real("thursday").default_to(0.0),
                             real("friday").default_to(0.0),
                             real("saturday").default_to(0.0),
                             real("sunday").default_to(0.0),
                             real("total_hours").default_to(0.0),
                             datetime("created_at").default_local_now(),
                             datetime("updated_at").default_local_now(),
                         },
                         {},
                         {{"uix_weekly_hours_equipment_week", {"equipment_id", "week"}, true},
                          // Utilization and exceeded quota read the hours of a few weeks, or
                          // every week of a fleet, from these indexes alone.
                          {"ix_weekly_hours_week", {"week", "equipment_id", "total_hours"}, false},
                          {"ix_weekly_hours_equipment_hours", {"equipment_id", "week", "total_hours"}, false}}};

// Pre-alerts of the preventive engine; looked up by (equipment, plan, milestone).
const Table maintenance_alerts{
    "maintenance_alerts",
    {
        id(),
        integer("equipment_id").required().indexed().references("equipments"),
        integer("maintenance_plan_id").required().indexed().references("maintenance_plans"),
        text("alert_type", 20).required(),
        real("current_horimeter").required(),
        real("target_horimeter").required(),
        real("hours_remaining"),
        text("message"),
        boolean("is_acknowledged").default_to(false),
        text("acknowledged_by", 100),
        datetime("acknowledged_at"),
        datetime("created_at").default_local_now(),
    },
    {},
    {{"ix_maintenance_alerts_milestone", {"equipment_id", "maintenance_plan_id", "target_horimeter"}}}};

}  // namespace zorv::models
