/*
 * Computes one tenant's maintenance, usage, cost and stock indicators and returns each as JSON.
 * The grouped ones mostly follow one path: a query sums rows per equipment, a Fleet turns each
 * equipment id into a label, and sums that share a label are merged before the mean is taken and
 * rounded. Availability and utilization walk the whole fleet instead, so equipment without a work
 * order or weekly hours still counts. Nothing is kept between calls, and the order in which values
 * are bound has to follow the placeholders in the SQL text throughout.
 */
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

// A NULL becomes the default date-time. The callers read MIN and MAX of completed_at only for
// groups with at least one order, where neither is NULL.
DateTime at(const Value& v) { return v.as_datetime().value_or(DateTime{}); }

// A mean, or the integer 0 for an empty list.
Json mean_or_zero(double sum, long long count) { return count > 0 ? Json(round2(sum / double(count))) : Json(0); }

// Repair times of one equipment's work orders, each at least 0, summed in the database.
struct Repairs {
    int64_t equipment_id = 0;
    long long count = 0;
    // In microseconds, to be converted by us_to_hours only once the sums are complete: 7.2e9 is 2
    // hours.
    double clamped_us = 0;
};

// Closed work orders with both times set, completed in the period (the corrective ones
// only when asked), summed per equipment; equipment in the order of their first work
// order in storage order, so groups made of them appear in order of first occurrence.
std::vector<Repairs> repairs_per_equipment(db::Session& db, TenantId tenant, const Period& period, bool corrective_only) {
    std::string sql = "SELECT equipment_id, COUNT(*), SUM(" +
                      elapsed_us_sql(db.dialect(), "started_at", "completed_at", true) +
                      ") FROM work_orders WHERE tenant_id = ? AND status = 'Fechada'" +
                      (corrective_only ? " AND type = 'Corretiva'" : "") +
                      " AND started_at IS NOT NULL AND completed_at IS NOT NULL";
    // The tenant's placeholder comes first in the text, so its value comes first here;
    // where_in_period then appends text and values together.
    db::Params params{tenant};
    where_in_period(sql, params, "completed_at", period);
    sql += " GROUP BY equipment_id ORDER BY MIN(id)";
    prefer_index_reads(db);
    std::vector<Repairs> out;
    db.each(sql, params, [&](const Row& r) { out.push_back({r.at(0).int_or(0), r.at(1).int_or(0), r.at(2).double_or(0.0)}); });
    return out;
}

// Closed corrective work orders completed in the period, per equipment: their number and
// first and last completion. The intervals between consecutive completions add up to the
// span from the first to the last, so their mean is the span over (number - 1).
struct Failures {
    int64_t equipment_id = 0;
    long long count = 0;
    DateTime first{}, last{};
    // Completions at hours 0, 10 and 40 have intervals of 10 and 30, which add up to the span of
    // 40; the mean is 40 / 2 = 20.
    double span_hours() const { return hours_between(first, last); }
};

// Returns the query from FROM onwards, so that each caller puts its own SELECT list in front. The
// values are appended to params in placeholder order, so params may hold beforehand only values
// for placeholders that stand earlier in the statement.
std::string failure_where(db::Params& params, TenantId tenant, const Period& period, std::optional<int64_t> equipment_id) {
    std::string sql =
        " FROM work_orders WHERE tenant_id = ? AND type = 'Corretiva' AND status = 'Fechada' AND completed_at IS NOT NULL";
    params.emplace_back(tenant);
    where_in_period(sql, params, "completed_at", period);
    if (equipment_id) {
        sql += " AND equipment_id = ?";
        params.emplace_back(*equipment_id);
    }
    return sql;
}

// Equipment in the order of their first failure.
std::vector<Failures> failures_per_equipment(db::Session& db, TenantId tenant, const Period& period) {
    db::Params params;
    std::string from = failure_where(params, tenant, period, std::nullopt);
    std::vector<Failures> out;
    prefer_index_reads(db);
    // The smallest id decides between equipment whose first failures were completed at the same
    // instant, which keeps the order of the groups stable between calls.
    db.each("SELECT equipment_id, COUNT(*), MIN(completed_at), MAX(completed_at)" + from +
                " GROUP BY equipment_id ORDER BY MIN(completed_at), MIN(id)",
            params, [&](const Row& r) { out.push_back({r.at(0).int_or(0), r.at(1).int_or(0), at(r.at(2)), at(r.at(3))}); });
    return out;
}

