/*
 * Describes the purchasing chain as constant tables: a request and its lines lead to an order with
 * lines of its own, and the order gathers the offers of several suppliers. The separate quotations
 * pair starts from a supplier and may or may not name a request. Totals and statuses are plain
 * columns that nothing here derives from the lines, so a change to the lines has to be followed by
 * a write to the header. The order in which the tables are created comes from all_tables(), not
 * from their order here.
 */
#include "app/models/purchasing.hpp"

namespace zorv::models {
using namespace db;

// Names and CNPJs are unique within a tenant (several suppliers without CNPJ never
// collide: NULLs are distinct).
const Table suppliers{"suppliers",
                      {
                          id(),
                          text("name", 200).required(),
                          text("cnpj", 18),
                          text("contact_person", 100),
                          text("phone", 20),
                          text("email", 100),
                          text("address"),
                          boolean("is_active").default_to(true),
                          real("rating"),
                          datetime("created_at").default_local_now(),
                          tenant_id().required(),
                      },
                      {{"uq_suppliers_tenant_name", {"tenant_id", "name"}}, {"uq_suppliers_tenant_cnpj", {"tenant_id", "cnpj"}}}};

// The number is unique on the column alone, so two tenants cannot hold the same one, unlike
// supplier names, which are unique within a tenant. supplier_id may be NULL, so a join to
// suppliers must be an outer join or requests without a supplier drop out. cost_center is also
// added by migration 3: a database of an earlier release gets a new column only through a numbered
// step, not by declaring it here.
const Table purchase_requests{"purchase_requests",
                              {
                                  id(),
                                  text("number", 20).required().unique().indexed(),
                                  text("requester", 100).required(),
                                  text("department", 100),
                                  text("cost_center", 100),
                                  text("justification"),
                                  text("stock_justification"),
                                  text("status", 20).default_to("Pendente"),
                                  text("priority", 20).default_to("Normal"),
                                  integer("supplier_id").references("suppliers"),
                                  real("total_value").default_to(0.0),
                                  datetime("requested_date").default_local_now(),
                                  datetime("approved_date"),
                                  text("approved_by", 100),
                                  tenant_id().required(),
                              }};

// A line needs a material and a quantity but no price, so sums over total_price must expect NULLs.
// total_price is stored, not computed: raising quantity from 4 to 5 at a unit price of 2.50 leaves
// 10.00 in place until it is written again.
const Table purchase_request_items{
    "purchase_request_items",
    {
        id(),
        integer("purchase_request_id").required().indexed().references("purchase_requests"),
        integer("material_id").required().indexed().references("materials"),
        real("quantity").required(),
        real("unit_price"),
        real("total_price"),
        text("specifications"),
        tenant_id().required(),
    }};

// At most one order per request: the unique index on `purchase_request_id` (made by the
// start-up migrations, which survive older databases that already broke the rule) is what
// holds it when two orders for the same request are created at the same moment.
const Table purchase_orders{"purchase_orders",
                            {
                                id(),
                                text("number", 20).required().unique().indexed(),
                                integer("purchase_request_id").required().references("purchase_requests"),
                                integer("supplier_id").required().indexed().references("suppliers"),
                                text("status", 20).default_to("Pendente"),
                                real("total_value").required(),
                                datetime("delivery_date"),
                                text("payment_terms", 200),
                                text("notes"),
                                text("created_by", 100).required(),
                                datetime("created_at").default_local_now(),
                                datetime("sent_at"),
                                datetime("confirmed_at"),
                                tenant_id().required(),
                            },
                            {},
                            {{"ix_purchase_orders_tenant_created", {"tenant_id", "created_at"}}}};

// An order line keeps its own material, quantity and prices and has no column pointing to a
// request line, so later edits of the request leave the order as it was. Both prices are required
// here, so a request line without a price cannot be copied as it stands. The same material may
// appear on two lines of one order, so material_id does not identify a line.
const Table purchase_order_items{
    "purchase_order_items",
    {
        id(),
        integer("purchase_order_id").required().indexed().references("purchase_orders"),
        integer("material_id").required().indexed().references("materials"),
        real("quantity").required(),
        real("unit_price").required(),
        real("total_price").required(),
        text("specifications"),
        tenant_id().required(),
    }};

// One quotation per supplier and order.
const Table purchase_order_quotations{
    "purchase_order_quotations",
    {
        id(),
        integer("purchase_order_id").required().indexed().references("purchase_orders"),
        integer("supplier_id").required().indexed().references("suppliers"),
        text("supplier_name", 200).required(),
        text("contact_name", 100).required(),
        text("contact_phone", 20).required(),
        real("total_value").required(),
        integer("delivery_time"),
        text("payment_terms", 200),
        text("attachment_path", 500),
        boolean("is_selected").default_to(false),
        text("notes"),
        datetime("created_at").default_local_now(),
        tenant_id().required(),
    },
    {{"uq_purchase_order_quotations_supplier", {"purchase_order_id", "supplier_id"}}}};

// Kept in the schema; nothing reads or writes them yet.
const Table purchase_order_quotation_items{
    "purchase_order_quotation_items",
    {
        id(),
        integer("quotation_id").indexed().references("purchase_order_quotations"),
        integer("material_id").required().references("materials"),
        real("quantity").required(),
        real("unit_price").required(),
        real("total_price").required(),
    }};

// These rows have no tenant_id; the tenant is reached through supplier_id, which is required,
// since a supplier row has one. purchase_request_id may be NULL, so a path through the request
// misses the quotations made without one. total_value starts at 0.0, so a zero can also mean that
// no total was written yet.
const Table quotations{"quotations",
                       {
                           id(),
                           text("number", 20).required().unique().indexed(),
                           integer("supplier_id").required().references("suppliers"),
                           integer("purchase_request_id").references("purchase_requests"),
                           text("status", 20).default_to("Pendente"),
                           real("total_value").default_to(0.0),
                           integer("delivery_time"),
                           text("payment_terms", 200),
                           datetime("validity_date"),
                           datetime("created_at").default_local_now(),
                       }};

// quotation_id points to quotations, not to purchase_order_quotations. The two tables number their
// rows separately, so quotation 7 here and quotation 7 in purchase_order_quotation_items are
// different offers. Prices are required, so a line can be stored only once its price is known.
const Table quotation_items{"quotation_items",
                            {
                                id(),
                                integer("quotation_id").required().indexed().references("quotations"),
                                integer("material_id").required().references("materials"),
                                real("quantity").required(),
                                real("unit_price").required(),
                                real("total_price").required(),
                            }};

}  // namespace zorv::models
