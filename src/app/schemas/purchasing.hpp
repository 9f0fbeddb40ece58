#pragma once
// Request shapes of the purchasing routes. Reading a shape refuses a body that does not
// fit with 422, every refusal of the body at once.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/value.hpp"
#include "app/utils/json.hpp"

namespace zorv::schemas {

using Columns = std::vector<std::pair<std::string, db::Value>>;

// POST /api/suppliers: the supplier columns sent (typed). `id`, `created_at` and
// `tenant_id` are dropped; a key that is no column of the table is a failure of the
// request (std::invalid_argument, answered 500).
Columns read_supplier_create(const Json& body);

// POST /purchase-requests: the request's own columns and, optionally, its one line.
struct PurchaseRequestCreate {
    Columns columns;  // requester, priority, justification, cost_center, stock_justification (non-null ones)
    std::optional<int64_t> material_id;
    std::optional<double> quantity;  // with a material: a finite number above zero
};
PurchaseRequestCreate read_purchase_request_create(const Json& body);

// PUT /purchase-requests/{id}/status. A body without `status` is a failure of the
// request (std::invalid_argument, answered 500).
struct PurchaseRequestStatus {
    std::string status;
    std::optional<std::string> approved_by;
};
PurchaseRequestStatus read_purchase_request_status(const Json& body);

// POST /purchase-orders.
struct PurchaseOrderCreate {
    int64_t purchase_request_id = 0;
    int64_t supplier_id = 0;
    double total_value = 0;
    Columns details;  // delivery_date, payment_terms, notes
};
PurchaseOrderCreate read_purchase_order_create(const Json& body);

// PUT /purchase-orders/{id}/status.
std::string read_purchase_order_status(const Json& body);

// POST /purchase-orders/{id}/quotations.
struct QuotationCreate {
    int64_t supplier_id = 0;
    Columns columns;  // supplier_name, contact_name, contact_phone, total_value, delivery_time, payment_terms, notes
};
QuotationCreate read_quotation_create(const Json& body);

inline constexpr const char* kTotalValueMessage = "Valor total deve ser maior que zero";
inline constexpr const char* kQuantityMessage = "Quantidade deve ser maior que zero";

}  // namespace zorv::schemas
