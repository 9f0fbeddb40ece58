/*
 * Writes stock movements together with the material's new stock and average cost, and lists them.
 * Both writers load the material, work out the new stock and hand two sets of values to
 * write_movement, which leaves the commit to them. After that commit they call
 * refresh_average_consumption, which commits or rolls back by itself. create_stock_movement stores
 * an exit's quantity as sent while create_stock_movement_new negates it, so sums over exits need
 * absolute values. An exit sent to the second writer can also serve an item of a stock
 * notification, as a last step whose failure leaves the movement in place.
 */
#include "app/services/stock.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "app/http/errors.hpp"
#include "app/models/warehouse.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/materials.hpp"
#include "app/settings.hpp"
#include "app/utils/text.hpp"

namespace zorv::stock {

namespace {

// A missing key and an explicit null look the same to the callers. The static null gives the
// returned reference something to point at when the key is absent; otherwise it points into
// `body`, which must outlive it.
const Json& member(const Json& body, const char* key) {
    static const Json null_value = nullptr;
    auto it = body.find(key);
    return it == body.end() ? null_value : *it;
}

// Keeps two outcomes apart: 0.0 means that the period has no exits, nullopt that the query failed.
// refresh_average_consumption needs the difference to know when to roll back.
std::optional<double> consumption_query(db::Session& db, int64_t material_id) {
    try {
        DateTime since = local_now() - std::chrono::hours(24 * 180);
        auto row = db.query(
                         "SELECT COUNT(*) AS n, SUM(ABS(quantity)) AS total FROM stock_movements "
                         "WHERE material_id = ? AND type = ? AND date >= ?",
                         {material_id, "Saída", since})
                       .front();
        if (row["n"].int_or(0) == 0) return 0.0;
        // Multiplying by 100 before rounding and dividing after it keeps two decimals: exits of
        // 100 in the period give 100 / 6 = 16.666..., then 1667 / 100 = 16.67.
        return std::round(row["total"].double_or(0.0) / 6.0 * 100.0) / 100.0;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A movement column read from a body value; a value of the wrong kind fails the request.
db::Value movement_value(const char* name, const Json& input) {
    // The result of the column lookup is dereferenced at once, so `name` must be a real column of
    // stock_movements.
    auto v = models::stock_movements.coerce(*models::stock_movements.column(name), input);
    if (!v) throw std::runtime_error(std::string("Valor inválido para o campo ") + name + ": " + dump_json(input));
    return *v;
}

// Accepts a JSON number or a numeric string, so 12.5 and " 12.5 " both give 12.5. Null or missing
// has its own message, apart from that of an unreadable value.
double required_number(const Json& body, const char* key) {
    const Json& v = member(body, key);
    if (v.is_null()) throw std::runtime_error(std::string("Campo obrigatório: ") + key);
    if (v.is_number()) return v.get<double>();
    if (v.is_string())
        if (auto d = text::to_double(text::trim(v.get<std::string>()))) return *d;
    throw std::runtime_error(std::string("Valor numérico inválido para o campo ") + key + ": " + dump_json(v));
}

// Reads numbers and numeric strings as required_number does, but null falls through to the final
// throw. create_stock_movement_new turns that error into a 500 with this text.
double to_quantity(const Json& q) {
    if (q.is_number()) return q.get<double>();
    if (q.is_string())
        if (auto d = text::to_double(text::trim(q.get<std::string>()))) return *d;
    throw std::runtime_error("could not convert string to float: " + dump_json(q));
}

// Without a date, or with one that is not a string, the movement is dated now. A text that is sent
// but cannot be parsed is a 400, not a silent fallback to now.
DateTime movement_date(const Json& date) {
    if (!date.is_string() || date.get<std::string>().empty()) return local_now();
    auto t = parse_datetime(text::trim(date.get<std::string>()));
    if (!t) throw http::HttpError(400, "Formato de data inválido. Use YYYY-MM-DD ou ISO 8601.");
    return *t;
}

// The equipment a movement names must be one of the tenant's; another tenant's is as
// unknown as one that does not exist.
void require_own_equipment(db::Session& db, TenantId tenant, const db::Value& equipment_id) {
    if (equipment_id.is_null()) return;
    // An id that cannot be read as an integer skips the query and ends in the same error as an
    // unknown one.
    auto id = equipment_id.as_int();
    auto found = id ? db.query("SELECT id FROM equipments WHERE id = ? AND tenant_id = ?", {*id, tenant}).first() : std::nullopt;
    if (!found) throw std::runtime_error("Equipamento não encontrado");
}

// Step 11 of an exit: serve a notification item with the quantity issued.
void serve_notification_item(db::Session& db, TenantId tenant, int64_t notification_id, int64_t item_id, double quantity,
                             const schemas::StockMovementInput& in) {
    std::string sql =
        "SELECT id, quantity_needed, quantity_reserved FROM stock_notification_items "
        "WHERE id = ? AND notification_id = ? AND tenant_id = ?";
    // The row is locked before its reserved quantity is read, so two exits serving one item at the
    // same time add up instead of overwriting each other.
    if (db.is_postgres()) sql += " FOR UPDATE";
    auto item = db.query(sql, {item_id, notification_id, tenant}).first();
    // An item that does not belong to this notification and tenant is ignored without an error,
    // and the notification stays as it is.
    if (!item) return;
    double reserved = (*item)["quantity_reserved"].double_or(0.0) + quantity;
    // With 10 needed and 4 already reserved, issuing 6 gives 10 and the item is "Entregue";
    // issuing 5 gives 9 and it stays "Reservado" for a later exit.
    bool delivered = reserved >= (*item)["quantity_needed"].double_or(0.0);
    db.update(models::stock_notification_items, item_id,
              {{"quantity_reserved", reserved}, {"status", delivered ? "Entregue" : "Reservado"}});

    // Counts the items still open, including the change just made in this transaction. NULL is
    // tested separately because `status <> ?` is not true for it in SQL. If the count cannot be
    // read, 1 is assumed and the notification stays open.
    auto open = db.query("SELECT COUNT(*) FROM stock_notification_items WHERE notification_id = ? AND (status IS NULL OR status <> ?)",
                         {notification_id, "Entregue"})
                    .scalar()
                    .int_or(1);
    if (open != 0) return;
    auto notification = db.find(models::stock_notifications, notification_id, tenant);
    if (!notification) return;
    // The movement's notes are added after those already stored, so earlier text is kept.
    std::string notes = (*notification)["notes"].text_or("");
    if (!in.notes.empty()) notes += "\n" + in.notes;
    db.update(models::stock_notifications, notification_id,
              {{"status", "Atendida"},
               {"attended_at", local_now()},
               {"attended_by", in.attended_by.value_or("Sistema")},
               {"notes", notes}});
}

}  // namespace

double calculate_average_consumption(db::Session& db, int64_t material_id) {
    return consumption_query(db, material_id).value_or(0.0);
}

// Call it only after committing other work on this session: a failed query rolls back whatever is
// pending, and the final commit would store it. A failure is stored as 0.0, the same as no exits.
double refresh_average_consumption(db::Session& db, int64_t material_id) {
    auto value = consumption_query(db, material_id);
    if (!value) db.rollback();  // a failed statement spoils the transaction on PostgreSQL
    double avg = value.value_or(0.0);
    db.update(models::materials, material_id, {{"average_consumption", avg}});
    db.commit();
    return avg;
}

// Returns the new movement's id. `material` must carry its id and tenant_id, and the caller must
// not put material_id or tenant_id into `movement`, since they are appended here.
int64_t write_movement(db::Session& db, const db::Row& material, Values movement, Values material_changes) {
    int64_t material_id = material["id"].int_or(0);
    movement.emplace_back("material_id", material_id);
    movement.emplace_back("tenant_id", material["tenant_id"]);
    db.update(models::materials, material_id, material_changes);
    return db.insert(models::stock_movements, movement);
}

Json material_movement_body_schema() {
    Json props = Json::object();
    for (const char* field : {"type", "quantity", "unit_cost", "total_cost", "reference_document", "reason", "performed_by",
                              "notes", "cost_center", "equipment_id", "application"})
        props[field] = db::column_schema(*models::stock_movements.column(field));
    return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"type", "quantity"}}};
}

