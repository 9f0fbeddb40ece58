// The cost breakdown of one equipment: its closed work orders' cost split into materials,
// labour and other items, and what is still waiting to be closed.
#include <date/date.h>

#include <algorithm>
#include <regex>
#include <set>
#include <unordered_map>

#include "app/services/indicators/maintenance.hpp"
#include "app/utils/rounding.hpp"

namespace zorv::indicators {

using db::Row;
using db::Value;

namespace {

// Splits what an equipment's closed work orders cost into materials, labour and a remainder, and
// lists open orders and stock exits beside it without adding them to the total. The requested
// month or dates become one BreakdownPeriod, whose bounds filter every section and whose label is
// echoed in the answer. Each section applies those bounds to a date of its own: completion for
// closed orders, creation for open ones, the movement's date for stock exits. The remainder is
// computed last, because it needs the order total and both unrounded section sums.
struct BreakdownPeriod {
    Period bounds;
    std::string label;
};

// A calendar month runs to the first instant of the next month, so nothing of its last
// second is lost; given bounds stay as sent; a bad month or date leaves the period open.
BreakdownPeriod breakdown_period(const BreakdownQuery& q) {
    // A year and month together win over start_date and end_date. Zero counts as missing, so a
    // year without a month falls through to the dates.
    BreakdownPeriod p;
    int64_t year = q.year.value_or(0), month = q.month.value_or(0);
    if (year != 0 && month != 0) {
        // An out-of-range month opens the period at once; dates sent along with it are not tried.
        if (month < 1 || month > 12) return {Period{}, "todos"};
        date::year_month first{date::year(int(year)), date::month(unsigned(month))};
        DateTime from = date::sys_days(first / 1);
        // Year-month arithmetic carries over the year: for 2024 and 12, from is 2024-12-01, to is
        // 2025-01-01 and the label is "2024-12".
        DateTime to = date::sys_days((first + date::months(1)) / 1);
        char label[16];
        std::snprintf(label, sizeof label, "%04d-%02d", int(year), int(month));
        p.bounds.start = Bound{"", from};
        p.bounds.end = Bound{"", to};
        // The end bound already belongs to the next month. Counted as included, an order completed
        // exactly at 2025-01-01 00:00 would appear in both December and January.
        p.bounds.end_exclusive = true;
        p.label = label;
        return p;
    }
    // An empty string counts as not sent, the same as an absent value.
    auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
    if (!given(q.start_date) && !given(q.end_date)) return {Period{}, "todos"};
    bool ok_start = true, ok_end = true;
    if (given(q.start_date)) parse_bound(*q.start_date, &ok_start);
    if (given(q.end_date)) parse_bound(*q.end_date, &ok_end);
    if (!ok_start || !ok_end) return {Period{}, "todos"};
    p.bounds = read_period_lenient(q.start_date, q.end_date);
    p.label = p.bounds.label();
    return p;
}

Json iso(const Value& v) { return db::iso_or_null(v); }

// The rows of a result by their first column (the id), ascending.
std::vector<const Row*> in_id_order(const db::Result& rows) {
    // The pointers refer into `rows`, so the result must outlive the returned vector and stay
    // unchanged while it is used.
    std::vector<const Row*> out;
    for (const auto& r : rows) out.push_back(&r);
    std::sort(out.begin(), out.end(), [](const Row* a, const Row* b) { return a->at(0).int_or(0) < b->at(0).int_or(0); });
    return out;
}

// The work order number a stock exit's reference names ("Requisição OS-100123"), if any.
std::optional<std::string> referenced_number(const std::string& reference) {
    // At most one hyphen or whitespace may stand between OS and the digits, and case matters:
    // "OS-100123", "OS 100123" and "OS100123" match, "OS--100123" does not. Static, so the pattern
    // is compiled once.
    static const std::regex pattern(R"(OS[-\s]?([0-9]+))");
    std::smatch m;
    if (!std::regex_search(reference, m, pattern)) return std::nullopt;
    // Only the digits of the first match are returned, as text: "OS-007" gives "007", which is
    // later compared with work_orders.number as it stands.
    return m[1].str();
}

}  // namespace

Json maintenance_costs_breakdown(db::Session& db, TenantId tenant, const BreakdownQuery& q) {
    // Should several equipments of the tenant share the prefix, the lowest id is taken.
    auto found = db.query("SELECT id, name FROM equipments WHERE tenant_id = ? AND prefix = ? ORDER BY id", {tenant, q.equipment});
    // An unknown prefix gives zeros and empty lists instead of an error. This shape has no
    // equipment_name, fuel_quantity or pending, so a reader of the answer must not count on them.
    if (found.empty())
        return {{"equipment", q.equipment},
                {"period", "N/A"},
                {"summary", {{"total_cost", 0.0}, {"materials_total", 0.0}, {"labor_total", 0.0}, {"other_total", 0.0}}},
                {"materials", Json::array()},
                {"labor", Json::array()},
                {"other_items", Json::array()}};
    const int64_t equipment_id = found.front().at(0).int_or(0);
    const std::string equipment_name = found.front().at(1).text_or();
    const auto period = breakdown_period(q);
    const Period& b = period.bounds;

    // Shared by the three closed-order queries. Each must alias work_orders as w and start its
    // parameters with tenant, then equipment, before where_in_period adds the period's own.
    const std::string closed = " w.tenant_id = ? AND w.equipment_id = ? AND w.status = 'Fechada'";
    double total = 0;
    {
        std::string sql = "SELECT SUM(w.cost) FROM work_orders w WHERE" + closed;
        db::Params params{tenant, equipment_id};
        where_in_period(sql, params, "w.completed_at", b);
        // SUM over no rows is NULL, which double_or turns into 0.
        total = db.query(sql, params).front().at(0).double_or(0.0);
    }

    Json materials = Json::array();
    double materials_total = 0;
    {
        // The left join keeps a line whose material no longer matches a row; its code, name and
        // unit are then null, but its cost still counts.
        std::string sql =
            "SELECT m.work_order_id, w.number, w.completed_at, mat.code, mat.name, mat.unit, m.quantity_used,"
            " m.unit_cost, m.total_cost FROM work_order_materials m JOIN work_orders w ON w.id = m.work_order_id"
            " LEFT JOIN materials mat ON mat.id = m.material_id WHERE" + closed;
        db::Params params{tenant, equipment_id};
        where_in_period(sql, params, "w.completed_at", b);
        sql += " ORDER BY m.id";
        db.each(sql, params, [&](const Row& r) {
            double stored = r.at(8).double_or(0.0);
            // A missing or zero stored total is rebuilt from unit cost times quantity: 12.50 × 4
            // gives 50.
            double cost = stored != 0 ? stored : r.at(7).double_or(0.0) * r.at(6).double_or(0.0);
            // Adds the unrounded cost; rounding happens only on output, so the line errors don't
            // build up in the total.
            materials_total += cost;
            materials.push_back({{"work_order_id", r.at(0).int_or(0)},
                                 {"work_order_number", r.at(1).to_json()},
                                 {"date", iso(r.at(2))},
                                 {"material_code", r.at(3).to_json()},
                                 {"material_name", r.at(4).to_json()},
                                 {"unit", r.at(5).to_json()},
                                 {"quantity", r.at(6).to_json()},
                                 {"unit_cost", r.at(7).to_json()},
                                 {"total_cost", round2(cost)}});
        });
    }

    Json labor = Json::array();
    double labor_total = 0;
    {
        // The technicians' register is shared by every tenant; the last of a name wins.
        std::unordered_map<std::string, double> rates;
        // The id order makes the last of a name the one with the highest id; each later row
        // overwrites the earlier rate.
        db.each("SELECT name, hourly_rate FROM technicians ORDER BY id", {},
                [&](const Row& r) { rates[r.at(0).text_or()] = r.at(1).double_or(0.0); });
        std::string sql =
            "SELECT t.work_order_id, t.technician, t.hours_worked, t.date FROM time_logs t"
            " JOIN work_orders w ON w.id = t.work_order_id WHERE" + closed;
        db::Params params{tenant, equipment_id};
        where_in_period(sql, params, "w.completed_at", b);
        // A log must fall in the period itself, besides its order being completed there. For an
        // order completed on 5 December, hours logged on 28 November are left out of December's
        // labour, while the order's whole cost stays in the total.
        where_in_period(sql, params, "t.date", b);
        sql += " ORDER BY t.id";
        db.each(sql, params, [&](const Row& r) {
            std::string name = r.at(1).text_or();
            auto it = rates.find(name);
            // A technician missing from the register gets rate 0: the hours are still listed but
            // add no labour cost.
            double rate = it == rates.end() ? 0.0 : it->second;
            double hours = r.at(2).double_or(0.0);
            labor_total += hours * rate;
            labor.push_back({{"work_order_id", r.at(0).int_or(0)},
                             {"technician", name},
                             {"hours", round2(hours)},
                             {"hourly_rate", round2(rate)},
                             {"total_cost", round2(hours * rate)},
                             {"date", iso(r.at(3))}});
        });
    }

    // What the orders cost beyond their listed parts: 1000 − 600 − 250 leaves 150. Rounding comes
    // before the test below, so a tiny floating-point residue does not create an entry.
    double other = round2(total - materials_total - labor_total);
    Json other_items = Json::array();
    // A negative remainder gets no entry here, yet still shows in the summary's other_total: 1000
    // − 900 − 250 reports −150.
    if (other > 0) other_items.push_back({{"description", "Outros itens/serviços não categorizados"}, {"total_cost", other}});

    // A quantity, not money: it is reported in the summary and takes no part in the costs.
    double fuel = 0;
    {
        std::string sql = "SELECT SUM(quantity) FROM fuelings WHERE tenant_id = ? AND equipment_id = ?";
        db::Params params{tenant, equipment_id};
        where_in_period(sql, params, "date", b);
        fuel = db.query(sql, params).front().at(0).double_or(0.0);
    }

    Json pending_orders = Json::array();
    {
        // The IS NULL test is needed because NULL <> 'Fechada' is not true in SQL, and orders
        // without a status would drop out.
        std::string sql =
            "SELECT id, number, title, status, created_at, due_date, cost FROM work_orders"
            " WHERE tenant_id = ? AND equipment_id = ? AND (status IS NULL OR status <> 'Fechada')";
        db::Params params{tenant, equipment_id};
        // Filtered by creation, since an order that is still open cannot be placed by its
        // completion.
        where_in_period(sql, params, "created_at", b);
        // Put in id order here: asked of SQLite, the order would make it read every order of
        // the tenant through the (tenant, id) index instead of the equipment's few.
        auto rows = db.query(sql, params);
        std::vector<const Row*> by_id = in_id_order(rows);
        for (const Row* row : by_id) {
            const Row& r = *row;
            pending_orders.push_back({{"work_order_id", r.at(0).int_or(0)},
                                      {"work_order_number", r.at(1).to_json()},
                                      {"title", r.at(2).to_json()},
                                      {"status", r.at(3).to_json()},
                                      {"created_at", iso(r.at(4))},
                                      {"due_date", iso(r.at(5))},
                                      {"cost", r.at(6).double_or(0.0)}});
        }
    }

    Json pending_moves = Json::array();
    {
        std::string sql =
            "SELECT s.id, s.date, mat.code, mat.name, mat.unit, s.quantity, s.unit_cost, s.total_cost,"
            " s.reference_document, s.reason, s.cost_center FROM stock_movements s"
            " LEFT JOIN materials mat ON mat.id = s.material_id"
            " WHERE s.tenant_id = ? AND s.type = 'Saída' AND s.equipment_id = ?";
        db::Params params{tenant, equipment_id};
        where_in_period(sql, params, "s.date", b);
        auto rows = db.query(sql, params);  // put in id order here, as the work orders above
        std::vector<const Row*> moves_by_id = in_id_order(rows);
        // The closed work orders the references name, in one look-up.
        std::set<std::string> numbers;
        for (const Row* r : moves_by_id)
            if (auto n = referenced_number(r->at(8).text_or())) numbers.insert(*n);
        std::set<std::string> closed_numbers;
        // With no number named, the query is skipped; it would otherwise be built with an empty IN
        // list.
        if (!numbers.empty()) {
            std::string in;
            db::Params p;
            // One placeholder is added per number, in step with its parameter: two numbers give
            // "?, ?".
            for (const auto& n : numbers) {
                in += in.empty() ? "?" : ", ?";
                p.emplace_back(n);
            }
            // Must follow the numbers, because its placeholder comes after the IN list.
            p.emplace_back(tenant);
            // Found through the numbers' unique index: the unary plus keeps SQLite from
            // reading every closed order of the tenant through a (tenant, status) index.
            db.each("SELECT number FROM work_orders WHERE number IN (" + in + ") AND +tenant_id = ? AND status = 'Fechada'", p,
                    [&](const Row& r) { closed_numbers.insert(r.at(0).text_or()); });
        }
        for (const Row* row : moves_by_id) {
            const Row& r = *row;
            auto n = referenced_number(r.at(8).text_or());
            // An exit stops being pending once its reference names a closed order of the tenant,
            // whatever that order's equipment or completion date. Exits with no number, or with
            // one that is open or unknown, stay listed.
            if (n && closed_numbers.count(*n)) continue;
            double unit_cost = r.at(6).double_or(0.0);
            double stored = r.at(7).double_or(0.0);
            // The total uses the same fallback as the materials, but is sent unrounded. A null
            // unit cost becomes 0 here, whereas a material line passes the null on.
            pending_moves.push_back({{"movement_id", r.at(0).int_or(0)},
                                     {"date", iso(r.at(1))},
                                     {"material_code", r.at(2).to_json()},
                                     {"material_name", r.at(3).to_json()},
                                     {"unit", r.at(4).to_json()},
                                     {"quantity", r.at(5).to_json()},
                                     {"unit_cost", unit_cost},
                                     {"total_cost", stored != 0 ? stored : unit_cost * r.at(5).double_or(0.0)},
                                     {"reference_document", r.at(8).text_or()},
                                     {"reason", r.at(9).text_or()},
                                     {"cost_center", r.at(10).text_or()}});
        }
    }

    // The lists are moved, so they must not be used after this point. `other` was already rounded
    // when it was computed.
    return {{"equipment", q.equipment},
            {"equipment_name", equipment_name},
            {"period", period.label},
            {"summary",
             {{"total_cost", round2(total)},
              {"materials_total", round2(materials_total)},
              {"labor_total", round2(labor_total)},
              {"other_total", other},
              {"fuel_quantity", round2(fuel)}}},
            {"materials", std::move(materials)},
            {"labor", std::move(labor)},
            {"other_items", std::move(other_items)},
            {"pending", {{"label", "Aguardando finalização"}, {"work_orders", std::move(pending_orders)},
                         {"stock_movements", std::move(pending_moves)}}}};
}

}  // namespace zorv::indicators
