/*
 * Computes a tenant's stock indicators: value classes, turnover, coverage, inventory accuracy and
 * storage cost. Except for inventory accuracy, each loads the tenant's materials once and works in
 * memory, matching movement sums to them by material id. Those sums are bound to the fixed limits
 * of a DefaultedPeriod, both inclusive. Intermediate lists and maps hold pointers into the loaded
 * vector of materials, so that vector must stay alive and unchanged until the answer is built.
 */
#include "app/services/indicators/warehouse.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "app/utils/rounding.hpp"

namespace zorv::indicators {

using db::Row;

namespace {

// A materials row with absent values already replaced, so the indicators need no null checks.
struct Material {
    int64_t id = 0;
    std::string code, name, unit, category;
    double stock = 0, average_cost = 0;
    bool active = true;
};

// The tenant's materials in storage order.
std::vector<Material> materials_of(db::Session& db, TenantId tenant) {
    std::vector<Material> out;
    db.each(
        "SELECT id, code, name, unit, category, current_stock, average_cost, is_active FROM materials"
        " WHERE tenant_id = ? ORDER BY id",
        {tenant}, [&](const Row& r) {
            Material m;
            m.id = r.at(0).int_or(0);
            m.code = r.at(1).text_or();
            m.name = r.at(2).text_or();
            m.unit = r.at(3).text_or();
            m.category = r.at(4).text_or();
            // Gives materials without a category one shared group instead of an empty label.
            if (m.category.empty()) m.category = "Sem categoria";
            m.stock = r.at(5).double_or(0.0);
            m.average_cost = r.at(6).double_or(0.0);
            // A material with no active flag set counts as active.
            m.active = r.at(7).bool_or(true);
            out.push_back(std::move(m));
        });
    return out;
}

// Quantity taken out per material in the period (exits are stored with either sign).
std::unordered_map<int64_t, double> consumption(db::Session& db, TenantId tenant, const DefaultedPeriod& p) {
    // ABS applies before the sum, so exits of -5 and 3 make 8, not -2. A material without exits
    // has no entry at all, which callers test with find.
    std::unordered_map<int64_t, double> out;
    db.each(
        "SELECT material_id, SUM(ABS(COALESCE(quantity, 0))) FROM stock_movements"
        " WHERE tenant_id = ? AND type = 'Saída' AND date >= ? AND date <= ? GROUP BY material_id",
        {tenant, p.start, p.end}, [&](const Row& r) { out[r.at(0).int_or(0)] = r.at(1).double_or(0.0); });
    return out;
}

// Rows {"category", "label": "{code} - {name}", key} with the category means and overall.
Json grouped_by_category(const std::vector<std::pair<const Material*, double>>& rows, const char* key, const std::string& label) {
    // Each material weighs the same, whatever its quantity. Values 2 and 4 in one category and 9
    // in another give means 3 and 9, and overall 15 / 3 = 5, not the mean of the two means. The
    // key names the value field in both lists.
    Groups groups;
    Json list = Json::array();
    double sum = 0;
    for (const auto& [m, value] : rows) {
        list.push_back({{"category", m->category}, {"label", m->code + " - " + m->name}, {key, value}});
        auto& g = groups.at(m->category);
        g.sum += value;
        ++g.count;
        sum += value;
    }
    Json grouped = Json::array();
    for (const auto& g : groups.all()) grouped.push_back({{"label", g.label}, {key, round2(g.sum / double(g.count))}});
    return {{"period", label},
            {"grouped", std::move(grouped)},
            {"materials", std::move(list)},
            {"overall", rows.empty() ? 0.0 : round2(sum / double(rows.size()))}};
}

}  // namespace

// Each limit falls back on its own: with neither given and 30 days, the period runs from 720 hours
// before now up to now.
DefaultedPeriod defaulted_period(const Period& given, int days, DateTime now) {
    DefaultedPeriod p;
    p.end = given.end ? given.end->at : now;
    p.start = given.start ? given.start->at : now - std::chrono::hours(24 * days);
    // A given limit is shown with the text it came with; only a defaulted one is formatted here.
    p.label = (given.start ? given.start->text : to_iso(p.start)) + " até " + (given.end ? given.end->text : to_iso(p.end));
    return p;
}

// Ranks active materials by stock value and classes them by accumulated share. Values 700, 200, 70
// and 30 accumulate to 70, 90, 97 and 100 percent, which gives A, B, C and C.
Json abc_analysis(db::Session& db, TenantId tenant) {
    auto all = materials_of(db, tenant);
    std::vector<std::pair<const Material*, double>> items;
    double total = 0;
    for (const auto& m : all) {
        // Inactive materials stay out of the total too, otherwise the shares would not add up to
        // 100.
        if (!m.active) continue;
        items.emplace_back(&m, m.stock * m.average_cost);
        total += m.stock * m.average_cost;
    }
    if (items.empty()) return {{"total_value", 0}, {"materials", Json::array()}};
    // The running share depends on this descending order; the stable sort keeps equal values in id
    // order, so their classes don't change between calls.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json list = Json::array();
    double running = 0;
    for (const auto& [m, value] : items) {
        // A total of zero would divide by zero; every share is then 0.
        double share = total > 0 ? value / total * 100.0 : 0.0;
        // Adds the unrounded shares, so rounding for display doesn't build up and shift a class
        // limit.
        running += share;
        // The material that crosses a limit already takes the next class: a first one holding 85
        // percent is B.
        const char* cls = running <= 80 ? "A" : running <= 95 ? "B" : "C";
        if (!(total > 0)) cls = "A";
        list.push_back({{"id", m->id},
                        {"code", m->code},
                        {"name", m->name},
                        {"stock_value", value},
                        {"current_stock", m->stock},
                        {"average_cost", m->average_cost},
                        {"percentage", round2(share)},
                        {"accumulated_percentage", round2(running)},
                        {"classification", cls}});
    }
    return {{"total_value", total}, {"materials", std::move(list)}};
}

// Quantity taken out in the period divided by the stock of today, not by a mean stock: 30 out with
// 12 left is 2.5.
Json stock_turnover(db::Session& db, TenantId tenant, const DefaultedPeriod& period) {
    auto used = consumption(db, tenant, period);
    auto all = materials_of(db, tenant);
    struct Item {
        // Kept unrounded for sorting, as the JSON holds only the rounded figure.
        double turnover;
        Json json;
    };
    std::vector<Item> items;
    for (const auto& m : all) {
        auto it = used.find(m.id);
        if (it == used.end() || !(m.stock > 0)) continue;
        double t = it->second / m.stock;
        items.push_back({t,
                         {{"material_code", m.code},
                          {"material_name", m.name},
                          {"consumption", it->second},
                          {"current_stock", m.stock},
                          {"turnover", round2(t)},
                          {"unit", m.unit}}});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.turnover > b.turnover; });
    Json list = Json::array();
    for (auto& i : items) list.push_back(std::move(i.json));
    return {{"period", period.label}, {"materials", std::move(list)}};
}

