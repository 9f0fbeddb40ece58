/*
 * Records fuellings and answers the screens around them: past fuellings, equipment to choose from,
 * fuels and their average prices. create_fueling is the one writer; it stores the fuelling, takes
 * the fuel out of stock and advances the hour-meter in a single transaction, and only then lets
 * the preventive maintenance check run. The fuelling reads share one SELECT and one function that
 * shapes its rows, and the price reads share one aggregate over stock entries. The schema
 * functions describe those answers and must follow them when a key changes.
 */
#include "app/services/fueling.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <stdexcept>

#include "app/http/errors.hpp"
#include "app/models/equipment.hpp"
#include "app/models/warehouse.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/equipment.hpp"
#include "app/services/horimeter.hpp"
#include "app/services/materials.hpp"
#include "app/services/preventive_engine.hpp"
#include "app/services/stock.hpp"
#include "app/settings.hpp"
#include "app/utils/text.hpp"

namespace zorv::fueling {

namespace {

// Both the cut-off in average_prices and the period_days that average_price reports, so the two
// cannot drift apart.
constexpr int kAveragePriceDays = 60;

// Rounds to cents, halves away from zero: 5.678 becomes 567.8, then 568, then 5.68.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Missing and blank dates mean now. An unreadable one throws, which create_fueling turns into a
// rollback and a 500.
DateTime fueling_date(const std::optional<std::string>& text) {
    if (!text || text::trim(*text).empty()) return local_now();
    auto t = parse_datetime(text::trim(*text));
    if (!t) throw std::runtime_error("data inválida: " + *text);
    return *t;
}

// The fuelling row with its equipment and fuel, in the list's shape.
const char* const kShapeSelect =
    "SELECT f.id, f.equipment_id, e.name AS equipment_name, e.prefix AS equipment_prefix, f.material_id, "
    "m.description AS fuel_type, f.date, f.quantity, f.horimeter, f.unit_cost, f.total_cost, "
    "f.operator, f.notes FROM fuelings f LEFT JOIN equipments e ON e.id = f.equipment_id "
    "LEFT JOIN materials m ON m.id = f.material_id WHERE f.tenant_id = ?";

// Turns one row of kShapeSelect into the answer for list and one. The LEFT JOINs keep a fuelling
// whose equipment or material is no longer found; its names then read "N/A" instead of null.
Json shape(const db::Row& r) {
    static const auto& date_col = *models::fuelings.column("date");
    auto text_or_na = [](const db::Value& v) { return v.is_null() ? Json("N/A") : v.to_json(); };
    // A missing number stays null rather than becoming 0, so an unknown cost can be told from a
    // free one.
    auto number = [](const db::Value& v) { return v.as_double() ? Json(*v.as_double()) : Json(nullptr); };
    Json out = Json::object();
    out["id"] = r["id"].to_json();
    out["equipment_id"] = r["equipment_id"].to_json();
    out["equipment_name"] = text_or_na(r["equipment_name"]);
    out["equipment_prefix"] = text_or_na(r["equipment_prefix"]);
    out["material_id"] = r["material_id"].to_json();
    out["fuel_type"] = text_or_na(r["fuel_type"]);
    // The raw value is first read by the type of the model's date column, so that it is written as
    // a date.
    out["date"] = models::fuelings.typed(date_col, r["date"]).to_json();
    out["quantity"] = number(r["quantity"]);
    out["horimeter"] = number(r["horimeter"]);
    out["unit_cost"] = number(r["unit_cost"]);
    out["total_cost"] = number(r["total_cost"]);
    out["operator"] = r["operator"].to_json();
    out["notes"] = r["notes"].to_json();
    return out;
}

// Average unit cost of the entries of the last 60 days that carry a cost, per fuel.
struct Price {
    // Already rounded to cents.
    double average = 0;
    // How many stock entries the average rests on.
    long long entries = 0;
};
// Each entry counts once, whatever its quantity: 100 litres at 5.00 and 900 at 6.00 average 5.50,
// not 5.90. A fuel without a priced entry in the period has no key in the map, and the callers
// show it as 0. The tenant is enforced through the join on materials.
std::map<int64_t, Price> average_prices(db::Session& db, TenantId tenant, std::optional<int64_t> fuel_id) {
    std::string sql =
        "SELECT sm.material_id, AVG(sm.unit_cost) AS average, COUNT(*) AS entries FROM stock_movements sm "
        "JOIN materials m ON m.id = sm.material_id AND m.tenant_id = ? "
        "WHERE sm.type = ? AND sm.unit_cost > 0 AND sm.date >= ?";
    // The order follows the question marks in the text: tenant in the join, then type, then
    // cut-off. The optional fuel comes last, as its condition is appended last.
    db::Params params{tenant, "Entrada", local_now() - std::chrono::hours(24 * kAveragePriceDays)};
    if (fuel_id) {
        sql += " AND sm.material_id = ?";
        params.emplace_back(*fuel_id);
    }
    sql += " GROUP BY sm.material_id";
    std::map<int64_t, Price> out;
    for (const auto& r : db.query(sql, params))
        out[r["material_id"].int_or(0)] = {round2(r["average"].double_or(0.0)), r["entries"].int_or(0)};
    return out;
}

}  // namespace

// Returns the new id once the fuelling is committed. Errors before that point roll back the row,
// the stock movement and the hour-meter together, so none of the three is stored without the
// others.
int64_t create_fueling(db::Session& db, TenantId tenant, const schemas::FuelingInput& in) {
    if (in.quantity <= 0) throw http::HttpError(400, "Quantidade deve ser maior que zero");
    int64_t fueling_id = 0;
    try {
        auto found = equipment::require(db, tenant, in.equipment_id);
        auto fuel = materials::require_material(db, tenant, in.material_id, true);
        // Two fuellings of one equipment are compared one after the other.
        auto eq = horimeter::lock_for_reading(db, found);
        // Compares with the highest reading of the equipment's fuellings, not the most recent by
        // date. After 1200 a second 1200 is refused and 1200.5 passes; with no earlier fuelling
        // the maximum is null and the comparison is skipped.
        auto last = db.query("SELECT MAX(horimeter) FROM fuelings WHERE equipment_id = ?", {in.equipment_id}).scalar();
        if (!last.is_null() && in.horimeter <= last.double_or(0.0))
            throw http::HttpError(400, "Horímetro deve ser maior que o último registro (" + format_number(last.double_or(0.0)) + ")");

        std::optional<double> total;
        // A cost of 0 is treated like an absent one, leaving the total null. With 5.50 per unit
        // and 40 units the total is 220.
        if (in.unit_cost && *in.unit_cost != 0.0) total = *in.unit_cost * in.quantity;
        // One clock reading serves created_at and the stock movement, so they agree. The
        // fuelling's own date may be earlier, when the request gives one.
        const DateTime now = local_now();
        fueling_id = db.insert(models::fuelings, {{"equipment_id", in.equipment_id},
                                                  {"material_id", in.material_id},
                                                  {"date", fueling_date(in.date)},
                                                  {"quantity", in.quantity},
                                                  {"horimeter", in.horimeter},
                                                  {"unit_cost", db::Value(in.unit_cost)},
                                                  {"total_cost", db::Value(total)},
                                                  {"operator", db::Value(in.operator_name)},
                                                  {"notes", db::Value(in.notes)},
                                                  {"created_at", now},
                                                  {"tenant_id", tenant}});

        // The fuel leaves the stock even past zero: the pump has already delivered it.
        const double previous = fuel["current_stock"].double_or(0.0);
        // With 30 in stock and 50 delivered this is -20, and it is stored as such.
        const double left = previous - in.quantity;
        const std::string about = "Abastecimento - " + eq["prefix"].text_or("") + " - " + eq["name"].text_or("");
        // The movement and the material's new stock are handed over together, so new_stock and
        // current_stock get the same figure. Unknown costs are written as 0 here though the
        // fuelling keeps them null. average_prices is not affected, since it reads only "Entrada"
        // movements. "Sistema" stands in only when the request did not give an operator at all.
        stock::write_movement(db, fuel,
                              {{"type", "Saída"},
                               {"quantity", in.quantity},
                               {"unit_cost", in.unit_cost.value_or(0.0)},
                               {"total_cost", total.value_or(0.0)},
                               {"previous_stock", previous},
                               {"new_stock", left},
                               {"reference_document", "Abastecimento"},
                               {"reason", about},
                               {"notes", about},
                               {"performed_by", in.operator_given ? db::Value(in.operator_name) : db::Value("Sistema")},
                               {"date", now}},
                              {{"current_stock", left}});

        // A fuelling recorded late never moves the hour-meter backwards.
        const double reading = std::max(horimeter::current_reading(eq), in.horimeter);
        db.update(models::equipments, in.equipment_id, {{"current_horimeter", reading}});
        db.commit();
    } catch (const http::HttpError&) {
        // Caught ahead of the general handler so that the 400s and 404s raised inside the block
        // keep their status and message instead of becoming a 500.
        db.rollback();
        throw;
    } catch (const std::exception& e) {
        db.rollback();
        throw http::HttpError(500, std::string("Erro ao registrar abastecimento: ") + e.what());
    }

    // Stands outside the first block because the fuelling is already committed. The rollback here
    // clears only what the check left unfinished, the error goes to the console, and the caller
    // still gets the id.
    try {
        check_and_create_preventive_maintenance(db, in.equipment_id);
    } catch (const std::exception& e) {
        db.rollback();
        console(std::string("Erro ao verificar cronograma de manutenção: ") + e.what());
    }
    return fueling_id;
}

Json list(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, std::optional<int64_t> equipment_id) {
    std::string sql = kShapeSelect;
    db::Params params{tenant};
    if (equipment_id) {
        sql += " AND f.equipment_id = ?";
        params.emplace_back(*equipment_id);
    }
    // The id breaks ties between fuellings of the same moment; without it, rows could repeat or go
    // missing from one page to the next.
    sql += " ORDER BY f.date DESC, f.id DESC LIMIT ? OFFSET ?";
    // Limit goes before skip to match LIMIT ? OFFSET ?.
    params.emplace_back(limit);
    params.emplace_back(skip);
    Json rows = Json::array();
    for (const auto& r : db.query(sql, params)) rows.push_back(shape(r));
    return {{"fuelings", rows}};
}

Json one(db::Session& db, TenantId tenant, int64_t fueling_id) {
    // The shared text ends in its tenant condition, so further conditions can be appended with
    // AND. Another tenant's fuelling therefore gives a 404.
    auto r = db.query(std::string(kShapeSelect) + " AND f.id = ?", {tenant, fueling_id}).first();
    if (!r) throw http::HttpError(404, "Abastecimento não encontrado");
    return shape(*r);
}

Json equipment_for_fueling(db::Session& db, TenantId tenant) {
    Json rows = Json::array();
    // The IS NULL test is needed because in SQL a null status compared with <> is not true, and
    // equipment without a status would drop out of the list.
    for (const auto& e : db.query("SELECT id, name, prefix, current_horimeter FROM equipments "
                                  "WHERE tenant_id = ? AND (status IS NULL OR status <> ?) ORDER BY prefix, id",
                                  {tenant, "Inativo"}))
        rows.push_back({{"id", e["id"].to_json()},
                        {"name", e["name"].to_json()},
                        {"prefix", e["prefix"].to_json()},
                        {"current_horimeter", e["current_horimeter"].double_or(0.0)}});
    return {{"equipments", rows}};
}

Json fuels(db::Session& db, TenantId tenant) {
    // Prices for all fuels are fetched once and looked up per row, which avoids a query for each
    // fuel.
    auto prices = average_prices(db, tenant, std::nullopt);
    Json rows = Json::array();
    for (const auto& m : db.query("SELECT id, code, name, description, unit, current_stock, unit_price FROM materials "
                                  "WHERE tenant_id = ? AND is_active = ? AND category IN (?, ?) ORDER BY name, id",
                                  {tenant, true, "Combustível", "Combustíveis"})) {
        auto it = prices.find(m["id"].int_or(0));
        rows.push_back({{"id", m["id"].to_json()},
                        {"code", m["code"].to_json()},
                        {"name", m["name"].to_json()},
                        {"description", m["description"].to_json()},
                        {"unit", m["unit"].to_json()},
                        {"current_stock", m["current_stock"].to_json()},
                        {"unit_price", m["unit_price"].double_or(0.0)},
                        {"average_price", it == prices.end() ? 0.0 : it->second.average}});
    }
    return {{"fuels", rows}};
}

// A fuel that is unknown, belongs to another tenant or had no priced entry answers with an average
// of 0 and a count of 0, not a 404. The count lets a client tell that 0 from a real price.
Json average_price(db::Session& db, TenantId tenant, int64_t fuel_id) {
    auto prices = average_prices(db, tenant, fuel_id);
    auto it = prices.find(fuel_id);
    Json out = Json::object();
    out["fuel_id"] = fuel_id;
    out["average_price"] = it == prices.end() ? 0.0 : it->second.average;
    out["entries_count"] = it == prices.end() ? 0 : it->second.entries;
    out["period_days"] = kAveragePriceDays;
    return out;
}

// Starts from the model's columns and adds by hand the keys that shape fills from the joined
// tables or converts to numbers.
Json fueling_schema() {
    Json s = models::fuelings.row_schema({"id", "equipment_id", "material_id", "date", "operator", "notes"});
    for (const char* k : {"equipment_name", "equipment_prefix", "fuel_type"}) {
        s["properties"][k] = {{"type", {"string", "null"}}};
        s["required"].push_back(k);
    }
    for (const char* k : {"quantity", "horimeter", "unit_cost", "total_cost"}) {
        s["properties"][k] = {{"type", {"number", "null"}}};
        s["required"].push_back(k);
    }
    return s;
}

namespace {

// Wraps an item schema as an object with one required array, the form in which list,
// equipment_for_fueling and fuels answer.
Json keyed_list(const char* key, Json item) {
    return {{"type", "object"},
            {"properties", {{key, {{"type", "array"}, {"items", std::move(item)}}}}},
            {"required", {key}}};
}

}  // namespace

Json list_schema() { return keyed_list("fuelings", fueling_schema()); }

Json equipment_schema() {
    Json item = models::equipments.row_schema({"id", "name", "prefix"});
    // A plain number without null, since equipment_for_fueling replaces a missing reading with 0.
    item["properties"]["current_horimeter"] = {{"type", "number"}};
    item["required"].push_back("current_horimeter");
    return keyed_list("equipments", std::move(item));
}

Json fuels_schema() {
    Json item = models::materials.row_schema({"id", "code", "name", "description", "unit", "current_stock"});
    // Neither price is nullable, because fuels writes 0 when a fuel has no unit price or no recent
    // entries.
    for (const char* k : {"unit_price", "average_price"}) {
        item["properties"][k] = {{"type", "number"}};
        item["required"].push_back(k);
    }
    return keyed_list("fuels", std::move(item));
}

// All four keys are required, as average_price sets them even when it finds no entries.
Json average_price_schema() {
    return {{"type", "object"},
            {"properties",
             {{"fuel_id", {{"type", "integer"}}},
              {"average_price", {{"type", "number"}}},
              {"entries_count", {{"type", "integer"}}},
              {"period_days", {{"type", "integer"}}}}},
            {"required", {"fuel_id", "average_price", "entries_count", "period_days"}}};
}

// Here fueling_id is the number create_fueling returns.
Json created_schema() {
    return {{"type", "object"},
            {"properties", {{"message", {{"type", "string"}}}, {"fueling_id", {{"type", "integer"}}}}},
            {"required", {"message", "fueling_id"}}};
}

}  // namespace zorv::fueling
