/*
 * Describes the stock side of the schema around materials, whose current_stock is a running
 * figure. Movements hold the stock before and after, while notifications, fuellings and inventory
 * counts refer to the same materials and keep figures of their own. Nothing here ties these
 * numbers together, so a writer that changes current_stock and records the movement has to do both
 * in one transaction. Some indexes carry the summed columns as well, so a report stays within the
 * index only while it uses no column outside it.
 */
#include "app/models/warehouse.hpp"

namespace zorv::models {
using namespace db;

// The code is unique across tenants, while barcode has no such rule, so a search by barcode can
// find several rows. minimum_stock and maximum_stock have no default and must be given at
// insertion; the table does not compare them. Costs and prices start at 0.0, so zero may mean
// unknown: 5 units at an average_cost of 0.0 are valued at 0.00.
const Table materials{"materials",
                      {
                          id(),
                          text("code", 50).required().unique().indexed(),
                          text("name", 200).required(),
                          text("description"),
                          text("reference", 100),
                          text("category", 100),
                          text("unit", 20).required(),
                          real("current_stock").default_to(0.0),
                          real("minimum_stock").required(),
                          real("maximum_stock").required(),
                          real("average_consumption").default_to(0.0),
                          real("average_cost").default_to(0.0),
                          real("unit_price").default_to(0.0),
                          text("location", 100),
                          text("barcode", 100),
                          boolean("is_active").default_to(true),
                          datetime("created_at").default_local_now(),
                          datetime("updated_at").default_local_now(),
                          tenant_id().required(),
                      }};

// previous_stock and new_stock are a snapshot: receiving 5 on top of 10 is kept as 10 and 15,
// whatever happens to the material later. In the wide index tenant_id and type come before date
// because they are matched by equality, which leaves a period as one contiguous range; with date
// ahead of type, the scan would also pass over the other types of that period. Costs may be NULL,
// and SUM skips those rows.
const Table stock_movements{"stock_movements",
                            {
                                id(),
                                integer("material_id").required().indexed().references("materials"),
                                text("type", 20).required(),
                                real("quantity").required(),
                                real("unit_cost"),
                                real("total_cost"),
                                real("previous_stock").required(),
                                real("new_stock").required(),
                                text("reference_document", 100),
                                text("reason", 200),
                                text("performed_by", 100),
                                datetime("date").default_local_now(),
                                text("notes"),
                                text("cost_center", 100),
                                integer("equipment_id").indexed().references("equipments"),
                                text("application", 200),
                                tenant_id().required(),
                            },
                            {},
                            {{"ix_stock_movements_date", {"date"}},
                             // Consumption and entry costs of a period, from this index alone.
                             {"ix_stock_movements_tenant_type_date",
                              {"tenant_id", "type", "date", "material_id", "quantity", "total_cost"}},
                             // The stock exits charged to one equipment.
                             {"ix_stock_movements_tenant_equipment", {"tenant_id", "equipment_id"}}}};

// Work order, equipment and plan are all required, so a shortage that belongs to no maintenance
// plan cannot be recorded here. These references are also why all_tables() lists the maintenance
// tables earlier. equipment_id is a column of its own, and nothing here makes it match the
// equipment of the work order.
const Table stock_notifications{"stock_notifications",
                                {
                                    id(),
                                    integer("work_order_id").required().indexed().references("work_orders"),
                                    integer("equipment_id").required().indexed().references("equipments"),
                                    integer("maintenance_plan_id").required().indexed().references("maintenance_plans"),
                                    text("status", 20).default_to("Pendente"),
                                    text("priority", 20).default_to("Normal"),
                                    text("message"),
                                    datetime("created_at").default_local_now(),
                                    datetime("attended_at"),
                                    text("attended_by", 100),
                                    text("notes"),
                                    tenant_id().required(),
                                }};

// Needed and available quantities are those of the moment of writing and do not follow the stock.
// With 8 needed and 5 available, the shortage of 3 is left to the reader to compute. A line has
// its own status, so it can differ from that of its notification.
const Table stock_notification_items{
    "stock_notification_items",
    {
        id(),
        integer("notification_id").required().indexed().references("stock_notifications"),
        integer("material_id").required().indexed().references("materials"),
        real("quantity_needed").required(),
        real("quantity_available").required(),
        real("quantity_reserved").default_to(0.0),
        text("status", 20).default_to("Pendente"),
        tenant_id().required(),
    }};

const Table fuelings{"fuelings",
                     {
                         id(),
                         integer("equipment_id").required().indexed().references("equipments"),
                         integer("material_id").required().indexed().references("materials"),
                         datetime("date").required().default_local_now(),
                         real("quantity").required(),
                         real("horimeter").required(),
                         real("unit_cost"),
                         real("total_cost"),
                         text("operator", 100),
                         text("notes"),
                         datetime("created_at").default_local_now(),
                         tenant_id().required(),
                     },
                     {},
                     // Fuel per equipment (and of one equipment) from this index alone.
                     {{"ix_fuelings_tenant_equipment", {"tenant_id", "equipment_id", "date", "quantity", "total_cost"}}}};

// The counts and the accuracy have no default, so a row can be inserted only when the results of
// the count are known. The table does not say what the percentage is based on: with 50 items, 40
// counted and 38 correct, it is 95 of those counted but 76 of the total. Read the stored figure
// instead of working it out again.
const Table inventory_history{"inventory_history",
                              {
                                  id(),
                                  text("inventory_number", 20).required().unique().indexed(),
                                  datetime("process_date").default_local_now(),
                                  text("processed_by", 100),
                                  integer("total_items").required(),
                                  integer("items_counted").required(),
                                  integer("items_correct").required(),
                                  integer("items_with_difference").required(),
                                  real("accuracy_percentage").required(),
                                  integer("total_adjustments").default_to(0),
                                  text("notes"),
                                  tenant_id().required(),
                              },
                              {},
                              {{"ix_inventory_history_tenant_date", {"tenant_id", "process_date"}}}};

// system_stock keeps what the system showed at the count, so the line still explains itself after
// the material is corrected: 12 recorded and 10 counted remain visible once current_stock is 10.
// adjustment_made starts false, so a line with a difference reads as not adjusted until it is set.
const Table inventory_history_items{"inventory_history_items",
                                    {
                                        id(),
                                        integer("inventory_id").required().indexed().references("inventory_history"),
                                        integer("material_id").required().indexed().references("materials"),
                                        real("system_stock").required(),
                                        real("physical_count").required(),
                                        real("difference").required(),
                                        boolean("adjustment_made").default_to(false),
                                        tenant_id().required(),
                                    }};

}  // namespace zorv::models
