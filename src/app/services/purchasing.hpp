#pragma once
// Purchasing: suppliers, purchase requests ("RC" numbers) and purchase orders ("PC"
// numbers) with their quotations. Every read and change is confined to the tenant given;
// a row of another tenant is answered as missing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/database/session.hpp"
#include "app/schemas/purchasing.hpp"
#include "app/services/day_range.hpp"
#include "app/utils/json.hpp"

namespace zorv::purchasing {

struct Answer {
    Json body;
    int status = 200;
};

// ---- suppliers --------------------------------------------------------------------

// The tenant's supplier, or 404 "Fornecedor não encontrado".
db::Row require_supplier(db::Session& db, TenantId tenant, int64_t supplier_id);
// Trimmed name (400 when empty), trimmed CNPJ or null, unique name and CNPJ in the tenant
// (409). Answers the stored row.
Json create_supplier(db::Session& db, TenantId tenant, schemas::Columns columns);
// JSON text of the tenant's suppliers, every column.
std::string list_suppliers(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, bool active_only);
// The active suppliers as {id, name, contact, email}.
std::string supplier_options(db::Session& db, TenantId tenant);
// A supplier row, list_suppliers' and supplier_options' answers.
Json supplier_schema();
Json supplier_list_schema();
Json supplier_options_schema();

// ---- purchase requests ------------------------------------------------------------

// "RC" + six digits after the number of the highest-id request of every tenant;
// "RC000001" for none. A last number that is not "RC" and digits is a failure.
std::string next_request_number(db::Session& db);

// Whether a request for the material must carry a stock justification.
Json stock_check(const db::Row& material);
Json stock_check_by_code(db::Session& db, TenantId tenant, const std::string& code);

// The tenant's request, or 404 with `not_found`.
db::Row require_request(db::Session& db, TenantId tenant, int64_t request_id,
                        const char* not_found = "Requisição não encontrada");

// 201 and the stored request, or 422 with the justification detail object. The request
// and its line are committed together.
Answer create_request(db::Session& db, TenantId tenant, const schemas::PurchaseRequestCreate& input);
// Filters of the request list; each applies when given.
struct RequestFilter {
    std::optional<std::string> status;  // exactly this status
    DayRange period;                    // the request date
    std::vector<int64_t> ids;           // only these requests (a list of orders naming theirs)
    bool newest_first = false;          // oldest first otherwise
};
std::string list_requests(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, const RequestFilter& filter);
Json update_request_status(db::Session& db, TenantId tenant, int64_t request_id, const schemas::PurchaseRequestStatus& input);
Json request_eligibility(db::Session& db, TenantId tenant, int64_t request_id);
// The answers of list_requests, a request row, stock_check and request_eligibility.
Json request_list_schema();
Json request_schema();
Json stock_check_schema();
Json eligibility_schema();

// ---- purchase orders and quotations -------------------------------------------------

inline constexpr const char* kOrderNotFound = "Pedido de compra não encontrado";

// "PC" + the highest order id of every tenant plus one, six digits.
std::string next_order_number(db::Session& db);

db::Row require_order(db::Session& db, TenantId tenant, int64_t order_id);
// The order shape (with the supplier's name when the supplier is the tenant's).
Json order_json(db::Session& db, TenantId tenant, int64_t order_id);
// The schemas of order_json's answer and of list_orders', for the API document.
Json order_schema();
Json order_list_schema();
// A quotation as create_quotation answers it and list_quotations lists it.
Json quotation_schema();
Json quotation_list_schema();

Json create_order(db::Session& db, TenantId tenant, const schemas::PurchaseOrderCreate& input);
// Newest first; `period` bounds the creation date.
std::string list_orders(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, const std::optional<std::string>& status,
                        const DayRange& period = {});
Json update_order_status(db::Session& db, TenantId tenant, int64_t order_id, const std::string& status);

Json create_quotation(db::Session& db, TenantId tenant, int64_t order_id, const schemas::QuotationCreate& input);
// Cheapest first.
std::string list_quotations(db::Session& db, TenantId tenant, int64_t order_id);
// Marks the quotation the one selected of its order and gives the order its supplier and
// value, in one transaction.
Json select_quotation(db::Session& db, TenantId tenant, int64_t quotation_id);
// Deletes an unselected quotation; the selected one is refused with 400.
Json delete_quotation(db::Session& db, TenantId tenant, int64_t quotation_id);

}  // namespace zorv::purchasing