// Expects each group to have a count of at least 1, because it divides by it. The callers ensure
// this by raising the count right after they obtain a group.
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
    // With the default start both ends have the same time of day, 30 dates apart, so the window
    // counts 31 days or 744 hours.
    w.start = period.start ? period.start->at : w.end - hours(24 * 30);
    // Only the dates matter: from 1 May 15:00 to 31 May 10:00 the difference is 30, plus 1 for the
    // first day, which makes 31 days.
    long long days = (date::floor<date::days>(w.end) - date::floor<date::days>(w.start)).count() + 1;
    // A start later than the end can bring the day count to 0 or below. The minimum of 1 keeps
    // availability_of from dividing by zero.
    w.hours = std::max(1LL, days * 24);
    return w;
}

struct Downtime {
    std::unordered_map<int64_t, double> hours;  // per equipment
    // The number of corrective orders behind the hours; it also decides has_data in the
    // availability answers.
    long long work_orders = 0;
};

Downtime downtime(db::Session& db, TenantId tenant, const AvailabilityWindow& w) {
    // The window is turned back into a Period so that defaulted bounds limit the query too. The
    // texts stay empty because no label is made from this Period.
    Period bounds;
    bounds.start = Bound{"", w.start};
    bounds.end = Bound{"", w.end};
    Downtime d;
    for (const auto& r : repairs_per_equipment(db, tenant, bounds, true)) {
        d.hours[r.equipment_id] += us_to_hours(r.clamped_us);
        d.work_orders += r.count;
    }
    return d;
}

// An equipment without an entry had no downtime and gets 100. With 744 hours in the window and
// 74.4 down the result is 90. An order counts with its whole repair time even if it started before
// the window, so downtime can exceed the window; the result then stops at 0.
double availability_of(const Downtime& d, const AvailabilityWindow& w, int64_t equipment_id) {
    auto it = d.hours.find(equipment_id);
    double down = it == d.hours.end() ? 0.0 : it->second;
    return std::max(0.0, 1.0 - down / double(w.hours)) * 100.0;
}

// Operating hours per equipment of the tenant's weekly hours whose week key starts with
// "{year}-" (or equals `week`), kept to weeks whose Monday falls in `month` when given.
// `any_row` tells whether any row was selected before the month was applied.
struct WeekHours {
    std::unordered_map<int64_t, double> hours;
    bool any_row = false;
};

