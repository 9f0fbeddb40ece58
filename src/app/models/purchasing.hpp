#pragma once
// Purchasing tables: suppliers, purchase requests with their lines, purchase orders with
// their lines and quotations, and the quotation tables kept in the schema.
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table suppliers;
extern const db::Table purchase_requests;
extern const db::Table purchase_request_items;
extern const db::Table purchase_orders;
extern const db::Table purchase_order_items;
extern const db::Table purchase_order_quotations;
extern const db::Table purchase_order_quotation_items;
extern const db::Table quotations;
extern const db::Table quotation_items;
}  // namespace zorv::models
