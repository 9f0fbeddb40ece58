/*
 * Turns the JSON bodies of the purchasing routes into typed column lists and small structs. Each
 * reader wraps the body in a BodyReader bound to a table's model, so a key is typed by its column,
 * and picks its keys while refusals gather. finish() comes after the last key and before a
 * required value is unpacked, because a refused or absent key leaves its optional empty and
 * dereferencing that would be undefined.
 */
#include "app/schemas/purchasing.hpp"

#include <stdexcept>

#include "app/models/purchasing.hpp"
#include "app/schemas/body_reader.hpp"

namespace zorv::schemas {

// The keys come from the body and are checked against the model, so a column added to the
// suppliers model is accepted without a change here.
Columns read_supplier_create(const Json& body) {
    BodyReader r(body, models::suppliers);
    Columns out;
    for (const std::string& key : r.keys()) {
        // Dropped ahead of the column check, so a body cannot pick its own row id, creation time
        // or tenant.
        if (key == "id" || key == "created_at" || key == "tenant_id") continue;
        if (!models::suppliers.has_column(key))
            throw std::invalid_argument("'" + key + "' is an invalid keyword argument for Supplier");
        if (auto v = r.column(key)) out.emplace_back(key, std::move(*v));
    }
    r.finish();
    return out;
}

PurchaseRequestCreate read_purchase_request_create(const Json& body) {
    BodyReader r(body, models::purchase_requests);
    PurchaseRequestCreate in;
    for (const char* key : {"requester", "priority", "justification", "cost_center", "stock_justification"})
        if (auto v = r.column(key); v && !v->is_null()) in.columns.emplace_back(key, std::move(*v));

    // A second reader over the same body, because the line's fields are typed by the items table.
    BodyReader line(body, models::purchase_request_items);
    if (auto m = line.column("material_id"); m && !m->is_null()) in.material_id = m->as_int();
    // Material and quantity may each come alone; the limit holds when both are present. Material 5
    // with quantity 0 is refused, while quantity 0 without a material passes.
    if (auto q = line.column("quantity"); q && !q->is_null()) in.quantity = q->as_double();
    // A line is made of a material and a quantity; its quantity must be a real amount.
    if (in.material_id && in.quantity && *in.quantity <= 0)
        line.refuse(BodyReader::value_error("quantity", kQuantityMessage, body.at("quantity")));
    line.describe_as("quantity", {{"exclusiveMinimum", 0}});
    r.finish();
    line.finish();
    return in;
}

PurchaseRequestStatus read_purchase_request_status(const Json& body) {
    BodyReader r(body, models::purchase_requests);
    PurchaseRequestStatus in;
    // A body that is not an object skips this check and is left to the reader's own refusal.
    if (r.is_object() && !r.sent("status")) throw std::invalid_argument("'status'");
    r.require("status");
    auto status = r.column("status", false);
    auto approver = r.column("approved_by");
    r.finish();
    in.status = status->text_or();
    if (approver) in.approved_by = approver->as_text();
    return in;
}

PurchaseOrderCreate read_purchase_order_create(const Json& body) {
    BodyReader r(body, models::purchase_orders);
    PurchaseOrderCreate in;
    auto request = r.required_column("purchase_request_id");
    auto supplier = r.required_column("supplier_id");
    auto total = r.positive_column("total_value", kTotalValueMessage);
    for (const char* key : {"delivery_date", "payment_terms", "notes"})
        if (auto v = r.column(key)) in.details.emplace_back(key, std::move(*v));
    r.finish();
    in.purchase_request_id = request->int_or(0);
    in.supplier_id = supplier->int_or(0);
    in.total_value = *total;
    return in;
}

std::string read_purchase_order_status(const Json& body) {
    BodyReader r(body, models::purchase_orders);
    auto status = r.required_column("status");
    r.finish();
    return status->text_or();
}

// supplier_id gets its own field and is not among the columns, so an insert built from them has to
// add it.
QuotationCreate read_quotation_create(const Json& body) {
    BodyReader r(body, models::purchase_order_quotations);
    QuotationCreate in;
    auto supplier = r.required_column("supplier_id");
    for (const char* key : {"supplier_name", "contact_name", "contact_phone"})
        if (auto v = r.required_column(key)) in.columns.emplace_back(key, std::move(*v));
    // A refused total is empty here and its column is skipped, so the later keys are still read
    // before finish().
    if (auto total = r.positive_column("total_value", kTotalValueMessage)) in.columns.emplace_back("total_value", *total);
    for (const char* key : {"delivery_time", "payment_terms", "notes"})
        if (auto v = r.column(key)) in.columns.emplace_back(key, std::move(*v));
    r.finish();
    in.supplier_id = supplier->int_or(0);
    return in;
}

}  // namespace zorv::schemas
