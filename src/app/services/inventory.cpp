/*
 * Turns a counted sheet into stock corrections plus a history record, and reads that history and
 * the materials back as figures. process_inventory drives the work: apply_count matches the sent
 * lines to the tenant's materials, writes the movements, takes the day's next number and inserts
 * the inventory with its lines, all in one open transaction that process_inventory commits or
 * rolls back. When the number turns out to be taken, apply_count runs again from fresh reads. The
 * schema builders at the end repeat the keys of the answers, so an answer and its schema change
 * together.
 */
#include "app/services/inventory.hpp"

#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "app/http/errors.hpp"
#include "app/models/warehouse.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/materials.hpp"
#include "app/services/stock.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/text.hpp"

namespace zorv::inventory {

namespace {

// Scales by 100, rounds to the nearest whole number and scales back: 2 correct of 3 gives
// 66.666..., then 6667, then 66.67.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// The text shared by all numbers of one local day. The closing hyphen matters:
// generate_inventory_number uses the prefix in its LIKE pattern and reads the counter after the
// last hyphen.
std::string today_prefix() {
    std::string date = to_date_text(local_now());  // YYYY-MM-DD
    std::string digits;
    for (char ch : date)
        if (ch != '-') digits += ch;
    return "INV-" + digits + "-";
}

// Builds the inside of an IN list, "?, ?, ?" for 3. The caller must bind exactly n values after
// it, and n = 0 gives an empty text, which is why apply_count skips its query when no line names a
// material.
std::string placeholders(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out;
}

// A stock or count of a line: a number, or numeric text; anything else fails the count.
double line_number(const Json& v, const char* field) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string())
        if (auto d = text::to_double(text::trim(v.get<std::string>()))) return *d;
    // Not an HttpError, so process_inventory answers it through its general handler with a 500,
    // unlike the 400 of a repeated material or a negative count.
    throw std::runtime_error(std::string("valor inválido para ") + field + ": " + dump_json(v));
}

// Tells a clash of inventory numbers, which a new attempt can solve, from every other database
// error, which it cannot. It reads the error text in lower case and needs both a word for
// uniqueness and the column's name, so renaming the column would end the retries.
bool is_number_taken(const db::DatabaseError& e) {
    std::string msg = text::ascii_lower(e.what());
    if (msg.find("unique") == std::string::npos && msg.find("duplicate") == std::string::npos) return false;
    return msg.find("inventory_number") != std::string::npos;
}

// A line accepted for processing. `material` points into the map of apply_count, whose nodes keep
// their address, so it stays valid as long as that map lives. `sent` is the stock shown on the
// sheet, `count` what was found on the shelf.
struct Counted {
    const db::Row* material;
    double sent, count;
};

