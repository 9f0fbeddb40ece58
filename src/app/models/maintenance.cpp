/*
 * Declares maintenance plans with their actions and materials, and work orders with their time
 * logs, materials used and checklists. A work order has no column that points back to a plan, so
 * the two halves meet only through the equipment. Child rows have no cascade, so where foreign
 * keys are enforced they must be deleted before their plan or order. Several indexes are built to
 * answer a query without visiting the table, which holds only while the query reads no column
 * outside the index.
 */
#include "app/models/maintenance.hpp"

namespace zorv::models {
using namespace db;

// One list shared by every tenant.
const Table technicians{"technicians",
                        {
                            id(),
                            text("name", 100).required(),
                            text("function", 50).required(),
                            real("hourly_rate").required(),
                            integer("hr_matricula"),
                            text("phone", 20),
                            text("email", 100),
                            text("specialties"),
                            boolean("is_active").default_to(true),
                            datetime("created_at").default_local_now(),
                            datetime("updated_at").default_local_now(),
                        }};

// interval_value has a meaning only together with interval_type. next_execution_date may be null,
// and a filter such as "due before today" passes over such plans without an error.
const Table maintenance_plans{"maintenance_plans",
                              {
                                  id(),
                                  text("name", 200).required(),
                                  integer("equipment_id").required().indexed().references("equipments"),
                                  text("type", 20).required(),
                                  text("interval_type", 20).required(),
                                  integer("interval_value").required(),
                                  text("description"),
                                  json("checklist_template"),
                                  boolean("is_active").default_to(true),
                                  datetime("last_execution_date"),
                                  datetime("next_execution_date"),
                                  real("estimated_hours"),
                                  text("priority", 20).default_to("Normal"),
                                  datetime("created_at").default_local_now(),
                                  datetime("updated_at").default_local_now(),
                                  tenant_id(),
                              }};

// Actions saved without a sequence all get 1, so a steady order needs id as a second key.
const Table maintenance_plan_actions{
    "maintenance_plan_actions",
    {
        id(),
        integer("plan_id").required().indexed().references("maintenance_plans"),
        text("description").required(),
        text("action_type", 50).required(),
        integer("sequence_order").default_to(int64_t{1}),
        integer("estimated_time_minutes"),
        boolean("requires_specialist").default_to(false),
        text("safety_notes"),
    }};

// There is no tenant column: a row's tenant is found through its plan. The default unit "un"
// differs from the "unidade" of construction tasks, so the two do not match as text.
const Table maintenance_plan_materials{
    "maintenance_plan_materials",
    {
        id(),
        integer("plan_id").required().indexed().references("maintenance_plans"),
        integer("material_id").required().indexed().references("materials"),
        real("quantity").required(),
        text("unit", 20).default_to("un"),
        boolean("is_critical").default_to(false),
    }};

// At most one profile per equipment: a second insert fails, so a save has to update the row that
// exists. Unlike plans and orders, the profile is deleted with its equipment and does not hold it
// back.
const Table equipment_technical_profiles{
    "equipment_technical_profiles",
    {
        id(),
        integer("equipment_id").required().unique().indexed().references("equipments", "CASCADE"),
        json("profile_data").required(),
        datetime("created_at").default_local_now(),
        datetime("updated_at").default_local_now(),
    }};

// The number is unique over all tenants, so a numbering kept per tenant would clash. actual_hours
// stays null until set, while cost starts at 0. In the indexes the columns compared for equality
// come first: for tenant 3 and equipment 12, the second one goes straight to that pair's rows.
// Moving a column ahead of them would lose this, and dropping a trailing one sends the query back
// to the table. Status is in three of the four indexes, so each change of status rewrites entries
// in all three.
const Table work_orders{"work_orders",
                        {
                            id(),
                            text("number", 20).required().unique().indexed(),
                            text("title", 200).required(),
                            text("description"),
                            text("priority", 20).default_to("Normal"),
                            text("type", 20).required(),
                            text("maintenance_cause", 50),
                            text("status", 20).default_to("Aberta"),
                            integer("equipment_id").required().indexed().references("equipments"),
                            integer("technician_id").indexed().references("technicians"),
                            text("requested_by", 100),
                            text("assigned_to", 100),
                            real("estimated_hours"),
                            real("actual_hours"),
                            real("cost").default_to(0.0),
                            datetime("created_at").default_local_now(),
                            datetime("started_at"),
                            datetime("completed_at"),
                            datetime("due_date"),
                            text("notes"),
                            tenant_id(),
                        },
                        {},
                        {
                            // The list pages a tenant's orders by id, newest first.
                            {"ix_work_orders_tenant_id_id", {"tenant_id", "id"}, false},
                            // One equipment's orders (its cost breakdown) are read from this
                            // index alone.
                            {"ix_work_orders_tenant_equipment_status",
                             {"tenant_id", "equipment_id", "status", "completed_at", "type", "started_at", "cost"},
                             false},
                            // The figures over closed orders read only those, still in
                            // equipment order, from this index alone (the one above would
                            // also pass over every open order). `id` puts the equipment in
                            // order of their first order without a visit to the table
                            // (SQLite's indexes hold it anyway).
                            {"ix_work_orders_tenant_status_equipment_id",
                             {"tenant_id", "status", "equipment_id", "completed_at", "type", "started_at", "cost", "id"},
                             false},
                            // The backlog counts the open orders by month of creation.
                            {"ix_work_orders_tenant_status_created", {"tenant_id", "status", "created_at"}, false},
                        }};

// hours_worked is stored, not derived, so a change to the times must update it: 08:00 to 11:30 is
// 3.5. The technician is a name, not a reference: a renamed technician's old logs keep the old
// name, and two people with one name are grouped together. If an order moves to another tenant,
// its logs' tenant_id must follow. The date defaults to the moment of saving, so a log entered a
// day late needs its date given.
const Table time_logs{"time_logs",
                      {
                          id(),
                          integer("work_order_id").required().indexed().references("work_orders"),
                          text("technician", 100).required(),
                          datetime("start_time").required(),
                          datetime("end_time").required(),
                          real("hours_worked").required(),
                          text("activity_description"),
                          datetime("date").default_local_now(),
                          // The tenant of the log's work order, kept beside it so that a
                          // tenant's logs are read without its work orders. No index of its
                          // own: the tenant index below leads with it.
                          integer("tenant_id").references("tenants"),
                      },
                      {},
                      {// A work order's logs, and the cost breakdown's logs of closed orders.
                       {"ix_time_logs_work_order_date", {"work_order_id", "date", "technician", "hours_worked"}, false},
                       // Technician productivity groups a tenant's logs by technician and work
                       // order in this index's order, reading nothing else.
                       {"ix_time_logs_tenant_technician",
                        {"tenant_id", "technician", "work_order_id", "date", "hours_worked", "id"},
                        false}}};

// Costs are kept on the row, so a later price does not change past orders: 4 units at 12.50 stay
// 50. Both costs may be null, and SUM skips nulls, so an order with unpriced materials shows a
// total that leaves them out.
const Table work_order_materials{"work_order_materials",
                                 {
                                     id(),
                                     integer("work_order_id").required().indexed().references("work_orders"),
                                     integer("material_id").required().indexed().references("materials"),
                                     real("quantity_used").required(),
                                     real("unit_cost"),
                                     real("total_cost"),
                                 }};

// work_order_id is not unique, so one order may have several checklists, and a reader who wants a
// single one must choose, for example by completed_at. That time is filled in by default even when
// checklist_data is null.
const Table work_order_checklists{"work_order_checklists",
                                  {
                                      id(),
                                      integer("work_order_id").required().indexed().references("work_orders"),
                                      json("checklist_data"),
                                      text("completed_by", 100),
                                      datetime("completed_at").default_local_now(),
                                  }};

}  // namespace zorv::models