// Takes the same materials as the plain list, inactive ones included, but averages them per
// category.
Json stock_turnover_grouped(db::Session& db, TenantId tenant, const DefaultedPeriod& period) {
    auto used = consumption(db, tenant, period);
    auto all = materials_of(db, tenant);
    std::vector<std::pair<const Material*, double>> rows;
    for (const auto& m : all) {
        auto it = used.find(m.id);
        // Materials out of stock have no turnover (nothing to divide by), as in the plain list.
        if (it == used.end() || !(m.stock > 0)) continue;
        // Rounded before averaging, so the means agree with the figures listed per material.
        rows.emplace_back(&m, round2(it->second / m.stock));
    }
    return grouped_by_category(rows, "turnover", period.label);
}

// Days the present stock lasts at the period's mean daily use: 60 out in 30 days is 2 a day, so a
// stock of 50 covers 25 days.
Json stock_coverage(db::Session& db, TenantId tenant, const DefaultedPeriod& period) {
    // At least one day, so a period within a single day doesn't divide by zero.
    long long days = std::max(1LL, days_between(period.start, period.end));
    auto used = consumption(db, tenant, period);
    auto all = materials_of(db, tenant);
    std::vector<std::pair<const Material*, double>> rows;
    for (const auto& m : all) {
        auto it = used.find(m.id);
        if (it == used.end()) continue;
        double daily = it->second / double(days);
        // Exits whose quantities are all zero or null still leave an entry with sum 0, which would
        // divide by zero below.
        if (!(daily > 0)) continue;
        // The cap keeps a hardly used material from dominating the category mean. A material with
        // no stock stays in with 0 days, unlike in turnover.
        rows.emplace_back(&m, round2(std::min(365.0, m.stock / daily)));
    }
    return grouped_by_category(rows, "coverage_days", period.label);
}