// The whole count in the unit's open transaction; nothing committed.
Json apply_count(db::Session& db, TenantId tenant, const schemas::InventoryCountInput& input) {
    // The tenant's materials named by the lines, read (and locked on PostgreSQL) at once.
    std::vector<int64_t> ids;
    // Repeated ids are kept here; they do no harm in an IN list, and the loop over the lines below
    // is what refuses them.
    for (const auto& l : input.lines)
        if (l.material_id) ids.push_back(*l.material_id);
    std::map<int64_t, db::Row> materials;
    if (!ids.empty()) {
        // The tenant filter also covers ids that belong to someone else: they come back as no row
        // and are later skipped like unknown ones.
        std::string sql = models::materials.select_all() + " WHERE tenant_id = ? AND id IN (" + placeholders(ids.size()) + ")";
        // Locking in id order makes two simultaneous counts of the same materials wait for each
        // other rather than deadlock. The locks last until the commit or rollback, so the stock
        // read here cannot change before the movement is written.
        if (db.is_postgres()) sql += " ORDER BY id FOR UPDATE";
        db::Params params{tenant};
        for (int64_t id : ids) params.emplace_back(id);
        for (auto& r : db.query(sql, params).rows) materials.emplace(r["id"].int_or(0), std::move(r));
    }

    std::vector<Counted> counted;
    // Holds only ids that were found, so a material unknown to the tenant may repeat without
    // refusing the count.
    std::set<int64_t> seen;
    for (const auto& l : input.lines) {
        if (!l.material_id) continue;
        auto it = materials.find(*l.material_id);
        if (it == materials.end()) continue;
        const std::string code = it->second["code"].text_or("");
        if (!seen.insert(*l.material_id).second)
            throw http::HttpError(400, "Material " + code + " informado mais de uma vez no inventário");
        // Both numbers are read and checked for all lines before the first write below, so an
        // unusable line stops the count early.
        double sent = line_number(l.current_stock, "current_stock");
        double count = line_number(l.physical_count, "physical_count");
        if (count < 0) throw http::HttpError(400, "Contagem física negativa para o material " + code);
        counted.push_back({&it->second, sent, count});
    }

    // One instant serves the movements, the history record and the answer, so they agree to the
    // last digit.
    const DateTime now = local_now();
    Json adjustments = Json::array();
    int correct = 0;
    for (const auto& c : counted) {
        const db::Row& m = *c.material;
        // Measured against the sheet, not against the present stock. This difference decides
        // accuracy and the reported adjustment; the movement further down is worked out
        // separately.
        double difference = c.count - c.sent;
        if (difference == 0) {
            // A line that confirms the sheet writes no movement, even when the stock has moved
            // since: sheet 10, count 10 and stock now 8 leaves the stock at 8.
            ++correct;
            continue;
        }
        adjustments.push_back({{"material_code", m["code"].to_json()},
                               {"material_description", m["description"].to_json()},
                               {"previous_stock", c.sent},
                               {"physical_count", c.count},
                               {"adjustment", difference}});
        // The movement takes the stock as it stands now to the count, so the movements of
        // a material always add up to its stock, even when it moved since the sheet was read.
        double before = m["current_stock"].double_or(0.0);
        // With sheet 10, count 8 and stock now 9, the adjustment reported is -2 but the movement
        // is an exit of 1, from 9 to 8. Had the stock already reached 8, the adjustment would
        // still be listed and no movement written.
        double moved = c.count - before;
        if (moved == 0) continue;
        // The first list is the movement, the second the material's changed columns. The quantity
        // has no sign; the direction is carried by the type, while the notes keep the signed
        // value.
        stock::write_movement(db, m,
                              {{"type", moved > 0 ? "Entrada" : "Saída"},
                               {"quantity", std::fabs(moved)},
                               {"previous_stock", before},
                               {"new_stock", c.count},
                               {"date", now},
                               {"reason", "Ajuste de Inventário"},
                               {"notes", "Ajuste por inventário físico. Diferença: " + format_number(moved)}},
                              {{"current_stock", c.count}, {"updated_at", now}});
    }

    const int n = static_cast<int>(counted.size());
    const int with_difference = n - correct;
    // The share of counted lines that matched the sheet: 3 of 4 gives 75. When no line matched a
    // material, n is 0 and the guard avoids a division by zero; the inventory is still recorded,
    // with accuracy 0.
    const double accuracy = n > 0 ? round2(static_cast<double>(correct) / n * 100.0) : 0.0;

    // Numbers are unique across tenants: counts of every tenant take today's next number
    // one after the other (SQLite writers already run one at a time).
    if (db.is_postgres()) db.query("SELECT pg_advisory_xact_lock(4804182)");
    // Must follow the lock above: a number read before it could be taken by a count that was still
    // waiting to commit. PostgreSQL holds this kind of lock until the transaction ends, so there
    // is nothing to release by hand.
    std::string number = generate_inventory_number(db);
    // total_items is the number of lines sent, including skipped ones, while items_counted covers
    // only those matched to a material. With 5 lines and one unknown id they are 5 and 4. The
    // returned id links the item rows below.
    int64_t inventory_id = db.insert(models::inventory_history,
                                     {{"inventory_number", number},
                                      {"process_date", now},
                                      {"processed_by", "Sistema"},
                                      {"total_items", static_cast<int64_t>(input.lines.size())},
                                      {"items_counted", n},
                                      {"items_correct", correct},
                                      {"items_with_difference", with_difference},
                                      {"accuracy_percentage", accuracy},
                                      {"total_adjustments", static_cast<int64_t>(adjustments.size())},
                                      {"notes", "Inventário processado com " + std::to_string(n) + " itens contados"},
                                      {"tenant_id", tenant}});
    // Item rows keep the sheet's figures, so `adjustment_made` says that the count differed from
    // the sheet, not that a movement was written.
    std::vector<std::vector<std::pair<std::string, db::Value>>> lines;
    for (const auto& c : counted)
        lines.push_back({{"inventory_id", inventory_id},
                         {"material_id", (*c.material)["id"]},
                         {"system_stock", c.sent},
                         {"physical_count", c.count},
                         {"difference", c.count - c.sent},
                         {"adjustment_made", c.count != c.sent},
                         {"tenant_id", tenant}});
    db.insert_rows(models::inventory_history_items, lines);

    // Built before the commit: it reaches the client only if process_inventory then commits.
    Json out = Json::object();
    out["success"] = true;
    out["inventory_number"] = number;
    out["accuracy_percentage"] = accuracy;
    out["processed_items"] = n;
    out["correct_items"] = correct;
    out["difference_items"] = with_difference;
    out["adjustments"] = adjustments;
    out["process_date"] = to_iso(now);
    return out;
}