Json movement_row_schema() { return models::stock_movements.row_schema(); }
Json material_movement_list_schema() { return {{"type", "array"}, {"items", movement_row_schema()}}; }

// Errors leave as they were thrown: an HttpError for insufficient stock, a runtime_error for a
// body that cannot be used. Nothing is written until the whole body has been read and checked.
Json create_stock_movement(db::Session& db, TenantId tenant, int64_t material_id, const Json& body) {
    auto material = materials::require_material(db, tenant, material_id, true);
    if (!body.is_object()) throw std::runtime_error("O corpo da movimentação deve ser um objeto JSON");
    const Json& type_json = member(body, "type");
    if (type_json.is_null()) throw std::runtime_error("Campo obrigatório: type");
    std::string type = movement_value("type", type_json).text_or("");
    double quantity = required_number(body, "quantity");

    double previous = material["current_stock"].double_or(0.0);
    if (type == "Saída" && quantity > previous) throw http::HttpError(400, "Quantidade insuficiente em estoque");
    // A type other than "Entrada" and "Saída" sets the stock to the quantity itself: with 40 in
    // stock, a quantity of 25 leaves 25, not 65 or 15.
    double new_stock = type == "Entrada" ? previous + quantity : type == "Saída" ? previous - quantity : quantity;

    Values movement{{"type", type}, {"quantity", quantity}, {"previous_stock", previous}, {"new_stock", new_stock}, {"date", local_now()}};
    for (const char* field : {"unit_cost", "total_cost", "reference_document", "reason", "performed_by", "notes", "cost_center",
                              "equipment_id", "application"}) {
        // Optional fields that are absent or null are left out of the insert, so total_cost is
        // optional here even though an entry with a unit cost needs it below.
        const Json& v = member(body, field);
        if (!v.is_null()) movement.emplace_back(field, movement_value(field, v));
    }
    // Checked on the converted value, the one that will be stored, rather than on the raw JSON.
    for (const auto& [name, value] : movement)
        if (name == "equipment_id") require_own_equipment(db, tenant, value);

    Values changes{{"current_stock", new_stock}};
    const Json& unit_cost = member(body, "unit_cost");
    // The average cost moves only on an entry with a unit cost other than zero, and it is weighted
    // with the total sent, not with quantity times unit cost. With 20 in stock at 3.00 and 10 more
    // for a total of 90, it becomes (60 + 90) / 30 = 5.00. A new stock of zero or less stores 0.
    if (type == "Entrada" && !unit_cost.is_null() && movement_value("unit_cost", unit_cost).double_or(0.0) != 0.0) {
        double total = required_number(body, "total_cost");
        double previous_avg = material["average_cost"].double_or(0.0);
        changes.emplace_back("average_cost", new_stock > 0 ? (previous * previous_avg + total) / new_stock : 0.0);
    }
    changes.emplace_back("updated_at", local_now());

    int64_t id = write_movement(db, material, std::move(movement), std::move(changes));
    // The movement must be committed before the refresh, which rolls back when its query fails and
    // would otherwise undo it.
    db.commit();
    refresh_average_consumption(db, material_id);
    return models::stock_movements.row_json(*db.find(models::stock_movements, id, tenant));
}

