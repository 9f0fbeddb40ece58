// Purchase orders: "PC" numbering, one order per request, the five statuses, and the
// quotations compared by value with one of them selected.
#include <algorithm>

#include "app/models/purchasing.hpp"
#include "app/services/purchasing.hpp"
#include "app/services/purchasing/common.hpp"

namespace zorv::purchasing {

using namespace detail;

namespace {

// Sent both by the check made before the insert and by the handler of the unique rule in
// create_order, so a caller gets the same 400 whichever of the two notices the duplicate.
constexpr const char* kOneOrderPerRequest = "Já existe um pedido de compra para esta requisição";
constexpr const char* kOneQuotationPerSupplier = "Já existe uma cotação deste fornecedor para este pedido";
constexpr const char* kQuotationNotFound = "Cotação não encontrada";

// Matched exactly, case and spelling included. create_order starts an order at "Pendente" with its
// own literal, and update_order_status repeats the five names in its error text, so a change here
// must be carried to both.
const std::vector<std::string> kOrderStatuses{"Pendente", "Enviado", "Confirmado", "Entregue", "Cancelado"};

// The order columns of the order shape, then the derived supplier name: the name of the
// order's supplier when it is a supplier of the same tenant.
const std::string kOrderSelect =
    "SELECT o.purchase_request_id, o.supplier_id, o.total_value, o.delivery_date, o.payment_terms, o.notes, o.id, "
    "o.number, o.status, o.created_at, s.name AS supplier_name FROM purchase_orders o "
    "LEFT JOIN suppliers s ON s.id = o.supplier_id AND s.tenant_id = o.tenant_id";

// Needs a row read through kOrderSelect, since columns are looked up by name. supplier_name is
// written on its own because it comes from the join and is not a column of purchase_orders. The
// key list must stay equal to that of order_schema.
void write_order(JsonWriter& w, const db::Row& r) {
    const auto& t = models::purchase_orders;
    w.begin_object();
    t.write_columns(w, r, {"purchase_request_id", "supplier_id", "total_value", "delivery_date", "payment_terms", "notes", "id",
                           "number", "status", "created_at"});
    // The comma operator guarantees that the key is written before its value.
    w.key("supplier_name"), r["supplier_name"].write_json(w);
    w.end_object();
}

}  // namespace

// Describes what write_order produces. supplier_name may be null because the LEFT JOIN finds no
// name when the supplier is not the tenant's, yet it is required because the key is written for
// every row.
Json order_schema() {
    Json s = models::purchase_orders.row_schema({"purchase_request_id", "supplier_id", "total_value", "delivery_date",
                                                 "payment_terms", "notes", "id", "number", "status", "created_at"});
    s["properties"]["supplier_name"] = {{"type", {"string", "null"}}};
    s["required"].push_back("supplier_name");
    return s;
}

Json order_list_schema() { return {{"type", "array"}, {"items", order_schema()}}; }

Json quotation_schema() {
    return models::purchase_order_quotations.row_schema({"supplier_id", "supplier_name", "contact_name", "contact_phone",
                                                         "total_value", "delivery_time", "payment_terms", "attachment_path",
                                                         "notes", "is_selected", "id", "created_at"});
}

Json quotation_list_schema() { return {{"type", "array"}, {"items", quotation_schema()}}; }

namespace {

// Writes the row as text and parses it back, so a single order takes its form from the same writer
// as the entries of list_orders.
Json order_shape(const db::Row& r) {
    std::string out;
    JsonWriter w(out);
    write_order(w, r);
    return *parse_json(out);
}

// Used for a new quotation and for listed ones, which keeps both answers alike. The keys must
// match quotation_schema; the order and tenant ids are left out of the answer.
void write_quotation(JsonWriter& w, const db::Row& r) {
    w.begin_object();
    models::purchase_order_quotations.write_columns(
        w, r, {"supplier_id", "supplier_name", "contact_name", "contact_phone", "total_value", "delivery_time", "payment_terms",
               "attachment_path", "notes", "is_selected", "id", "created_at"});
    w.end_object();
}

// A quotation of another tenant gets the same 404 as one that does not exist, so the answer does
// not reveal that it is there.
db::Row require_quotation(db::Session& db, TenantId tenant, int64_t quotation_id) {
    auto row = db.find(models::purchase_order_quotations, quotation_id, tenant);
    if (!row) throw http::HttpError(404, kQuotationNotFound);
    return *row;
}

}  // namespace

// Derives the number from the highest id, not from the last number: with 41 as the highest id the
// result is PC000042, and with no orders it is PC000001. Nothing is reserved here, so two callers
// can get the same number until one of them inserts.
std::string next_order_number(db::Session& db) {
    // Numbered from the highest id of every tenant's orders.
    std::optional<int64_t> last;
    // An empty table yields a null MAX, which is skipped. The loop keeps the greatest value should
    // the query answer with more than one row.
    for (const auto& r : db.query_across_tenants("SELECT MAX(id) FROM purchase_orders"))
        if (auto n = r.at(0).as_int(); n && (!last || *n > *last)) last = n;
    return document_number("PC", last.value_or(0) + 1);
}

db::Row require_order(db::Session& db, TenantId tenant, int64_t order_id) {
    auto row = db.find(models::purchase_orders, order_id, tenant);
    if (!row) throw http::HttpError(404, kOrderNotFound);
    return *row;
}

Json order_json(db::Session& db, TenantId tenant, int64_t order_id) {
    auto row = db.query(kOrderSelect + " WHERE o.id = ? AND o.tenant_id = ?", {order_id, tenant}).first();
    if (!row) throw http::HttpError(404, kOrderNotFound);
    return order_shape(*row);
}

// The checks run in a fixed order: the request must exist (404), must have no order yet (400), and
// the supplier must exist (404). Only then is a row built and inserted, with a retry when its
// number is already taken.
Json create_order(db::Session& db, TenantId tenant, const schemas::PurchaseOrderCreate& in) {
    return guarded(db, "Erro ao criar pedido de compra: ", [&] {
        require_request(db, tenant, in.purchase_request_id, "Requisição de compra não encontrada");
        // This gives the common duplicate a clear answer without trying an insert. It cannot see
        // an order that another transaction has not yet committed; the unique rule handled below
        // covers that case.
        if (!db.query("SELECT 1 FROM purchase_orders WHERE purchase_request_id = ? LIMIT 1", {in.purchase_request_id}).empty())
            throw http::HttpError(400, kOneOrderPerRequest);
        require_supplier(db, tenant, in.supplier_id);

        // The input is const, so its details are copied before the columns set by the service are
        // added.
        schemas::Columns columns = in.details;
        columns.emplace_back("purchase_request_id", in.purchase_request_id);
        columns.emplace_back("supplier_id", in.supplier_id);
        columns.emplace_back("status", "Pendente");
        columns.emplace_back("total_value", in.total_value);
        columns.emplace_back("created_by", "Sistema");
        columns.emplace_back("created_at", local_now());
        columns.emplace_back("tenant_id", tenant);
        // Added last on purpose: the next line keeps a reference to this element, and a later
        // emplace_back could reallocate the vector and leave that reference dangling.
        columns.emplace_back("number", db::Value());
        db::Value& number = columns.back().second;

        // The unique rules settle simultaneous creations: the same request gets one order,
        // and a number taken meanwhile is given again from the new highest id.
        for (int attempt = 1;; ++attempt) {
            // Assigned through the reference, so each attempt reuses the same column list with
            // only the number changed.
            number = next_order_number(db);
            try {
                int64_t id = db.insert(models::purchase_orders, columns);
                db.commit();
                return order_json(db, tenant, id);
            } catch (const db::DatabaseError& e) {
                // The rollback must come before another attempt, because PostgreSQL refuses
                // further statements in a transaction after one has failed. It also lets the next
                // attempt read the highest id afresh.
                db.rollback();
                if (violates(e, {"purchase_orders_purchase_request_id", "purchase_orders.purchase_request_id"}))
                    throw http::HttpError(400, kOneOrderPerRequest);
                // Only a clash on the number is retried. Any other database failure, or a clash on
                // the thousandth attempt, is rethrown and becomes the 500 of guarded.
                if (!violates(e, {"purchase_orders_number", "purchase_orders.number"}) || attempt >= 1000) throw;
            }
        }
    });
}

// Each row is written straight into the output text, without building a JSON tree first.
// Parameters are bound by position, so they must be added in the order of their placeholders:
// tenant, status, period, limit, offset.
std::string list_orders(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, const std::optional<std::string>& status,
                        const DayRange& period) {
    return guarded(db, "Erro ao obter pedidos de compra: ", [&] {
        std::string sql = kOrderSelect + " WHERE o.tenant_id = ?";
        db::Params params{tenant};
        if (status) {
            sql += " AND o.status = ?";
            params.emplace_back(*status);
        }
        // Must be applied before ORDER BY is appended, since its conditions belong to the WHERE
        // clause.
        period.apply(sql, params, "o.created_at");
        // The id settles orders created at the same moment; without it, such rows could repeat or
        // go missing between pages.
        sql += " ORDER BY o.created_at DESC, o.id DESC LIMIT ? OFFSET ?";
        params.emplace_back(limit);
        params.emplace_back(skip);
        std::string out;
        JsonWriter w(out);
        w.begin_array();
        db.each(sql, params, [&](const db::Row& r) { write_order(w, r); });
        w.end_array();
        return out;
    });
}

// The order is looked up first, so a missing order answers 404 even when the status is invalid
// too. The current status is not consulted: any of the five may follow any other.
Json update_order_status(db::Session& db, TenantId tenant, int64_t order_id, const std::string& status) {
    return guarded(db, "Erro ao atualizar status: ", [&] {
        require_order(db, tenant, order_id);
        if (std::find(kOrderStatuses.begin(), kOrderStatuses.end(), status) == kOrderStatuses.end())
            throw http::HttpError(400, "Status inválido. Use: Pendente, Enviado, Confirmado, Entregue, Cancelado");
        db.update(models::purchase_orders, order_id, {{"status", status}});
        db.commit();
        return Json{{"message", "Status atualizado com sucesso"}, {"status", status}};
    });
}

// An order takes one quotation per supplier. As in create_order, a query catches the usual
// duplicate and the unique rule catches simultaneous ones, both with the same message.
Json create_quotation(db::Session& db, TenantId tenant, int64_t order_id, const schemas::QuotationCreate& in) {
    return guarded(db, "Erro ao criar cotação: ", [&] {
        require_order(db, tenant, order_id);
        require_supplier(db, tenant, in.supplier_id);
        if (!db.query("SELECT 1 FROM purchase_order_quotations WHERE purchase_order_id = ? AND supplier_id = ? LIMIT 1",
                      {order_id, in.supplier_id})
                 .empty())
            throw http::HttpError(400, kOneQuotationPerSupplier);
        schemas::Columns columns = in.columns;
        columns.emplace_back("purchase_order_id", order_id);
        columns.emplace_back("supplier_id", in.supplier_id);
        columns.emplace_back("is_selected", false);
        columns.emplace_back("created_at", local_now());
        columns.emplace_back("tenant_id", tenant);
        // Declared outside the try because the stored row is read back by this id after the
        // commit.
        int64_t id = 0;
        try {
            id = db.insert(models::purchase_order_quotations, columns);
            db.commit();
        } catch (const db::DatabaseError& e) {
            db.rollback();
            // The HttpError thrown here passes through guarded unchanged, so the caller sees 400;
            // a failure of another kind is rethrown and becomes 500.
            if (violates(e, {"uq_purchase_order_quotations_supplier", "purchase_order_quotations.supplier_id"}))
                throw http::HttpError(400, kOneQuotationPerSupplier);
            throw;
        }
        std::string out;
        JsonWriter w(out);
        write_quotation(w, require_quotation(db, tenant, id));
        return *parse_json(out);
    });
}

// Checking the order first tells a missing order (404) from one without quotations, which answers
// an empty array. Quotations of equal value are listed by id.
std::string list_quotations(db::Session& db, TenantId tenant, int64_t order_id) {
    return guarded(db, "Erro ao obter cotações: ", [&] {
        require_order(db, tenant, order_id);
        std::string out;
        JsonWriter w(out);
        w.begin_array();
        db.each(models::purchase_order_quotations.select_all() +
                    " WHERE purchase_order_id = ? AND tenant_id = ? ORDER BY total_value, id",
                {order_id, tenant}, [&](const db::Row& r) { write_quotation(w, r); });
        w.end_array();
        return out;
    });
}

// The supplier and value are taken from the stored quotation, not from the caller. Both updates
// share one commit, so the order cannot be left with the value of one quotation while another is
// marked.
Json select_quotation(db::Session& db, TenantId tenant, int64_t quotation_id) {
    return guarded(db, "Erro ao selecionar cotação: ", [&] {
        auto q = require_quotation(db, tenant, quotation_id);
        int64_t order_id = q["purchase_order_id"].int_or(0);
        // The order row is written first: its lock makes selections of one order take
        // turns. Then one statement moves the selection over the order's quotations, so
        // exactly one stays selected.
        db.exec("UPDATE purchase_orders SET total_value = ?, supplier_id = ? WHERE id = ? AND tenant_id = ?",
                {q["total_value"], q["supplier_id"], order_id, tenant});
        // With quotations 5, 6 and 7 on the order, selecting 6 stores false, true, false.
        // Selecting it again gives the same result.
        db.exec("UPDATE purchase_order_quotations SET is_selected = (id = ?) WHERE purchase_order_id = ? AND tenant_id = ?",
                {quotation_id, order_id, tenant});
        db.commit();
        return Json{{"message", "Cotação selecionada com sucesso"}, {"quotation_id", quotation_id}};
    });
}

// The first lookup gives the 404 for an unknown quotation. The row it returns is not used for the
// selected test, because that could have changed by the time of the deletion. A null is_selected
// counts as not selected.
Json delete_quotation(db::Session& db, TenantId tenant, int64_t quotation_id) {
    return guarded(db, "Erro ao excluir cotação: ", [&] {
        require_quotation(db, tenant, quotation_id);
        // The selected test and the deletion are one statement: a selection committed in
        // between is never deleted.
        int64_t gone = db.exec(
            "DELETE FROM purchase_order_quotations WHERE id = ? AND tenant_id = ? AND (is_selected IS NULL OR is_selected = ?)",
            {quotation_id, tenant, false});
        // No row deleted means the quotation was either removed meanwhile or is selected. After
        // the rollback it is looked up again: if it is gone the answer is 404, otherwise 400.
        if (gone == 0) {
            db.rollback();
            require_quotation(db, tenant, quotation_id);
            throw http::HttpError(400, "Não é possível excluir uma cotação selecionada");
        }
        db.commit();
        return Json{{"message", "Cotação excluída com sucesso"}, {"quotation_id", quotation_id}};
    });
}

}  // namespace zorv::purchasing