// Collects the conditions on weekly_hours and their values side by side, narrows them to the
// month's week keys if a month is given, and then sums with one of two queries. The caller passes
// an absent filter as nothing; a week and a month may be combined.
WeekHours week_hours(db::Session& db, TenantId tenant, const std::optional<std::string>& week,
                     std::optional<int64_t> year, std::optional<int64_t> month) {
    // Weekly hours belong to the tenant through their equipment.
    std::string conditions;  // on the rows of w
    // Kept apart from the tenant's value because the tenant's placeholder stands before the
    // conditions in the joined queries, but after them in the query that sums in a subselect.
    db::Params condition_params;
    if (week) {
        conditions += " AND w.week = ?";
        condition_params.emplace_back(*week);
    }
    if (year) {
        conditions += " AND w.week LIKE ?";
        // The hyphen closes the year, so that the pattern matches whole years and not keys that
        // merely begin with the same digits.
        condition_params.emplace_back(std::to_string(*year) + "-%");
    }
    // Copied before the month's keys join the conditions. Together with params it therefore keeps
    // describing the week and year selection alone, which is what the later checks for any row
    // need.
    const std::string from =
        " FROM weekly_hours w JOIN equipments e ON e.id = w.equipment_id WHERE e.tenant_id = ?" + conditions;
    db::Params params{tenant};
    params.insert(params.end(), condition_params.begin(), condition_params.end());
    // Asks only whether a row exists; LIMIT 1 lets the database stop at the first one.
    auto any = [&](const std::string& sql, const db::Params& p) {
        return !db.query("SELECT 1" + sql + " LIMIT 1", p).empty();
    };
    WeekHours out;
    if (month) {
        std::vector<std::string> keys;
        if (year && !week) {
            // The keys of the year's weeks whose Monday falls in the month are known: only
            // their rows are read, through the week index.
            keys = week_keys(*year, *month);
        } else {
            // A fleet has many rows per week key: the keys are read once, then only the
            // rows of the weeks whose Monday falls in the month are summed.
            db.each("SELECT DISTINCT w.week" + from, params, [&](const Row& r) {
                out.any_row = true;
                std::string key = r.at(0).text_or();
                auto m = week_month(key);
                // A stored key that cannot be read as an ISO week gives no month and is left out
                // of the sums, although it has already set any_row.
                if (m && *m == *month) keys.push_back(std::move(key));
            });
        }
        // Returns before an empty IN list could be written, which PostgreSQL rejects. When the
        // keys were computed from the year, no row has been looked at yet, so any_row needs its
        // own query; in the other case the DISTINCT read has set it.
        if (keys.empty()) {
            if (year && !week) out.any_row = any(from, params);
            return out;
        }
        conditions += " AND w.week IN (";
        for (size_t i = 0; i < keys.size(); ++i) {
            // The first key gets no comma, so three keys give "?, ?, ?", each with its value
            // appended in the same step.
            conditions += i ? ", ?" : "?";
            condition_params.emplace_back(keys[i]);
        }
        conditions += ")";
    }
    auto add = [&](const Row& r) {
        // A NULL sum marks an equipment without matching rows in the subselect form. It has to be
        // skipped before any_row is set, or every equipment would count as having data.
        if (r.at(1).is_null()) return;
        out.any_row = true;
        out.hours[r.at(0).int_or(0)] += r.at(1).double_or(0.0);
    };
    if (month || week) {
        // A week or a month's keys: their few rows are found through the week index.
        db::Params summed_params{tenant};
        summed_params.insert(summed_params.end(), condition_params.begin(), condition_params.end());
        db.each("SELECT e.id, SUM(COALESCE(w.total_hours, 0)) FROM weekly_hours w JOIN equipments e ON e.id = w.equipment_id"
                " WHERE e.tenant_id = ?" + conditions + " GROUP BY e.id",
                summed_params, add);
    } else {
        // Every week (of a year): each of the tenant's equipment sums its own rows through the
        // (equipment_id, week, total_hours) index, with no join of every row to hash or sort by
        // equipment. Without a row the sum is NULL (each row adds at least 0).
        db::Params summed_params = condition_params;
        // Here the tenant goes last: the conditions sit in the subselect, ahead of the outer
        // WHERE.
        summed_params.emplace_back(tenant);
        db.each("SELECT e.id, (SELECT SUM(COALESCE(w.total_hours, 0)) FROM weekly_hours w WHERE w.equipment_id = e.id" +
                    conditions + ") FROM equipments e WHERE e.tenant_id = ?",
                summed_params, add);
    }
    // No row of the month: were there rows of the year at all?
    if (!out.any_row && month && year && !week) out.any_row = any(from, params);
    return out;
}

// Treats 0 like an absent value, so that it sets no filter.
std::optional<int64_t> present(std::optional<int64_t> v) { return v && *v != 0 ? v : std::nullopt; }

Json text_or_null(const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); }

}  // namespace

// The period is described but not required, because mttr leaves it out when no work order matches.
Json mttr_schema() {
    return {{"type", "object"},
            {"properties",
             {{"mttr_hours", {{"type", "number"}}}, {"count", {{"type", "integer"}}}, {"period", {{"type", "string"}}}}},
            {"required", {"mttr_hours", "count"}}};
}