// Does the work in one try block that rolls back on failure. An HttpError keeps its status and any
// other standard exception becomes a 500.
NewMovementResult create_stock_movement_new(db::Session& db, TenantId tenant, const schemas::StockMovementInput& in) {
    try {
        auto material = materials::require_material(db, tenant, in.material_id.value_or(0), true);
        double quantity = to_quantity(in.quantity);
        DateTime date = movement_date(in.date);
        std::string type = in.movement_type.value_or("");

        if (in.equipment_id) require_own_equipment(db, tenant, *in.equipment_id);

        double previous = material["current_stock"].double_or(0.0);
        if (type == "Saída" && quantity > previous)
            throw http::HttpError(400, "Quantidade insuficiente em estoque. Disponível: " + format_number(previous));
        // Unlike create_stock_movement, this writer has no type that sets the stock directly: a
        // missing or different type is a 400.
        double new_stock;
        if (type == "Entrada") new_stock = previous + quantity;
        else if (type == "Saída") new_stock = previous - quantity;
        else throw http::HttpError(400, "Tipo de movimentação inválido");

        std::optional<double> unit_cost;
        // A price of zero counts as no price, so unit_cost and total_cost are both stored as null.
        if (in.unit_price && *in.unit_price != 0.0) unit_cost = *in.unit_price;
        std::optional<double> total_cost;
        if (unit_cost) total_cost = quantity * *unit_cost;

        Values movement{{"type", type},
                        {"quantity", type == "Entrada" ? quantity : -quantity},
                        {"previous_stock", previous},
                        {"new_stock", new_stock},
                        {"reference_document", db::Value(in.reference_document)},
                        {"reason", db::Value(in.reason)},
                        {"notes", in.notes},
                        {"unit_cost", db::Value(unit_cost)},
                        {"total_cost", db::Value(total_cost)},
                        {"cost_center", db::Value(in.cost_center)},
                        {"equipment_id", db::Value(in.equipment_id)},
                        {"application", db::Value(in.application)},
                        {"date", date}};
        Values changes{{"current_stock", new_stock}, {"updated_at", local_now()}};
        // Weights the old stock and the entry by quantity: 10 at 5.00 plus 5 at 8.00 gives (50 +
        // 40) / 15 = 6.00. If the earlier stock was negative, the new one can still be zero or
        // less; then the entry's price is taken as it is, which also avoids dividing by zero.
        if (type == "Entrada" && in.unit_price && *in.unit_price > 0) {
            double price = *in.unit_price;
            double previous_avg = material["average_cost"].double_or(0.0);
            changes.emplace_back("average_cost", new_stock > 0 ? (previous * previous_avg + quantity * price) / new_stock : price);
        }

        int64_t id = write_movement(db, material, std::move(movement), std::move(changes));
        db.commit();
        refresh_average_consumption(db, material["id"].int_or(0));

        // Runs only for an exit that names both the notification and the item. `quantity` is still
        // the positive amount here, as serve_notification_item adds it to what is reserved.
        if (type == "Saída" && in.notification_id && in.notification_item_id) {
            try {
                serve_notification_item(db, tenant, *in.notification_id, *in.notification_item_id, quantity, in);
                db.commit();
            } catch (const std::exception& e) {
                // Undoes only the notification's changes, because the movement was committed
                // above. The error is logged and the request still succeeds.
                db.rollback();
                console(std::string("⚠️ Falha ao vincular movimentação à notificação: ") + e.what());
            }
        }
        return {id, new_stock};
    } catch (const http::HttpError&) {
        db.rollback();
        throw;
    } catch (const std::exception& e) {
        db.rollback();
        throw http::HttpError(500, std::string("Erro ao processar movimentação: ") + e.what());
    }
}

