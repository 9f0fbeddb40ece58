// Purchase requests: the stock justification rule, "RC" numbering, the request's line,
// status changes and eligibility for an order.
#include <cmath>

#include "app/models/purchasing.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/materials.hpp"
#include "app/services/purchasing.hpp"
#include "app/services/purchasing/common.hpp"

namespace zorv::purchasing {

using namespace detail;

namespace {

constexpr const char* kJustificationMessage =
    "Existe saldo em estoque acima do mínimo. Favor justificar o motivo desta nova requisição.";

// Fixes the keys and their order for list_requests and the properties of request_list_schema, so
// the two stay in step. Each entry must be a column of purchase_requests, because list_requests
// dereferences the column lookup without a test.
const char* const kListKeys[] = {"requester",  "department", "justification", "priority",   "supplier_id",
                                 "cost_center", "stock_justification", "id", "number", "status",
                                 "total_value", "requested_date", "approved_date", "approved_by"};

// False when the key is absent or its text is empty. The first entry with the key decides.
bool has_text(const schemas::Columns& cols, const char* key) {
    for (const auto& [k, v] : cols)
        if (k == key) return !v.text_or().empty();
    return false;
}

}  // namespace

// Continues from the stored number, not from the id: if the highest-id row holds RC000041, the
// result is RC000042 whatever its id is.
std::string next_request_number(db::Session& db) {
    // One sequence for every tenant: the number of the highest-id row of any of them.
    std::optional<db::Row> last;
    for (const auto& row : db.query_across_tenants("SELECT id, number FROM purchase_requests ORDER BY id DESC LIMIT 1"))
        if (!last || row["id"].int_or(0) > (*last)["id"].int_or(0)) last = row;
    if (!last) return "RC000001";
    std::string number = (*last)["number"].text_or();
    // The prefix is optional when reading, so "RC000041" and "000041" both give 41.
    std::string rest = number.rfind("RC", 0) == 0 ? number.substr(2) : number;
    // The digit test comes first, so signs, spaces or an empty rest do not reach the conversion. A
    // failed test and a failed conversion both end in the exception below.
    auto n = text::all_digits(rest) ? text::to_int(rest) : std::nullopt;
    if (!n) throw std::runtime_error("invalid literal for int() with base 10: '" + rest + "'");
    return document_number("RC", *n + 1);
}

// A null stock or minimum counts as 0. The comparison is strict: a stock of 10 with a minimum of
// 10 needs no justification, while 10.5 does.
Json stock_check(const db::Row& m) {
    double stock = m["current_stock"].double_or(0.0);
    double minimum = m["minimum_stock"].double_or(0.0);
    return {{"material_id", m["id"].to_json()},
            {"code", m["code"].to_json()},
            {"description", m["description"].to_json()},
            {"unit", m["unit"].to_json()},
            {"current_stock", stock},
            {"minimum_stock", minimum},
            {"requires_justification", stock > minimum}};
}

// Should several materials of the tenant share the code, the one with the lowest id is used.
Json stock_check_by_code(db::Session& db, TenantId tenant, const std::string& code) {
    auto m = db.query(models::materials.select_all() + " WHERE tenant_id = ? AND code = ? ORDER BY id LIMIT 1", {tenant, code}).first();
    if (!m) throw http::HttpError(404, "Material não encontrado");
    return stock_check(*m);
}

db::Row require_request(db::Session& db, TenantId tenant, int64_t request_id, const char* not_found) {
    auto row = db.find(models::purchase_requests, request_id, tenant);
    if (!row) throw http::HttpError(404, not_found);
    return *row;
}

// The stock rule is checked before anything is written. A missing justification is returned as an
// Answer, not thrown, because its detail is an object with the stock figures. The work does not
// run under guarded, so other failures leave with their own type and text.
Answer create_request(db::Session& db, TenantId tenant, const schemas::PurchaseRequestCreate& in) {
    std::optional<db::Row> material;
    if (in.material_id) {
        material = materials::require_material(db, tenant, *in.material_id);
        double stock = (*material)["current_stock"].double_or(0.0);
        double minimum = (*material)["minimum_stock"].double_or(0.0);
        // Applies the same strict rule as stock_check, so a change to one must be made in the
        // other. With a stock of 12 and a minimum of 5, a request without a justification is
        // refused with 422.
        if (stock > minimum && !has_text(in.columns, "stock_justification")) {
            Json detail = {{"message", kJustificationMessage},
                           {"current_stock", stock},
                           {"minimum_stock", minimum},
                           {"requires_justification", true}};
            return {{{"detail", detail}}, 422};
        }
    }

    schemas::Columns request = in.columns;
    request.emplace_back("status", "Pendente");
    request.emplace_back("requested_date", local_now());
    request.emplace_back("tenant_id", tenant);
    std::optional<schemas::Columns> line;
    // A line needs both a material and a quantity. With either missing, only the request itself is
    // stored, with a total of 0.
    if (material && in.quantity) {
        const db::Value& price = (*material)["unit_price"];
        // A quantity of 3 at 2.50 gives 7.50. A null price counts as 0 in the total, while the
        // line is given the price as it was read.
        double total = *in.quantity * price.double_or(0.0);
        request.emplace_back("total_value", total);
        line = schemas::Columns{{"material_id", *in.material_id}, {"quantity", *in.quantity}, {"unit_price", price},
                                {"total_price", total},          {"tenant_id", tenant}};
    } else {
        request.emplace_back("total_value", 0.0);
    }
    // Must stay the last column added: the reference taken next would dangle if the vector grew
    // afterwards.
    request.emplace_back("number", db::Value());
    db::Value& number = request.back().second;

    // Numbers are unique in the whole table: when another creation took the same number
    // at the same moment, the transaction is undone and numbered again. A refused number
    // is never offered twice.
    std::optional<long long> refused;
    for (int attempt = 1;; ++attempt) {
        std::string next = next_request_number(db);
        // The highest-id row need not hold the highest number. If it holds RC000041 while an older
        // row already has RC000042, numbering would offer 42 each time; once 42 has been refused,
        // this moves on to 43.
        if (auto n = text::to_int(next.substr(2)); refused && n && *n <= *refused) next = document_number("RC", *refused + 1);
        number = next;
        try {
            int64_t id = db.insert(models::purchase_requests, request);
            // The line can only be inserted after its request, whose id it stores. It is completed
            // on a copy, so a retry does not carry the id of an attempt that was undone.
            if (line) {
                schemas::Columns item = *line;
                item.emplace_back("purchase_request_id", id);
                db.insert(models::purchase_request_items, item);
            }
            db.commit();
            return {models::purchase_requests.row_json(require_request(db, tenant, id)), 201};
        } catch (const db::DatabaseError& e) {
            db.rollback();
            // Only a clash on the number leads to another attempt, and the thousandth failure is
            // rethrown. The rollback above has already removed the request and its line.
            if (!violates(e, {"purchase_requests_number", "purchase_requests.number"}) || attempt >= 1000) throw;
            refused = text::to_int(next.substr(2));
        }
    }
}

// Conditions are appended only for the filters given, and each adds its parameters at the same
// time, so the placeholders and the bound values stay in the same order.
std::string list_requests(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, const RequestFilter& f) {
    std::string sql = models::purchase_requests.select_all() + " WHERE tenant_id = ?";
    db::Params params{tenant};
    if (f.status) {
        sql += " AND status = ?";
        params.emplace_back(*f.status);
    }
    f.period.apply(sql, params, "requested_date");
    // An empty list means no restriction, not an empty result. Three ids produce "id IN (?, ?,
    // ?)", with the values bound and not written into the SQL.
    if (!f.ids.empty()) {
        sql += " AND id IN (";
        for (size_t i = 0; i < f.ids.size(); ++i) {
            sql += i ? ", ?" : "?";
            params.emplace_back(f.ids[i]);
        }
        sql += ")";
    }
    // Ids are unique, so the order is total and pages do not overlap while the rows stay
    // unchanged.
    sql += f.newest_first ? " ORDER BY id DESC LIMIT ? OFFSET ?" : " ORDER BY id LIMIT ? OFFSET ?";
    params.emplace_back(limit);
    params.emplace_back(skip);
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    db.each(sql, params, [&](const db::Row& r) {
        w.begin_object();
        for (const char* k : kListKeys) {
            w.key(k);
            models::purchase_requests.write_column(w, *models::purchase_requests.column(k), r[k]);
        }
        w.end_object();
    });
    w.end_array();
    return out;
}

// The lookup confirms that the request is the tenant's before the update, which is given only the
// id. Approval also stores the local time and the approver; any other status leaves both fields as
// they were.
Json update_request_status(db::Session& db, TenantId tenant, int64_t request_id, const schemas::PurchaseRequestStatus& in) {
    require_request(db, tenant, request_id);
    schemas::Columns changes{{"status", in.status}};
    if (in.status == "Aprovada") {
        changes.emplace_back("approved_date", local_now());
        changes.emplace_back("approved_by", db::Value(in.approved_by));
    }
    db.update(models::purchase_requests, request_id, changes);
    db.commit();
    return models::purchase_requests.row_json(require_request(db, tenant, request_id));
}

// Takes each property from the full row schema, so a column's type is described once and the list
// only chooses which keys appear.
Json request_list_schema() {
    const Json all = models::purchase_requests.row_schema();
    Json item = {{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}};
    for (const char* k : kListKeys) {
        item["properties"][k] = all["properties"][k];
        item["required"].push_back(k);
    }
    return {{"type", "array"}, {"items", std::move(item)}};
}

Json request_schema() { return models::purchase_requests.row_schema(); }

// Only code, description and unit keep their column schemas. The two stock figures are plain
// numbers, never null, because stock_check replaces a null with 0.
Json stock_check_schema() {
    Json s = models::materials.row_schema({"code", "description", "unit"});
    s["properties"]["material_id"] = {{"type", "integer"}};
    s["properties"]["current_stock"] = {{"type", "number"}};
    s["properties"]["minimum_stock"] = {{"type", "number"}};
    s["properties"]["requires_justification"] = {{"type", "boolean"}};
    for (const char* k : {"material_id", "current_stock", "minimum_stock", "requires_justification"}) s["required"].push_back(k);
    return s;
}

Json eligibility_schema() {
    return {{"type", "object"},
            {"properties",
             {{"request_id", {{"type", "integer"}}},
              {"eligible", {{"type", "boolean"}}},
              {"status", {{"type", {"string", "null"}}}},
              {"has_existing_order", {{"type", "boolean"}}},
              {"existing_order_id", {{"type", {"integer", "null"}}}}}},
            {"required", {"request_id", "eligible", "status", "has_existing_order", "existing_order_id"}}};
}

// The request is looked up outside guarded, so a failure there does not get the eligibility
// prefix. Nothing is written or reserved: create_order makes its own check for an existing order.
Json request_eligibility(db::Session& db, TenantId tenant, int64_t request_id) {
    auto request = require_request(db, tenant, request_id, "Requisição de compra não encontrada");
    return guarded(db, "Erro ao verificar elegibilidade: ", [&] {
        auto order = db.query("SELECT id FROM purchase_orders WHERE purchase_request_id = ? AND tenant_id = ? ORDER BY id LIMIT 1",
                              {request_id, tenant})
                         .first();
        std::string status = request["status"].text_or();
        Json out = Json::object();
        out["request_id"] = request_id;
        // Both conditions must hold. An approved request that already has order 9 gives eligible
        // false, has_existing_order true and existing_order_id 9.
        out["eligible"] = status == "Aprovada" && !order;
        out["status"] = request["status"].to_json();
        out["has_existing_order"] = order.has_value();
        out["existing_order_id"] = order ? (*order)["id"].to_json() : Json(nullptr);
        return out;
    });
}

}  // namespace zorv::purchasing