// The equipment_id is not required, because mtbf leaves it out when there are fewer than two
// failures.
Json mtbf_schema() {
    return {{"type", "object"},
            {"properties",
             {{"mtbf_hours", {{"type", "number"}}},
              {"failures_count", {{"type", "integer"}}},
              {"equipment_id", {{"type", {"integer", "null"}}}}}},
            {"required", {"mtbf_hours", "failures_count"}}};
}

// Takes one mean over all matching orders, without raising single times to 0 as the grouped form
// does. Orders of 5 hours and -1 hour give 2 here, where mttr_grouped would reach 2.5.
Json mttr(db::Session& db, TenantId tenant, const Period& period) {
    std::string sql = "SELECT COUNT(*), SUM(" + elapsed_us_sql(db.dialect(), "started_at", "completed_at") +
                      ") FROM work_orders WHERE tenant_id = ? AND status = 'Fechada'"
                      " AND started_at IS NOT NULL AND completed_at IS NOT NULL";
    db::Params params{tenant};
    where_in_period(sql, params, "completed_at", period);
    auto r = db.query(sql, params);
    // An aggregate without GROUP BY returns one row even when nothing matches, so front() exists;
    // the count is then 0 and the function returns before dividing.
    long long count = r.front().at(0).int_or(0);
    if (count == 0) return {{"mttr_hours", 0}, {"count", 0}};
    // A negative time (completion before start) counts as it is.
    return {{"mttr_hours", round2(us_to_hours(r.front().at(1).double_or(0.0)) / double(count))},
            {"count", count},
            {"period", period.label()}};
}

Json mtbf(db::Session& db, TenantId tenant, const Period& period, std::optional<int64_t> equipment_id) {
    db::Params params;
    // An equipment_id of 0 means the whole fleet for the query, while the answer repeats the value
    // as it was received.
    std::string from = failure_where(params, tenant, period, present(equipment_id));
    auto r = db.query("SELECT COUNT(*), MIN(completed_at), MAX(completed_at)" + from, params);
    long long count = r.front().at(0).int_or(0);
    // One completion has no interval, and the divisor below would be 0.
    if (count < 2) return {{"mtbf_hours", 0}, {"failures_count", count}};
    // Without an equipment the sequence mixes the whole fleet.
    double span = hours_between(at(r.front().at(1)), at(r.front().at(2)));
    return {{"mtbf_hours", round2(span / double(count - 1))},
            {"failures_count", count},
            {"equipment_id", equipment_id ? Json(*equipment_id) : Json(nullptr)}};
}

// Any group_by other than "equipment" groups by category.
Json mttr_grouped(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    auto repairs = repairs_per_equipment(db, tenant, period, false);
    // Returning here spares reading the fleet and guarantees a count above 0 for the overall mean.
    if (repairs.empty()) return {{"grouped", Json::array()}, {"overall", 0}};
    Fleet fleet(db, tenant);
    Groups groups;
    double sum = 0;
    long long count = 0;
    for (const auto& r : repairs) {
        auto& g = groups.at(group_by == "equipment" ? fleet.equipment_label(r.equipment_id) : fleet.category_label(r.equipment_id));
        // Sums and counts are merged, so every order weighs the same in its group: one order of 10
        // hours and three of 2 hours give 16 / 4 = 4, not the mean of 10 and 2.
        g.sum += r.clamped_us;
        g.count += r.count;
        sum += r.clamped_us;
        count += r.count;
    }
    Json list = Json::array();
    for (const auto& g : groups.all())
        list.push_back({{"label", g.label}, {"mttr_hours", round2(us_to_hours(g.sum) / double(g.count))}});
    return {{"grouped", std::move(list)}, {"overall", round2(us_to_hours(sum) / double(count))}};
}