// Indexed by month minus one, since the calendar month runs from 1 to 12.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Civil year and month of a date-time.
std::pair<int, unsigned> year_month(DateTime t) {
    // Drops the time of day and splits the date as it stands, without a time-zone shift, so local
    // times passed in give the local month.
    auto ymd = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t));
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month())};
}

}  // namespace

std::string generate_inventory_number(db::Session& db) {
    // Numbers are unique across tenants: the day's numbers of every tenant count.
    const std::string prefix = today_prefix();
    // Stays 0 when the day has no number yet, which makes the first counter "001".
    long long last = 0;
    for (const auto& r : db.query_across_tenants("SELECT inventory_number FROM inventory_history WHERE inventory_number LIKE ?",
                                                 {prefix + "%"})) {
        std::string number = r["inventory_number"].text_or("");
        // Compared as numbers because as text "1000" would sort before "999". A suffix that cannot
        // be read as a number is passed over.
        if (auto n = text::to_int(number.substr(number.rfind('-') + 1)); n && *n > last) last = *n;
    }
    std::string counter = std::to_string(last + 1);
    // Pads but never cuts: 7 leads to "008", and 999 leads to "1000".
    if (counter.size() < 3) counter.insert(0, 3 - counter.size(), '0');
    return prefix + counter;
}

// The test `current_stock > 0` also drops materials whose stock is null, so those with no stock do
// not appear on the sheet.
Json counting_sheet(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& m : db.query("SELECT id, code, name, description, unit, location, current_stock, category FROM materials "
                                  "WHERE tenant_id = ? AND is_active = ? AND current_stock > 0 ORDER BY id",
                                  {tenant, true})) {
        Json line = Json::object();
        line["id"] = m["id"].to_json();
        line["code"] = m["code"].to_json();
        line["name"] = m["name"].to_json();
        line["description"] = m["description"].to_json();
        line["unit"] = m["unit"].to_json();
        line["location"] = m["location"].to_json();
        line["current_stock"] = m["current_stock"].double_or(0.0);
        line["category"] = m["category"].to_json();
        // Left null for the person counting to fill in; the schema below accepts nothing else
        // here.
        line["physical_count"] = nullptr;
        out.push_back(std::move(line));
    }
    return out;
}

Json process_inventory(db::Session& db, TenantId tenant, const schemas::InventoryCountInput& input) {
    // Checked before any database work. Lines that are present but match no material pass this
    // test and give an inventory with zero counted items.
    if (input.lines.empty()) throw http::HttpError(400, "Nenhum item de inventário fornecido");
    constexpr int kAttempts = 20;
    // The loop ends only by a return or a throw: at most 20 attempts run, and a clash on the last
    // one is answered with a 500.
    for (int attempt = 1;; ++attempt) {
        try {
            Json out = apply_count(db, tenant, input);
            // Inside the try, so that an error raised by the commit itself also leads to a
            // rollback and, for a taken number, to another attempt.
            db.commit();
            return out;
        } catch (const http::HttpError&) {
            // Caught ahead of the general handler so that a refusal keeps its own status and
            // message.
            db.rollback();
            throw;
        } catch (const db::DatabaseError& e) {
            // The rollback comes before the retry because it removes the movements and stock
            // changes of the failed attempt; without it they would be applied twice.
            db.rollback();
            if (is_number_taken(e) && attempt < kAttempts) continue;
            throw http::HttpError(500, std::string("Erro ao processar inventário: ") + e.what());
        } catch (const std::exception& e) {
            db.rollback();
            throw http::HttpError(500, std::string("Erro ao processar inventário: ") + e.what());
        }
    }
}

