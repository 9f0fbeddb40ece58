#include "app/services/indicators/maintenance.hpp"

#include <date/date.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>
#include <unordered_map>

#include "app/utils/rounding.hpp"

namespace zorv::indicators {

using namespace std::chrono;
using db::Row;
using db::Value;

namespace {

DateTime at(const Value& v) { return v.as_datetime().value_or(DateTime{}); }

// A mean, or the integer 0 for an empty list.
Json mean_or_zero(double sum, long long count) { return count > 0 ? Json(round2(sum / double(count))) : Json(0); }

struct Repair {
    int64_t equipment_id;
    double hours;
};

// Closed work orders with both times set, completed in the period, in storage order.
std::vector<Repair> repair_set(db::Session& db, TenantId tenant, const Period& period) {
    std::string sql =
        "SELECT equipment_id, started_at, completed_at FROM work_orders WHERE tenant_id = ? AND status = 'Fechada'"
        " AND started_at IS NOT NULL AND completed_at IS NOT NULL";
    db::Params params{tenant};
    where_in_period(sql, params, "completed_at", period);
    sql += " ORDER BY id";
    std::vector<Repair> out;
    db.each(sql, params, [&](const Row& r) { out.push_back({r.at(0).int_or(0), hours_between(at(r.at(1)), at(r.at(2)))}); });
    return out;
}

struct Failure {
    int64_t equipment_id;
    DateTime completed_at;
};

// Closed corrective work orders completed in the period, by completion time.
std::vector<Failure> failure_set(db::Session& db, TenantId tenant, const Period& period,
                                 std::optional<int64_t> equipment_id = std::nullopt) {
    std::string sql =
        "SELECT equipment_id, completed_at FROM work_orders WHERE tenant_id = ? AND type = 'Corretiva'"
        " AND status = 'Fechada' AND completed_at IS NOT NULL";
    db::Params params{tenant};
    where_in_period(sql, params, "completed_at", period);
    if (equipment_id) {
        sql += " AND equipment_id = ?";
        params.emplace_back(*equipment_id);
    }
    sql += " ORDER BY completed_at, id";
    std::vector<Failure> out;
    db.each(sql, params, [&](const Row& r) { out.push_back({r.at(0).int_or(0), at(r.at(1))}); });
    return out;
}

Json grouped_list(const Groups& groups, const char* key) {
    Json list = Json::array();
    for (const auto& g : groups.all()) list.push_back({{"label", g.label}, {key, round2(g.sum / double(g.count))}});
    return list;
}

// The availability period: end defaults to now, start to 30 days before the end; its hours
// count whole calendar days, both ends included.
struct AvailabilityWindow {
    DateTime start, end;
    long long hours;
};

AvailabilityWindow availability_window(const Period& period) {
    AvailabilityWindow w;
    w.end = period.end ? period.end->at : local_now();
    w.start = period.start ? period.start->at : w.end - hours(24 * 30);
    long long days = (date::floor<date::days>(w.end) - date::floor<date::days>(w.start)).count() + 1;
    w.hours = std::max(1LL, days * 24);
    return w;
}

struct Downtime {
    std::unordered_map<int64_t, double> hours;  // per equipment
    long long work_orders = 0;
};

Downtime downtime(db::Session& db, TenantId tenant, const AvailabilityWindow& w) {
    Downtime d;
    db.each(
        "SELECT equipment_id, started_at, completed_at FROM work_orders WHERE tenant_id = ? AND type = 'Corretiva'"
        " AND status = 'Fechada' AND started_at IS NOT NULL AND completed_at IS NOT NULL"
        " AND completed_at >= ? AND completed_at <= ?",
        {tenant, w.start, w.end}, [&](const Row& r) {
            d.hours[r.at(0).int_or(0)] += std::max(0.0, hours_between(at(r.at(1)), at(r.at(2))));
            ++d.work_orders;
        });
    return d;
}

double availability_of(const Downtime& d, const AvailabilityWindow& w, int64_t equipment_id) {
    auto it = d.hours.find(equipment_id);
    double down = it == d.hours.end() ? 0.0 : it->second;
    return std::max(0.0, 1.0 - down / double(w.hours)) * 100.0;
}

// Operating hours per equipment of the tenant's weekly hours whose week key starts with the
// prefix (or equals `week`), kept to weeks whose Monday falls in `month` when given.
struct WeekHours {
    std::unordered_map<int64_t, double> hours;
    bool any_row = false;
};

WeekHours week_hours(db::Session& db, TenantId tenant, const std::optional<std::string>& week,
                     std::optional<int64_t> year, std::optional<int64_t> month) {
    // Weekly hours belong to the tenant through their equipment.
    std::string from = " FROM weekly_hours w JOIN equipments e ON e.id = w.equipment_id WHERE e.tenant_id = ?";
    db::Params params{tenant};
    if (week) {
        from += " AND w.week = ?";
        params.emplace_back(*week);
    }
    if (year) {
        from += " AND w.week LIKE ?";
        params.emplace_back(std::to_string(*year) + "-%");
    }
    WeekHours out;
    if (month) {
        // A fleet has many rows per week key: the keys are read once, then only the rows
        // of the weeks whose Monday falls in the month are summed.
        std::vector<std::string> keys;
        db.each("SELECT DISTINCT w.week" + from, params, [&](const Row& r) {
            out.any_row = true;
            std::string key = r.at(0).text_or();
            auto m = week_month(key);
            if (m && *m == *month) keys.push_back(std::move(key));
        });
        if (keys.empty()) return out;
        from += " AND w.week IN (";
        for (size_t i = 0; i < keys.size(); ++i) {
            from += i ? ", ?" : "?";
            params.emplace_back(keys[i]);
        }
        from += ")";
    }
    db.each("SELECT w.equipment_id, SUM(COALESCE(w.total_hours, 0))" + from + " GROUP BY w.equipment_id", params,
            [&](const Row& r) {
                out.any_row = true;
                out.hours[r.at(0).int_or(0)] += r.at(1).double_or(0.0);
            });
    return out;
}

std::optional<int64_t> present(std::optional<int64_t> v) { return v && *v != 0 ? v : std::nullopt; }

std::string two_digits(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", v);
    return buf;
}

std::string year_month(DateTime t) {
    date::year_month_day ymd{date::floor<date::days>(t)};
    return std::to_string(int(ymd.year())) + "-" + two_digits(unsigned(ymd.month()));
}

Json text_or_null(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

}  // namespace

Json mttr_schema() {
    return {{"type", "object"},
            {"properties",
             {{"mttr_hours", {{"type", "number"}}}, {"count", {{"type", "integer"}}}, {"period", {{"type", "string"}}}}},
            {"required", {"mttr_hours", "count"}}};
}

Json mtbf_schema() {
    return {{"type", "object"},
            {"properties",
             {{"mtbf_hours", {{"type", "number"}}},
              {"failures_count", {{"type", "integer"}}},
              {"equipment_id", {{"type", {"integer", "null"}}}}}},
            {"required", {"mtbf_hours", "failures_count"}}};
}

Json mttr(db::Session& db, TenantId tenant, const Period& period) {
    auto repairs = repair_set(db, tenant, period);
    if (repairs.empty()) return {{"mttr_hours", 0}, {"count", 0}};
    double sum = 0;
    for (const auto& r : repairs) sum += r.hours;  // a negative time counts as it is
    return {{"mttr_hours", round2(sum / double(repairs.size()))},
            {"count", repairs.size()},
            {"period", period.label()}};
}

Json mtbf(db::Session& db, TenantId tenant, const Period& period, std::optional<int64_t> equipment_id) {
    auto failures = failure_set(db, tenant, period, present(equipment_id));
    if (failures.size() < 2) return {{"mtbf_hours", 0}, {"failures_count", failures.size()}};
    double sum = 0;
    for (size_t i = 1; i < failures.size(); ++i) sum += hours_between(failures[i - 1].completed_at, failures[i].completed_at);
    return {{"mtbf_hours", round2(sum / double(failures.size() - 1))},
            {"failures_count", failures.size()},
            {"equipment_id", equipment_id ? Json(*equipment_id) : Json(nullptr)}};
}

Json mttr_grouped(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    auto repairs = repair_set(db, tenant, period);
    if (repairs.empty()) return {{"grouped", Json::array()}, {"overall", 0}};
    Fleet fleet(db, tenant);
    Groups groups;
    double sum = 0;
    for (const auto& r : repairs) {
        double h = std::max(0.0, r.hours);
        auto& g = groups.at(group_by == "equipment" ? fleet.equipment_label(r.equipment_id) : fleet.category_label(r.equipment_id));
        g.sum += h;
        ++g.count;
        sum += h;
    }
    return {{"grouped", grouped_list(groups, "mttr_hours")}, {"overall", round2(sum / double(repairs.size()))}};
}

Json mtbf_grouped(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    auto failures = failure_set(db, tenant, period);
    if (failures.empty()) return {{"grouped", Json::array()}, {"overall", 0}};
    // Each equipment's failures in completion order; equipment in the order of their first.
    std::vector<int64_t> order;
    std::unordered_map<int64_t, std::vector<DateTime>> by_equipment;
    for (const auto& f : failures) {
        auto& list = by_equipment[f.equipment_id];
        if (list.empty()) order.push_back(f.equipment_id);
        list.push_back(f.completed_at);
    }
    Fleet fleet(db, tenant);
    Groups groups;
    double all_sum = 0;
    long long all_count = 0;
    for (int64_t id : order) {
        const auto& times = by_equipment[id];
        if (times.size() < 2) continue;
        double sum = 0;
        for (size_t i = 1; i < times.size(); ++i) sum += hours_between(times[i - 1], times[i]);
        all_sum += sum;
        all_count += static_cast<long long>(times.size() - 1);
        const Equipment* e = fleet.find(id);
        auto& g = groups.at(group_by == "equipment" && e ? e->prefix : fleet.category_label(id));
        g.sum += sum / double(times.size() - 1);  // each equipment weighs once
        ++g.count;
    }
    return {{"grouped", grouped_list(groups, "mtbf_hours")}, {"overall", mean_or_zero(all_sum, all_count)}};
}

Json availability(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    auto w = availability_window(period);
    auto down = downtime(db, tenant, w);
    Fleet fleet(db, tenant);
    Groups groups;
    double sum = 0;
    for (const auto& e : fleet.all()) {
        double a = availability_of(down, w, e.id);
        auto& g = groups.at(group_by == "class" ? Fleet::class_label(e)
                            : group_by == "category" ? abbreviate_category(e.category)
                                                     : std::string("Geral"));
        g.sum += a;
        ++g.count;
        sum += a;
    }
    return {{"grouped", grouped_list(groups, "availability_percent")},
            {"overall", mean_or_zero(sum, (long long)fleet.all().size())},
            {"period_hours", w.hours},
            {"has_data", down.work_orders > 0},
            {"work_orders_count", down.work_orders}};
}

Json availability_details(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by,
                          const std::string& label) {
    auto w = availability_window(period);
    auto down = downtime(db, tenant, w);
    Fleet fleet(db, tenant);
    struct Item {
        double availability;
        Json json;
    };
    std::vector<Item> items;
    for (const auto& e : fleet.all()) {
        std::string group = group_by == "class"      ? Fleet::class_label(e)
                            : group_by == "category" ? (e.category.empty() ? "Sem categoria" : e.category)
                                                     : "Geral";
        if (!label.empty() && group != label) continue;
        double a = round2(availability_of(down, w, e.id));
        std::string shown = !e.name.empty() ? e.name : !e.prefix.empty() ? e.prefix : "Eq #" + std::to_string(e.id);
        items.push_back({a,
                         {{"equipment_id", e.id},
                          {"equipment", shown},
                          {"prefix", text_or_null(e.prefix)},
                          {"class", text_or_null(e.equipment_class)},
                          {"category", text_or_null(e.category)},
                          {"availability_percent", a}}});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.availability > y.availability; });
    Json list = Json::array();
    for (auto& i : items) list.push_back(std::move(i.json));
    return {{"group_by", group_by},
            {"label", label},
            {"period_hours", w.hours},
            {"count", list.size()},
            {"items", std::move(list)},
            {"has_data", down.work_orders > 0},
            {"work_orders_count", down.work_orders}};
}

Json utilization(db::Session& db, TenantId tenant, std::optional<int64_t> year, std::optional<int64_t> month,
                 const std::optional<std::string>& week, const std::string& group_by) {
    year = present(year);
    month = present(month);
    std::optional<std::string> week_key = week && !week->empty() ? week : std::nullopt;
    auto used = week_hours(db, tenant, week_key, year, month);
    double months = month ? 1.0 : (year && !week_key) ? 12.0 : week_key ? 0.25 : 1.0;
    Fleet fleet(db, tenant);
    Groups groups;
    double sum = 0;
    for (const auto& e : fleet.all()) {
        double quota = e.monthly_quota && *e.monthly_quota != 0 ? *e.monthly_quota : 160.0;
        double capacity = quota * months;
        auto it = used.hours.find(e.id);
        double hours = it == used.hours.end() ? 0.0 : it->second;
        double u = capacity > 0 ? std::min(100.0, hours / capacity * 100.0) : 0.0;
        auto& g = groups.at(group_by == "class" ? Fleet::class_label(e)
                            : group_by == "category" ? abbreviate_category(e.category)
                                                     : std::string("Geral"));
        g.sum += u;
        ++g.count;
        sum += u;
    }
    return {{"grouped", grouped_list(groups, "utilization_percent")},
            {"overall", mean_or_zero(sum, (long long)fleet.all().size())},
            {"has_data", used.any_row}};
}

Json exceeded_quota(db::Session& db, TenantId tenant, int64_t year, int64_t month,
                    const std::optional<std::string>& category) {
    auto used = week_hours(db, tenant, std::nullopt, year, month);
    Fleet fleet(db, tenant);
    Json list = Json::array();
    Groups by_class, by_category;
    for (const auto& e : fleet.all()) {
        if (category && e.category != *category) continue;
        if (!e.monthly_quota || *e.monthly_quota == 0) continue;
        double quota = *e.monthly_quota;
        auto it = used.hours.find(e.id);
        double hours = it == used.hours.end() ? 0.0 : it->second;
        if (!(hours > quota)) continue;
        std::string cls = Fleet::class_label(e);
        list.push_back({{"equipment", e.prefix + " - " + e.name},
                        {"category", e.category.empty() ? "Sem categoria" : e.category},
                        {"class", cls},
                        {"monthly_quota", quota},
                        {"used_hours", round2(hours)},
                        {"exceeded_hours", round2(hours - quota)},
                        {"percentage", round2(hours / quota * 100.0)}});
        ++by_class.at(cls).count;
        ++by_category.at(abbreviate_category(e.category)).count;
    }
    auto counts = [](const Groups& g) {
        Json out = Json::array();
        for (const auto& x : g.all()) out.push_back({{"label", x.label}, {"count", x.count}});
        return out;
    };
    return {{"list", std::move(list)}, {"by_class", counts(by_class)}, {"by_category", counts(by_category)},
            {"year", year}, {"month", month}};
}

Json maintenance_costs(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    if (group_by != "month" && group_by != "equipment") return nullptr;
    std::string sql = "SELECT equipment_id, completed_at, cost FROM work_orders WHERE tenant_id = ? AND status = 'Fechada'";
    db::Params params{tenant};
    where_in_period(sql, params, "completed_at", period);
    sql += " ORDER BY completed_at, id";
    struct Sum {
        double cost = 0;
        long long count = 0;
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, Sum> sums;
    std::optional<Fleet> fleet;
    if (group_by == "equipment") fleet.emplace(db, tenant);
    db.each(sql, params, [&](const Row& r) {
        std::string key;
        if (fleet) {
            const Equipment* e = fleet->find(r.at(0).int_or(0));
            if (!e) return;  // work orders of missing equipment drop out
            key = e->prefix;
        } else {
            auto done = r.at(1).as_datetime();
            if (!done) return;
            key = year_month(*done);
        }
        auto [it, added] = sums.try_emplace(key);
        if (added) order.push_back(key);
        it->second.cost += r.at(2).double_or(0.0);
        ++it->second.count;
    });
    Json rows = Json::array();
    for (const auto& key : order)
        rows.push_back({{group_by == "month" ? "period" : "equipment", key},
                        {"total_cost", sums[key].cost},
                        {"work_orders_count", sums[key].count}});
    return rows;
}

Json technician_productivity(db::Session& db, TenantId tenant, const Period& period) {
    // Time logs belong to the tenant through their work order.
    std::string sql =
        "SELECT t.technician, t.work_order_id, t.hours_worked FROM time_logs t"
        " JOIN work_orders w ON w.id = t.work_order_id WHERE w.tenant_id = ?";
    db::Params params{tenant};
    where_in_period(sql, params, "t.date", period);
    sql += " ORDER BY t.id";
    struct Tech {
        double hours = 0;
        long long logs = 0;
        std::set<int64_t> work_orders;
    };
    std::vector<std::string> order;
    std::unordered_map<std::string, Tech> techs;
    db.each(sql, params, [&](const Row& r) {
        std::string name = r.at(0).text_or();
        auto [it, added] = techs.try_emplace(name);
        if (added) order.push_back(name);
        it->second.hours += r.at(2).double_or(0.0);
        ++it->second.logs;
        it->second.work_orders.insert(r.at(1).int_or(0));
    });
    Json rows = Json::array();
    for (const auto& name : order) {
        const auto& t = techs[name];
        rows.push_back({{"technician", name},
                        {"total_hours", t.hours},
                        {"work_orders_count", t.work_orders.size()},
                        {"avg_hours_per_os", round2(t.hours / double(t.logs))}});
    }
    return rows;
}

Json backlog(db::Session& db, TenantId tenant, int64_t year) {
    auto current = db.query(
        "SELECT COUNT(*) FROM work_orders WHERE tenant_id = ? AND status IN ('Aberta', 'Em andamento')", {tenant});
    DateTime from = date::sys_days(date::year(int(year)) / 1 / 1);
    DateTime to = date::sys_days(date::year(int(year) + 1) / 1 / 1);
    std::map<unsigned, long long> per_month;
    db.each(
        "SELECT created_at FROM work_orders WHERE tenant_id = ? AND status IN ('Aberta', 'Em andamento')"
        " AND created_at >= ? AND created_at < ?",
        {tenant, from, to}, [&](const Row& r) {
            if (auto t = r.at(0).as_datetime()) ++per_month[unsigned(date::year_month_day{date::floor<date::days>(*t)}.month())];
        });
    Json evolution = Json::array();
    for (const auto& [m, n] : per_month) evolution.push_back({{"month", m}, {"count", n}});
    return {{"current_backlog", current.front().at(0).int_or(0)}, {"evolution", std::move(evolution)}, {"year", year}};
}

Json fuel_consumption(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    std::string sql = "SELECT equipment_id, quantity, total_cost FROM fuelings WHERE tenant_id = ?";
    db::Params params{tenant};
    where_in_period(sql, params, "date", period);
    sql += " ORDER BY id";
    Fleet fleet(db, tenant);
    struct Sum {
        std::string label;
        double quantity = 0, cost = 0;
        long long events = 0;
    };
    std::vector<Sum> rows;
    std::unordered_map<std::string, size_t> index;
    db.each(sql, params, [&](const Row& r) {
        int64_t id = r.at(0).int_or(0);
        std::string label = group_by == "model"      ? fleet.model_label(id)
                            : group_by == "category" ? fleet.category_label(id)
                                                     : fleet.equipment_label(id);
        auto [it, added] = index.try_emplace(label, rows.size());
        if (added) rows.push_back(Sum{label});
        auto& s = rows[it->second];
        s.quantity += r.at(1).double_or(0.0);
        s.cost += r.at(2).double_or(0.0);
        ++s.events;
    });
    Json grouped = Json::array();
    for (const auto& s : rows)
        grouped.push_back({{"label", s.label},
                           {"avg_consumption", round2(s.quantity / double(s.events))},
                           {"events", s.events},
                           {"total_cost", round2(s.cost)}});
    return {{"grouped", std::move(grouped)}};
}

Json maintenance_summary(db::Session& db, TenantId tenant, const Period& label_only) {
    auto r = db.query(
        "SELECT COUNT(*),"
        " COALESCE(SUM(CASE WHEN status IN ('Aberta', 'Em andamento') THEN 1 ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN status = 'Fechada' THEN 1 ELSE 0 END), 0),"
        " SUM(cost) FROM work_orders WHERE tenant_id = ?",
        {tenant});
    const Row& row = r.front();
    auto cost = row.at(3).as_double();
    return {{"total_work_orders", row.at(0).int_or(0)},
            {"open_work_orders", row.at(1).int_or(0)},
            {"closed_work_orders", row.at(2).int_or(0)},
            {"total_cost", cost ? Json(*cost) : Json(0)},
            {"period", label_only.label()}};
}

Json warehouse_summary(db::Session& db, TenantId tenant, const Period& label_only) {
    auto today = date::year_month_day{date::floor<date::days>(local_now())};
    DateTime month_start = date::sys_days(today.year() / today.month() / 1);
    auto r = db.query(
        "SELECT COUNT(*),"
        " COALESCE(SUM(CASE WHEN current_stock < 10 THEN 1 ELSE 0 END), 0),"
        " SUM(COALESCE(current_stock, 0) * COALESCE(average_cost, 0)),"
        " (SELECT COUNT(*) FROM stock_movements WHERE tenant_id = ? AND date >= ?)"
        " FROM materials WHERE tenant_id = ?",
        {tenant, month_start, tenant});
    const Row& row = r.front();
    auto value = row.at(2).as_double();
    return {{"total_materials", row.at(0).int_or(0)},
            {"low_stock_materials", row.at(1).int_or(0)},
            {"total_stock_value", value ? Json(*value) : Json(0)},
            {"monthly_movements", row.at(3).int_or(0)},
            {"period", label_only.label()}};
}

}  // namespace zorv::indicators