// The two figures weigh differently. An equipment with 3 failures over 40 hours has a mean of 20,
// one with 2 failures over 10 hours has 10. Their common group shows 15, while the overall figure
// takes all intervals together: 50 / 3 = 16.67.
Json mtbf_grouped(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    auto failures = failures_per_equipment(db, tenant, period);
    if (failures.empty()) return {{"grouped", Json::array()}, {"overall", 0}};
    Fleet fleet(db, tenant);
    Groups groups;
    double all_sum = 0;
    long long all_count = 0;
    for (const auto& f : failures) {
        // If no equipment has two failures, the groups stay empty and mean_or_zero returns 0 for
        // the overall figure.
        if (f.count < 2) continue;  // a single failure has no interval
        double span = f.span_hours();
        all_sum += span;
        all_count += f.count - 1;
        const Equipment* e = fleet.find(f.equipment_id);
        // A failure whose equipment is not in the fleet falls back to category_label even when
        // grouping by equipment, and that gives "Sem categoria" for an unknown id.
        auto& g = groups.at(group_by == "equipment" && e ? e->prefix : fleet.category_label(f.equipment_id));
        g.sum += span / double(f.count - 1);  // each equipment weighs once
        ++g.count;
    }
    return {{"grouped", grouped_list(groups, "mtbf_hours")}, {"overall", mean_or_zero(all_sum, all_count)}};
}

// Each equipment of the fleet contributes one percentage to its group and to the overall mean,
// whatever its number of orders. A group_by other than "class" or "category" puts them all into
// the single group "Geral".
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
    // Without corrective orders each equipment stands at 100; has_data tells such a result from
    // one that rests on recorded repairs.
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
        // An empty label selects the whole fleet.
        if (!label.empty() && group != label) continue;
        // Rounded before the sort, so that equipment showing the same two decimals compare as
        // equal: 99.991 and 99.994 are both 99.99.
        double a = round2(availability_of(down, w, e.id));
        // The first text that is not empty wins: the name, then the prefix, then the id.
        std::string shown = !e.name.empty() ? e.name : !e.prefix.empty() ? e.prefix : "Eq #" + std::to_string(e.id);
        items.push_back({a,
                         {{"equipment_id", e.id},
                          {"equipment", shown},
                          {"prefix", text_or_null(e.prefix)},
                          {"class", text_or_null(e.equipment_class)},
                          {"category", text_or_null(e.category)},
                          {"availability_percent", a}}});
    }
    // Highest availability first; the stable sort keeps ties in fleet order, which is by id.
    std::stable_sort(items.begin(), items.end(), [](const Item& x, const Item& y) { return x.availability > y.availability; });
    Json list = Json::array();
    for (auto& i : items) list.push_back(std::move(i.json));
    // The entries of a braced list are evaluated from left to right, so the count is read before
    // the list is moved away. Swapping the two entries would report the size of a moved-from list.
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
    // Zeros are cleared before anything else, since both the row selection and the number of
    // months below depend on whether a value is present.
    year = present(year);
    month = present(month);
    std::optional<std::string> week_key = week && !week->empty() ? week : std::nullopt;
    auto used = week_hours(db, tenant, week_key, year, month);
    // The order of the tests matters: a month counts as 1 even with a week beside it, a year alone
    // as 12, a week as a quarter of a month, and no filter as 1. A monthly quota of 160 thus
    // becomes a capacity of 1920 for a year and 40 for a week.
    double months = month ? 1.0 : (year && !week_key) ? 12.0 : week_key ? 0.25 : 1.0;
    Fleet fleet(db, tenant);
    Groups groups;
    double sum = 0;
    for (const auto& e : fleet.all()) {
        // A missing quota and a quota of 0 both become 160 hours a month.
        double quota = e.monthly_quota && *e.monthly_quota != 0 ? *e.monthly_quota : 160.0;
        double capacity = quota * months;
        auto it = used.hours.find(e.id);
        double hours = it == used.hours.end() ? 0.0 : it->second;
        // Capped at 100: 50 hours against a capacity of 40 would be 125. A negative quota gives a
        // capacity below 0 and counts as 0 percent.
        double u = capacity > 0 ? std::min(100.0, hours / capacity * 100.0) : 0.0;
        auto& g = groups.at(group_by == "class" ? Fleet::class_label(e)
                            : group_by == "category" ? abbreviate_category(e.category)
                                                     : std::string("Geral"));
        g.sum += u;
        ++g.count;
        sum += u;
    }
    // The flag comes from any_row, which can be true for a year with weekly hours even if the
    // chosen month has none.
    return {{"grouped", grouped_list(groups, "utilization_percent")},
            {"overall", mean_or_zero(sum, (long long)fleet.all().size())},
            {"has_data", used.any_row}};
}