Json accuracy_history(db::Session& db, TenantId tenant) {
    // Running totals of one calendar month. `records` is the number of inventories and the divisor
    // of the mean accuracy.
    struct Group {
        double accuracy_sum = 0;
        long long counted = 0, with_difference = 0, records = 0;
    };
    const DateTime now = local_now();
    const auto& date_col = *models::inventory_history.column("process_date");
    std::map<std::pair<int, unsigned>, Group> groups;
    // 180 days back, enough to reach the earliest instant used by the loop below, which is 150
    // days ago.
    for (const auto& r : db.query("SELECT process_date, accuracy_percentage, items_counted, items_with_difference FROM inventory_history "
                                  "WHERE tenant_id = ? AND process_date >= ?",
                                  {tenant, now - std::chrono::hours(24 * 180)})) {
        // The raw value goes through the column's declared type to become a date-time; a row where
        // that gives nothing is left out.
        auto when = models::inventory_history.typed(date_col, r["process_date"]).as_datetime();
        if (!when) continue;
        auto& g = groups[year_month(*when)];
        g.accuracy_sum += r["accuracy_percentage"].double_or(0.0);
        g.counted += r["items_counted"].int_or(0);
        g.with_difference += r["items_with_difference"].int_or(0);
        ++g.records;
    }
    Json out = Json::array();
    // Counts down from 5 so that the oldest entry comes first and the current month last. Each
    // step goes back 30 days and takes the month it lands in.
    for (int i = 5; i >= 0; --i) {
        auto [year, month] = year_month(now - std::chrono::hours(24 * 30 * i));
        auto it = groups.find({year, month});
        Json entry = Json::object();
        entry["month"] = std::string(kMonths[month - 1]) + " " + std::to_string(year);
        entry["month_number"] = month;
        entry["year"] = year;
        // A month without inventories still gets an entry, with zeros, so the series keeps its six
        // points.
        if (it == groups.end()) {
            entry["accuracy_percentage"] = 0.0;
            entry["items_counted"] = 0;
            entry["items_with_difference"] = 0;
            entry["inventory_count"] = 0;
        } else {
            const Group& g = it->second;
            // The mean gives each inventory the same weight whatever its size: one of 2 items at
            // 100 and one of 200 items at 50 give 75. A group exists only once a row was added, so
            // `records` is at least 1.
            entry["accuracy_percentage"] = round2(g.accuracy_sum / static_cast<double>(g.records));
            entry["items_counted"] = g.counted;
            entry["items_with_difference"] = g.with_difference;
            entry["inventory_count"] = g.records;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// One pass over the active materials gives the counts and the value; the movements are counted by
// a separate query.
Json stock_metrics(db::Session& db, TenantId tenant) {
    long long total = 0, low = 0, zero = 0;
    double value = 0;
    for (const auto& m : db.query("SELECT current_stock, minimum_stock, unit_price, average_cost FROM materials "
                                  "WHERE tenant_id = ? AND is_active = ?",
                                  {tenant, true})) {
        ++total;
        double stock = m["current_stock"].double_or(0.0);
        // Low means above zero and strictly under the minimum: with a minimum of 5, a stock of 4
        // is low, 5 is not, and 0 goes to the zero count instead. A null stock enters neither
        // count.
        if (!m["current_stock"].is_null() && !m["minimum_stock"].is_null() && stock < m["minimum_stock"].double_or(0.0) && stock > 0)
            ++low;
        if (!m["current_stock"].is_null() && stock == 0) ++zero;
        // A null stock adds nothing, and a negative one lowers the total. The unit cost follows
        // the same rule as the stock value report, so the two agree on each material.
        value += stock * materials::effective_unit_cost(m);
    }
    // The month starts at midnight of its first day.
    auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(local_now()));
    // Taken from the local clock, the same one that dates the movements written by a count.
    DateTime month_start = std::chrono::sys_days(today.year() / today.month() / 1);
    // Filters by tenant and date alone, so movements of inactive materials are included, although
    // the other figures leave those materials out.
    auto movements = db.query("SELECT COUNT(*) FROM stock_movements WHERE tenant_id = ? AND date >= ?", {tenant, month_start})
                         .scalar()
                         .int_or(0);
    Json out = Json::object();
    out["total_materials"] = total;
    out["low_stock"] = low;
    out["zero_stock"] = zero;
    out["total_value"] = value;
    out["monthly_movements"] = movements;
    return out;
}

namespace {
namespace js = json_schema;
}  // namespace

Json counting_sheet_schema() {
    // Only the keys sent as stored come from the model. The two stock keys are added by hand,
    // because the sheet turns a null stock into 0 and sends the count as null.
    Json line = models::materials.row_schema({"id", "code", "name", "description", "unit", "location", "category"});
    return js::array_of(js::with_keys(std::move(line), {{"current_stock", js::number()}, {"physical_count", js::type("null")}}));
}

// Mirrors the object built at the end of apply_count; the adjustments are described only as
// objects, without their keys.
Json processed_schema() {
    return js::object({{"success", js::boolean()},
                       {"inventory_number", js::text()},
                       {"accuracy_percentage", js::number()},
                       {"processed_items", js::integer()},
                       {"correct_items", js::integer()},
                       {"difference_items", js::integer()},
                       {"adjustments", js::array_of(js::type("object"))},
                       {"process_date", js::text()}});
}

// Both branches of accuracy_history fill the same seven keys, so none is nullable here.
Json accuracy_history_schema() {
    return js::array_of(js::object({{"month", js::text()},
                                    {"month_number", js::integer()},
                                    {"year", js::integer()},
                                    {"accuracy_percentage", js::number()},
                                    {"items_counted", js::integer()},
                                    {"items_with_difference", js::integer()},
                                    {"inventory_count", js::integer()}}));
}

// total_value is the one figure that may have decimals; the rest are counts.
Json stock_metrics_schema() {
    return js::object({{"total_materials", js::integer()},
                       {"low_stock", js::integer()},
                       {"zero_stock", js::integer()},
                       {"total_value", js::number()},
                       {"monthly_movements", js::integer()}});
}

}  // namespace zorv::inventory
