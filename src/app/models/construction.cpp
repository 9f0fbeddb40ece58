/*
 * Declares a four-level tree in which each child requires its parent and is deleted with it, so
 * removing a macro stage removes everything below it. Each row also carries its own required
 * tenant_id. No key ties it to the parent's tenant, so code that writes a child has to give both
 * the same one. Times default to local time.
 */
#include "app/models/construction.hpp"

namespace zorv::models {
using namespace db;

// Rows saved without an order all get 0, so a stable listing needs a second sort key such as id.
// The column's name is an SQL keyword and must be quoted in handwritten statements.
const Table construction_macro_stages{"construction_macro_stages",
                                      {
                                          id(),
                                          text("name", 200).required(),
                                          integer("order").default_to(0),
                                          boolean("is_active").default_to(true),
                                          tenant_id().required(),
                                          datetime("created_at").default_local_now(),
                                          datetime("updated_at").default_local_now(),
                                      }};

// Its order is a value of its own, and nothing here makes it unique within the macro stage.
const Table construction_sub_stages{"construction_sub_stages",
                                    {
                                        id(),
                                        integer("macro_stage_id").required().indexed().references("construction_macro_stages", "CASCADE"),
                                        text("name", 200).required(),
                                        integer("order").default_to(0),
                                        real("contractual_value").default_to(0.0),
                                        boolean("is_active").default_to(true),
                                        tenant_id().required(),
                                        datetime("created_at").default_local_now(),
                                        datetime("updated_at").default_local_now(),
                                    }};

// The planned totals are stored beside the JSON plans, so a change to a plan must rewrite them
// too. quantity_planned starts at 0, which a progress ratio has to guard against: 30 done of 120
// is 25%, but 30 of 0 has no answer.
const Table construction_tasks{"construction_tasks",
                               {
                                   id(),
                                   integer("sub_stage_id").required().indexed().references("construction_sub_stages", "CASCADE"),
                                   text("name", 200).required(),
                                   text("task_type", 50).required(),
                                   date("start_date"),
                                   date("end_date"),
                                   text("unit", 20).required().default_to("unidade"),
                                   real("quantity_planned").required().default_to(0.0),
                                   text("notes"),
                                   json("labor_plan"),
                                   json("equipment_plan"),
                                   real("total_labor_planned").default_to(0.0),
                                   real("total_equipment_planned").default_to(0.0),
                                   real("total_cost_planned").default_to(0.0),
                                   tenant_id().required(),
                                   datetime("created_at").default_local_now(),
                                   datetime("updated_at").default_local_now(),
                               }};

// A task may have several rows for the same date, so what was done is their sum: 30 and 45 make
// 75. Cascading deletes remove the row, not the file that photo_path points to.
const Table construction_task_measurements{
    "construction_task_measurements",
    {
        id(),
        integer("task_id").required().indexed().references("construction_tasks", "CASCADE"),
        date("date").required(),
        real("quantity_executed").required().default_to(0.0),
        text("notes"),
        text("photo_path", 300),
        json("labor_realized"),
        json("equipment_used"),
        real("total_labor_realized").default_to(0.0),
        real("total_equipment_realized").default_to(0.0),
        real("total_cost_realized").default_to(0.0),
        tenant_id().required(),
        datetime("created_at").default_local_now(),
    }};

}  // namespace zorv::models