// Compares each equipment's hours in the weeks whose Monday falls in the month with its own
// monthly quota, and lists those above it.
Json exceeded_quota(db::Session& db, TenantId tenant, int64_t year, int64_t month,
                    const std::optional<std::string>& category) {
    auto used = week_hours(db, tenant, std::nullopt, year, month);
    Fleet fleet(db, tenant);
    Json list = Json::array();
    Groups by_class, by_category;
    for (const auto& e : fleet.all()) {
        // The filter compares the full category name as stored, not the abbreviated label.
        if (category && e.category != *category) continue;
        // Without a quota of its own an equipment cannot exceed it; the 160 hours that utilization
        // assumes do not apply here.
        if (!e.monthly_quota || *e.monthly_quota == 0) continue;
        double quota = *e.monthly_quota;
        auto it = used.hours.find(e.id);
        double hours = it == used.hours.end() ? 0.0 : it->second;
        // Hours equal to the quota are not listed. With a quota of 160, 200 hours give 40 exceeded
        // hours and 125 percent.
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
    // Only the count of each group is used here; the sums were never raised and stay at 0.
    auto counts = [](const Groups& g) {
        Json out = Json::array();
        for (const auto& x : g.all()) out.push_back({{"label", x.label}, {"count", x.count}});
        return out;
    };
    return {{"list", std::move(list)}, {"by_class", counts(by_class)}, {"by_category", counts(by_category)},
            {"year", year}, {"month", month}};
}

namespace {

// Closed orders' costs per calendar month of completion, "YYYY-MM", in month order.
Json costs_per_month(db::Session& db, TenantId tenant, const Period& period) {
    db::Params params{tenant};
    std::string where = " FROM work_orders WHERE tenant_id = ? AND status = 'Fechada' AND completed_at IS NOT NULL";
    // The period's conditions go into the shared FROM part, so both database branches below select
    // the same orders.
    where_in_period(where, params, "completed_at", period);
    struct Month {
        std::string key;
        double cost = 0;
        long long count = 0;
    };
    std::vector<Month> months;
    if (db.is_postgres()) {
        // Grouped on the truncated timestamp; only the few months are written as text.
        db.each("SELECT to_char(m, 'YYYY-MM'), total, n FROM (SELECT date_trunc('month', completed_at) AS m,"
                " COALESCE(SUM(cost), 0) AS total, COUNT(*) AS n" + where + " GROUP BY m) g ORDER BY m",
                params, [&](const Row& r) { months.push_back({r.at(0).text_or(), r.at(1).double_or(0.0), r.at(2).int_or(0)}); });
    } else {
        // SQLite would sort every closed order by month to group them (the covering index
        // is in equipment order): they are summed here in one pass, in the order it reads
        // them, as its SUM adds them, over a hash of the few months.
        std::unordered_map<std::string, size_t> index;
        // The first 7 characters of the stored date-time are its "YYYY-MM", the same form that
        // to_char writes on PostgreSQL.
        db.each("SELECT substr(completed_at, 1, 7), cost" + where, params, [&](const Row& r) {
            auto [it, added] = index.try_emplace(r.at(0).text_or(), months.size());
            if (added) months.push_back({it->first});
            auto& m = months[it->second];
            // An order without a cost adds nothing to the total but is still counted, as SUM and
            // COUNT(*) do in the other branch.
            if (auto cost = r.at(1).as_double()) m.cost += *cost;
            ++m.count;
        });
        // With a four-digit year and a two-digit month, text order is also the order in time.
        std::sort(months.begin(), months.end(), [](const Month& a, const Month& b) { return a.key < b.key; });
    }
    Json rows = Json::array();
    for (const auto& m : months) rows.push_back({{"period", m.key}, {"total_cost", m.cost}, {"work_orders_count", m.count}});
    return rows;
}

}  // namespace

Json maintenance_costs(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    if (group_by == "month") return costs_per_month(db, tenant, period);
    // A grouping that is neither "month" nor "equipment" yields JSON null instead of a list.
    if (group_by != "equipment") return nullptr;
    std::string sql =
        "SELECT equipment_id, COALESCE(SUM(cost), 0), COUNT(*) FROM work_orders WHERE tenant_id = ? AND status = 'Fechada'";
    db::Params params{tenant};
    where_in_period(sql, params, "completed_at", period);
    sql += " GROUP BY equipment_id ORDER BY MIN(completed_at), MIN(id)";
    struct Sum {
        double cost = 0;
        long long count = 0;
    };
    // The hash has no order of its own, so the prefixes are remembered here as they first occur,
    // which is by earliest completion.
    std::vector<std::string> order;
    std::unordered_map<std::string, Sum> sums;
    Fleet fleet(db, tenant);
    prefer_index_reads(db);
    db.each(sql, params, [&](const Row& r) {
        const Equipment* e = fleet.find(r.at(0).int_or(0));
        if (!e) return;  // work orders of missing equipment drop out
        // Keyed by prefix rather than id: equipment that share a prefix are added up in one row.
        auto [it, added] = sums.try_emplace(e->prefix);
        if (added) order.push_back(e->prefix);
        it->second.cost += r.at(1).double_or(0.0);
        it->second.count += r.at(2).int_or(0);
    });
    Json rows = Json::array();
    for (const auto& key : order)
        rows.push_back({{"equipment", key}, {"total_cost", sums[key].cost}, {"work_orders_count", sums[key].count}});
    return rows;
}

Json technician_productivity(db::Session& db, TenantId tenant, const Period& period) {
    // Grouped in the database over the tenant's logs in the order of their tenant index
    // (technician, then work order): no sort, no hash, and only one row per technician.
    std::string sql =
        "SELECT technician, SUM(hours_worked), COUNT(*), COUNT(DISTINCT work_order_id), MIN(id) FROM time_logs"
        " WHERE tenant_id = ?";
    db::Params params{tenant};
    where_in_period(sql, params, "date", period);
    sql += " GROUP BY technician";
    struct Tech {
        std::string name;
        double hours = 0;
        long long logs = 0, work_orders = 0;
        // The smallest log id of the technician. A log belongs to one technician, so no two rows
        // share it and the sort below needs no second criterion.
        int64_t first_log = 0;
    };
    std::vector<Tech> techs;
    // The values fill Tech by position, so the SELECT list and the order of its fields have to
    // change together.
    db.each(sql, params, [&](const Row& r) {
        techs.push_back({r.at(0).text_or(), r.at(1).double_or(0.0), r.at(2).int_or(0), r.at(3).int_or(0), r.at(4).int_or(0)});
    });
    // In the order of each technician's first log.
    std::sort(techs.begin(), techs.end(), [](const Tech& a, const Tech& b) { return a.first_log < b.first_log; });
    Json rows = Json::array();
    for (const auto& t : techs)
        rows.push_back({{"technician", t.name},
                        {"total_hours", t.hours},
                        {"work_orders_count", t.work_orders},
                        {"avg_hours_per_os", round2(t.hours / double(t.logs))}});
    return rows;
}

Json backlog(db::Session& db, TenantId tenant, int64_t year) {
    // Counts every open order of the tenant, whatever year it was created in; only the evolution
    // is limited to the year.
    auto current = db.query(
        "SELECT COUNT(*) FROM work_orders WHERE tenant_id = ? AND status IN ('Aberta', 'Em andamento')", {tenant});
    DateTime from = date::sys_days(date::year(int(year)) / 1 / 1);
    // The first instant of the next year, compared with "<", so that the whole of 31 December is
    // included.
    DateTime to = date::sys_days(date::year(int(year) + 1) / 1 / 1);
    // substr counts from 1: in "2024-05-17" the two characters from position 6 are "05", which the
    // cast turns into 5.
    const std::string month = db.is_postgres() ? "CAST(EXTRACT(MONTH FROM created_at) AS INTEGER)"
                                               : "CAST(substr(created_at, 6, 2) AS INTEGER)";
    Json evolution = Json::array();
    // Counts the orders that are open now by the month they were created in. A month without any
    // has no entry.
    db.each("SELECT " + month + " AS m, COUNT(*) FROM work_orders WHERE tenant_id = ? AND status IN ('Aberta', 'Em andamento')"
            " AND created_at >= ? AND created_at < ? GROUP BY m ORDER BY m",
            {tenant, from, to}, [&](const Row& r) { evolution.push_back({{"month", r.at(0).int_or(0)}, {"count", r.at(1).int_or(0)}}); });
    return {{"current_backlog", current.front().at(0).int_or(0)}, {"evolution", std::move(evolution)}, {"year", year}};
}

// A group_by other than "model" or "category" groups by equipment label.
Json fuel_consumption(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by) {
    // Summed per equipment in the database; equipment in the order of their first fuelling,
    // so the labels made of them appear in order of first occurrence.
    std::string sql =
        "SELECT equipment_id, SUM(COALESCE(quantity, 0)), SUM(COALESCE(total_cost, 0)), COUNT(*) FROM fuelings"
        " WHERE tenant_id = ?";
    db::Params params{tenant};
    where_in_period(sql, params, "date", period);
    sql += " GROUP BY equipment_id ORDER BY MIN(id)";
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
        // Equipment with the same label share one row. Quantities and events are added before
        // dividing, so 300 in 3 fuelings and 100 in 1 give 400 / 4 = 100.
        auto [it, added] = index.try_emplace(label, rows.size());
        if (added) rows.push_back(Sum{label});
        auto& s = rows[it->second];
        s.quantity += r.at(1).double_or(0.0);
        s.cost += r.at(2).double_or(0.0);
        s.events += r.at(3).int_or(0);
    });
    Json grouped = Json::array();
    // The number of events is at least 1, because each grouped row of the query stands for at
    // least one fueling.
    for (const auto& s : rows)
        grouped.push_back({{"label", s.label},
                           {"avg_consumption", round2(s.quantity / double(s.events))},
                           {"events", s.events},
                           {"total_cost", round2(s.cost)}});
    return {{"grouped", std::move(grouped)}};
}