// Share of counted items without a difference, per category. An absent or zero id selects the
// latest inventory by process date, the higher id winning a tie.
Json inventory_accuracy_grouped(db::Session& db, TenantId tenant, std::optional<int64_t> inventory_id) {
    db::Result found = inventory_id && *inventory_id != 0
                           ? db.query("SELECT id FROM inventory_history WHERE tenant_id = ? AND id = ?", {tenant, *inventory_id})
                           : db.query("SELECT id FROM inventory_history WHERE tenant_id = ?"
                                      " ORDER BY process_date DESC, id DESC LIMIT 1",
                                      {tenant});
    // The answer for no inventory found carries no inventory_id.
    if (found.empty()) return {{"grouped", Json::array()}, {"overall", 0.0}};
    int64_t id = found.front().at(0).int_or(0);
    Groups total, correct;
    long long all = 0, all_correct = 0;
    // Selects by inventory alone, because the query above has already tied that id to the tenant.
    db.each(
        "SELECT m.category, i.difference FROM inventory_history_items i LEFT JOIN materials m ON m.id = i.material_id"
        " WHERE i.inventory_id = ? ORDER BY i.id",
        {id}, [&](const Row& r) {
            std::string category = r.at(0).text_or();
            if (category.empty()) category = "Sem categoria";
            // Exact comparison without tolerance; an item with no recorded difference counts as
            // correct.
            bool ok = r.at(1).double_or(0.0) == 0;
            ++total.at(category).count;
            if (ok) ++correct.at(category).count;
            ++all;
            if (ok) ++all_correct;
        });
    Json grouped = Json::array();
    for (const auto& g : total.all()) {
        long long c = 0;
        // A category without correct items has no group in this list, so c stays 0 for it.
        for (const auto& x : correct.all())
            if (x.label == g.label) c = x.count;
        grouped.push_back({{"label", g.label},
                           {"accuracy_percent", round2(double(c) / double(g.count) * 100.0)},
                           {"total", g.count},
                           {"correct", c}});
    }
    return {{"grouped", std::move(grouped)},
            {"overall", all > 0 ? Json(round2(double(all_correct) / double(all) * 100.0)) : Json(0)},
            {"inventory_id", id}};
}

// Cost of the period's entries against the present stock value, per category: entries of 200 with
// 1000 in stock give a ratio of 0.2.
Json storage_cost(db::Session& db, TenantId tenant, const DefaultedPeriod& period) {
    auto all = materials_of(db, tenant);
    std::unordered_map<int64_t, const Material*> by_id;
    // The map sorts by name, so this list keeps the order in which categories first appear among
    // the materials.
    std::vector<std::string> order;
    std::map<std::string, std::pair<double, double>> sums;  // category -> (entry cost, stock value)
    auto at = [&](const std::string& category) -> std::pair<double, double>& {
        auto [it, added] = sums.try_emplace(category);
        if (added) order.push_back(category);
        return it->second;
    };
    // Has to run before the movements query, which finds a material's category through by_id. It
    // also gives categories without entries a row, with cost 0.
    for (const auto& m : all) {
        by_id[m.id] = &m;
        at(m.category).second += m.stock * m.average_cost;
    }
    db.each(
        "SELECT material_id, SUM(COALESCE(total_cost, 0)) FROM stock_movements"
        " WHERE tenant_id = ? AND type = 'Entrada' AND date >= ? AND date <= ? GROUP BY material_id",
        {tenant, period.start, period.end}, [&](const Row& r) {
            auto it = by_id.find(r.at(0).int_or(0));
            // Entries whose material isn't among the tenant's loaded ones are left out.
            if (it != by_id.end()) at(it->second->category).first += r.at(1).double_or(0.0);
        });
    Json grouped = Json::array();
    double cost = 0, value = 0;
    for (const auto& category : order) {
        auto [c, v] = sums[category];
        grouped.push_back({{"label", category},
                           {"total_cost", round2(c)},
                           {"avg_stock_value", round2(v)},
                           {"storage_cost_ratio", v > 0 ? round_to(c / v, 4) : 0.0}});
        // Sums the unrounded amounts, so the overall ratio is total cost over total value, not a
        // mean of the category ratios.
        cost += c;
        value += v;
    }
    return {{"period", period.label},
            {"grouped", std::move(grouped)},
            {"overall", value > 0 ? round_to(cost / value, 4) : 0.0},
            {"overall_cost", round2(cost)},
            {"overall_avg_stock_value", round2(value)}};
}

}  // namespace zorv::indicators
