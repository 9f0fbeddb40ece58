#include "app/schemas/purchasing.hpp"

#include <cmath>
#include <stdexcept>

#include "app/http/errors.hpp"
#include "app/models/purchasing.hpp"

namespace zorv::schemas {

namespace {

Json loc(const std::string& key) { return Json::array({"body", key}); }

http::FieldError value_error(const std::string& key, const std::string& msg, const Json& input) {
    return {loc(key), msg, "value_error", input, true};
}

http::FieldError type_error(const db::Column& c, const std::string& key, const Json& input) {
    switch (c.type) {
        case db::ColType::Integer: return http::int_parsing(loc(key), input);
        case db::ColType::Real: return http::float_parsing(loc(key), input);
        case db::ColType::Boolean: return http::bool_parsing(loc(key), input);
        case db::ColType::DateTime:
        case db::ColType::Date:
            return {loc(key), "Input should be a valid datetime", "datetime_parsing", input, true};
        default: return http::string_type(loc(key), input);
    }
}

// Reads keys of a body as columns of one table, collecting every refusal.
class Reader {
public:
    Reader(const db::Table& table, const Json& body) : table_(table), body_(body) {
        if (!body.is_object())
            errors_.push_back({Json::array({"body"}), "Input should be a valid dictionary or object to extract fields from",
                               "model_attributes_type", body, true});
    }

    bool is_object() const { return body_.is_object(); }
    bool sent(const std::string& key) const { return body_.is_object() && body_.contains(key); }
    const Json& at(const std::string& key) const { return body_.at(key); }

    // The key's value typed as its column; nothing when absent or refused. `null_ok`
    // lets an explicit null through as a null value.
    std::optional<db::Value> take(const std::string& key, bool null_ok = true) {
        if (!sent(key)) return std::nullopt;
        const db::Column& c = *table_.column(key);
        const Json& in = body_.at(key);
        if (in.is_null()) {
            if (null_ok) return db::Value();
            errors_.push_back(type_error(c, key, in));
            return std::nullopt;
        }
        if (c.type == db::ColType::Text && !in.is_string()) {
            errors_.push_back(http::string_type(loc(key), in));
            return std::nullopt;
        }
        if (c.type == db::ColType::Real && in.is_number_float() && !std::isfinite(in.get<double>())) {
            errors_.push_back({loc(key), "Input should be a finite number", "finite_number", in, true});
            return std::nullopt;
        }
        auto v = table_.coerce(c, in);
        if (!v || (c.type == db::ColType::Real && !std::isfinite(v->double_or(0)))) {
            errors_.push_back(v ? http::FieldError{loc(key), "Input should be a finite number", "finite_number", in, true}
                                : type_error(c, key, in));
            return std::nullopt;
        }
        return v;
    }

    // A required key: absent or null is refused.
    std::optional<db::Value> need(const std::string& key) {
        if (is_object() && !sent(key)) {
            errors_.push_back(http::missing_field(loc(key)));
            return std::nullopt;
        }
        return take(key, false);
    }

    // A required amount above zero.
    std::optional<double> positive(const std::string& key, const char* message) {
        auto v = need(key);
        if (!v) return std::nullopt;
        double d = v->double_or(0);
        if (d <= 0) {
            errors_.push_back(value_error(key, message, at(key)));
            return std::nullopt;
        }
        return d;
    }

    void add(http::FieldError e) { errors_.push_back(std::move(e)); }

    void finish() const {
        if (!errors_.empty()) throw http::ValidationError(errors_);
    }

private:
    const db::Table& table_;
    const Json& body_;
    std::vector<http::FieldError> errors_;
};

}  // namespace

Columns read_supplier_create(const Json& body) {
    Reader r(models::suppliers, body);
    Columns out;
    if (body.is_object()) {
        for (const auto& [key, value] : body.items()) {
            if (key == "id" || key == "created_at" || key == "tenant_id") continue;
            if (!models::suppliers.has_column(key))
                throw std::invalid_argument("'" + key + "' is an invalid keyword argument for Supplier");
            if (auto v = r.take(key)) out.emplace_back(key, std::move(*v));
        }
    }
    r.finish();
    return out;
}

PurchaseRequestCreate read_purchase_request_create(const Json& body) {
    Reader r(models::purchase_requests, body);
    PurchaseRequestCreate in;
    for (const char* key : {"requester", "priority", "justification", "cost_center", "stock_justification"})
        if (auto v = r.take(key); v && !v->is_null()) in.columns.emplace_back(key, std::move(*v));

    Reader line(models::purchase_request_items, body);
    if (auto m = line.take("material_id"); m && !m->is_null()) in.material_id = m->as_int();
    if (auto q = line.take("quantity"); q && !q->is_null()) in.quantity = q->as_double();
    // A line is made of a material and a quantity; its quantity must be a real amount.
    if (in.material_id && in.quantity && *in.quantity <= 0)
        line.add(value_error("quantity", kQuantityMessage, body.at("quantity")));
    r.finish();
    line.finish();
    return in;
}

PurchaseRequestStatus read_purchase_request_status(const Json& body) {
    Reader r(models::purchase_requests, body);
    PurchaseRequestStatus in;
    if (body.is_object() && !body.contains("status")) throw std::invalid_argument("'status'");
    auto status = r.take("status", false);
    auto approver = r.take("approved_by");
    r.finish();
    in.status = status->text_or();
    if (approver) in.approved_by = approver->as_text();
    return in;
}

PurchaseOrderCreate read_purchase_order_create(const Json& body) {
    Reader r(models::purchase_orders, body);
    PurchaseOrderCreate in;
    auto request = r.need("purchase_request_id");
    auto supplier = r.need("supplier_id");
    auto total = r.positive("total_value", kTotalValueMessage);
    for (const char* key : {"delivery_date", "payment_terms", "notes"})
        if (auto v = r.take(key)) in.details.emplace_back(key, std::move(*v));
    r.finish();
    in.purchase_request_id = request->int_or(0);
    in.supplier_id = supplier->int_or(0);
    in.total_value = *total;
    return in;
}

std::string read_purchase_order_status(const Json& body) {
    Reader r(models::purchase_orders, body);
    auto status = r.need("status");
    r.finish();
    return status->text_or();
}

QuotationCreate read_quotation_create(const Json& body) {
    Reader r(models::purchase_order_quotations, body);
    QuotationCreate in;
    auto supplier = r.need("supplier_id");
    for (const char* key : {"supplier_name", "contact_name", "contact_phone"})
        if (auto v = r.need(key)) in.columns.emplace_back(key, std::move(*v));
    if (auto total = r.positive("total_value", kTotalValueMessage)) in.columns.emplace_back("total_value", *total);
    for (const char* key : {"delivery_time", "payment_terms", "notes"})
        if (auto v = r.take(key)) in.columns.emplace_back(key, std::move(*v));
    r.finish();
    in.supplier_id = supplier->int_or(0);
    return in;
}

}  // namespace zorv::schemas