// The period does not limit the figures, which cover all of the tenant's work orders; only its
// label is returned.
Json maintenance_summary(db::Session& db, TenantId tenant, const Period& label_only) {
    auto r = db.query(
        "SELECT COUNT(*),"
        " COALESCE(SUM(CASE WHEN status IN ('Aberta', 'Em andamento') THEN 1 ELSE 0 END), 0),"
        " COALESCE(SUM(CASE WHEN status = 'Fechada' THEN 1 ELSE 0 END), 0),"
        " SUM(cost) FROM work_orders WHERE tenant_id = ?",
        {tenant});
    const Row& row = r.front();
    // SUM gives NULL when there are no orders or none has a cost, and that is returned as 0.
    auto cost = row.at(3).as_double();
    return {{"total_work_orders", row.at(0).int_or(0)},
            {"open_work_orders", row.at(1).int_or(0)},
            {"closed_work_orders", row.at(2).int_or(0)},
            {"total_cost", cost ? Json(*cost) : Json(0)},
            {"period", label_only.label()}};
}

// As in maintenance_summary, the period serves only as a label; the movements are counted from the
// first day of the current month.
Json warehouse_summary(db::Session& db, TenantId tenant, const Period& label_only) {
    auto today = date::year_month_day{date::floor<date::days>(local_now())};
    // Midnight at the start of the month, taken from local time.
    DateTime month_start = date::sys_days(today.year() / today.month() / 1);
    // The subselect comes before the outer WHERE in the text, so its tenant and date are bound
    // first and the tenant a second time at the end. A material with no stock value is worth 0 in
    // the total but does not count as low, because a comparison with NULL falls to the ELSE.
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