Json movement_list_schema() {
    const auto& t = models::stock_movements;
    // Describes the objects list_movements builds, so the two must change together. The fields
    // that are joined, renamed or given a fallback there are added by hand below.
    Json item = t.row_schema({"id", "material_id", "reason", "reference_document", "notes", "date"});
    auto& p = item["properties"];
    p["material_name"] = {{"type", "string"}};
    p["material_code"] = {{"type", "string"}};
    p["movement_type"] = {{"type", {"string", "null"}}};
    p["quantity"] = {{"type", "number"}};
    p["unit_cost"] = {{"type", {"number", "null"}}};
    p["total_cost"] = {{"type", {"number", "null"}}};
    for (const char* k : {"material_name", "material_code", "movement_type", "quantity", "unit_cost", "total_cost"})
        item["required"].push_back(k);
    return {{"type", "array"}, {"items", std::move(item)}};
}

Json list_movements(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, std::optional<int64_t> material_id,
                    const std::optional<std::string>& movement_type) {
    // The LEFT JOIN keeps movements whose material no longer exists; they are listed with
    // "Material não encontrado" and "N/A" in place of the name and code.
    std::string sql =
        "SELECT sm.id, sm.material_id, m.name AS material_name, m.code AS material_code, sm.type, sm.quantity, sm.unit_cost, "
        "sm.total_cost, sm.reason, sm.reference_document, sm.notes, sm.date FROM stock_movements sm "
        "LEFT JOIN materials m ON m.id = sm.material_id WHERE sm.tenant_id = ?";
    db::Params params{tenant};
    if (material_id) {
        sql += " AND sm.material_id = ?";
        params.emplace_back(*material_id);
    }
    if (movement_type) {
        sql += " AND sm.type = ?";
        params.emplace_back(*movement_type);
    }
    // The id breaks ties between equal dates, so rows do not change places between one page and
    // the next.
    sql += " ORDER BY sm.date DESC, sm.id DESC LIMIT ? OFFSET ?";
    params.emplace_back(limit);
    params.emplace_back(skip);
    const auto& date_col = *models::stock_movements.column("date");
    // A cost without a value stays null, so it can be told from a cost of zero, while a quantity
    // without a value is listed as 0.
    auto number = [](const db::Value& v) { return v.as_double() ? Json(*v.as_double()) : Json(nullptr); };
    Json out = Json::array();
    for (const auto& r : db.query(sql, params)) {
        out.push_back({{"id", r["id"].to_json()},
                       {"material_id", r["material_id"].to_json()},
                       {"material_name", r["material_name"].is_null() ? Json("Material não encontrado") : r["material_name"].to_json()},
                       {"material_code", r["material_code"].is_null() ? Json("N/A") : r["material_code"].to_json()},
                       {"movement_type", r["type"].to_json()},
                       {"quantity", r["quantity"].double_or(0.0)},
                       {"unit_cost", number(r["unit_cost"])},
                       {"total_cost", number(r["total_cost"])},
                       {"reason", r["reason"].to_json()},
                       {"reference_document", r["reference_document"].to_json()},
                       {"notes", r["notes"].to_json()},
                       {"date", models::stock_movements.typed(date_col, r["date"]).to_json()}});
    }
    return out;
}

Json material_movements(db::Session& db, TenantId tenant, int64_t material_id, int64_t skip, int64_t limit) {
    // Called for its check alone; the row it returns is not used.
    materials::require_material(db, tenant, material_id);
    Json out = Json::array();
    for (const auto& r : db.query(models::stock_movements.select_all() +
                                      " WHERE material_id = ? AND tenant_id = ? ORDER BY date DESC, id DESC LIMIT ? OFFSET ?",
                                  {material_id, tenant, limit, skip}))
        out.push_back(models::stock_movements.row_json(r));
    return out;
}

}  // namespace zorv::stock
