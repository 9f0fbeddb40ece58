/*
 * Turns worked hours (current reading minus initial reading) into pre-alerts and preventive work
 * orders, and answers the alert routes. The engine works per equipment: it loads the active
 * hour-based plans, the existing preventive orders and the open alerts, then compares them with
 * the multiples of each plan's interval. On SQLite it first runs as a dry look on a read snapshot
 * and writes only if that look finds something due; start-up reconciliation makes the same test in
 * bulk before it calls the engine. No table links an order to its milestone, so the wording of the
 * order's title and description is the key that stops duplicates. The route functions at the end
 * compute their lists from plans and orders on each call, and one of them raises an order from a
 * plan on request.
 */
#include "app/services/preventive_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "app/database/database.hpp"
#include "app/http/errors.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/services/stock_notifications.hpp"
#include "app/services/work_orders.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"
#include "app/utils/text.hpp"

namespace zorv {

namespace {

bool is_hour_based(const std::string& interval_type) {
    // Lowering first lets "Horas" and "horas" count alike. Both the accented and the unaccented
    // spelling of the meter type are accepted; another interval type, such as "Tempo", makes the
    // engine skip the plan.
    std::string t = text::lower(interval_type);
    return t == "horímetro" || t == "horimetro" || t == "horas";
}

// Key of an unacknowledged pre-alert: the plan and the milestone it announces. The order is what
// std::set needs, and equality on the double target is exact because targets are whole multiples
// of whole intervals.
struct OpenAlert {
    int64_t plan_id;
    // Worked hours since the initial reading, not a value to be read on the meter.
    double target;
    bool operator<(const OpenAlert& o) const { return plan_id != o.plan_id ? plan_id < o.plan_id : target < o.target; }
};

// The two texts of an existing order that has_order_for searches; nothing else of the order
// matters for deciding whether a milestone is done.
struct PreventiveOrder {
    std::string title;
    std::string description;
};

// The milestone's work order exists when a preventive order of the equipment names the
// plan in its title and the milestone in its description.
bool has_order_for(const std::vector<PreventiveOrder>& orders, const std::string& plan_name, const std::string& milestone_text) {
    // Both texts must be found in the same order. The word "atingir " in front of the number
    // matters: without it, the search for "50 horas" would also hit an order for "250 horas".
    for (const auto& o : orders)
        if (o.title.find(plan_name) != std::string::npos && o.description.find(milestone_text) != std::string::npos)
            return true;
    return false;
}

// Fixed notation with `decimals` digits ("20.0", "250").
std::string fixed(double v, int decimals) {
    char buf[64];
    // Rounds to the given digits, so 19.96 with one decimal gives "20.0". The size argument makes
    // snprintf cut a longer text instead of writing past the buffer.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

void commit_pending(db::Session& db) {
    // Commits only when a transaction is open, so callers can use it without knowing whether
    // earlier steps wrote anything. It also commits whatever the caller had pending in the same
    // session.
    if (db.in_transaction()) db.commit();
}

// What a run decides on, for one hour-based plan.
struct PlanFacts {
    int64_t id;
    std::string name;
    // Hours between milestones, above zero because hour_plan has filtered the row; the divisions
    // by it rely on that.
    double interval;
};

bool hour_plan(const db::Row& p) {
    // A null, zero or negative interval disqualifies the plan here. This is the guard for the
    // later divisions and for the unchecked dereferences of interval_value.
    auto interval = p["interval_value"].as_int();
    return is_hour_based(p["interval_type"].text_or()) && interval && *interval > 0;
}

PlanFacts facts_of(const db::Row& p) {
    // Call only for rows that passed hour_plan: interval_value is dereferenced without a test.
    return {p["id"].int_or(0), p["name"].text_or(), static_cast<double>(*p["interval_value"].as_int())};
}

// Whether a run would create anything: a pre-alert not raised yet, or a reached milestone
// without its work order. The same tests, in the same order, as the run below.
bool anything_due(double worked, const std::vector<PlanFacts>& plans, const std::vector<PreventiveOrder>& existing,
                  const std::set<OpenAlert>& open_alerts) {
    for (const auto& plan : plans) {
        // With 510 hours worked and an interval of 250, cycles is 2 and next is 750. The reached
        // milestones are then 250 and 500, and the pre-alert for 750 starts at 725.
        const double cycles = std::floor(worked / plan.interval);
        const double next = (cycles + 1) * plan.interval;
        // The last tenth of the interval is the warning zone. An open alert for the same plan and
        // milestone keeps repeated readings within that zone from counting as due again.
        if (worked >= next - 0.1 * plan.interval && !open_alerts.count({plan.id, next})) return true;
        for (double k = 1; k <= cycles; ++k)
            if (!has_order_for(existing, plan.name, "atingir " + fixed(k * plan.interval, 0) + " horas")) return true;
    }
    return false;
}

// Same shape as the answer of a real run, so a caller cannot tell a look that found nothing from a
// run that created nothing.
Json nothing_created() {
    Json result = Json::object();
    result["orders_created"] = 0;
    result["alerts_created"] = 0;
    result["orders"] = Json::array();
    result["alerts"] = Json::array();
    return result;
}

// One run of the engine. With `apply` false it only looks: it stops at the first alert or
// work order it would create and tells so in `due`.
struct EngineRun {
    Json result;
    // Set only by a look (apply false). When it is true, result is a null Json and must not be
    // handed to a caller.
    bool due = false;
};

EngineRun run_engine(db::Session& db, int64_t equipment_id, bool apply) {
    auto found = db.find(models::equipments, equipment_id, unscoped());  // any tenant's equipment
    // The early exits answer an empty array rather than an object with zero counts; reconcile_all
    // tests for this difference before it reads the counts.
    if (!found) return {Json::array()};
    const db::Row& equipment = *found;
    auto initial = equipment["initial_horimeter"].as_double();
    auto current = equipment["current_horimeter"].as_double();
    if (!initial || !current) return {Json::array()};
    const double reading = *current;
    const double worked = reading - *initial;
    // A current reading below the initial one gives no usable basis. Exactly zero hours passes and
    // creates nothing, since no milestone is reached and the warning zone starts at 90% of the
    // interval.
    if (worked < 0) return {Json::array()};

    const std::string name = equipment["name"].text_or();
    const std::string prefix = equipment["prefix"].text_or();
    // The equipment's own tenant, written on the new orders whatever tenant the session works for.
    const auto tenant = equipment["tenant_id"].as_int();

    // Three indexed reads per run, whatever the number of plans: the active plans, the
    // equipment's preventive orders and its open alerts.
    auto plans = db.query(models::maintenance_plans.select_all() + " WHERE equipment_id = ? AND is_active = ? ORDER BY id",
                          {equipment_id, true});
    std::vector<db::Row> hour_plans;
    for (const auto& p : plans)
        if (hour_plan(p)) hour_plans.push_back(p);
    Json orders = Json::array();
    Json alerts = Json::array();
    // Without an hour-based plan the orders and alerts are not read at all, and the run falls
    // through to an answer with zero counts.
    if (!hour_plans.empty()) {
        std::vector<PreventiveOrder> existing;
        for (const auto& r : db.query("SELECT title, description FROM work_orders WHERE equipment_id = ? AND type = ?",
                                      {equipment_id, "Preventiva"}))
            existing.push_back({r["title"].text_or(), r["description"].text_or()});
        std::set<OpenAlert> open_alerts;
        for (const auto& r : db.query("SELECT maintenance_plan_id, target_horimeter FROM maintenance_alerts "
                                      "WHERE equipment_id = ? AND is_acknowledged = ?",
                                      {equipment_id, false}))
            open_alerts.insert({r["maintenance_plan_id"].int_or(0), r["target_horimeter"].double_or(0)});
        // The look ends here in both cases, before the first insert, which is what allows it to
        // run inside read_only.
        if (!apply) {
            std::vector<PlanFacts> facts;
            for (const auto& p : hour_plans) facts.push_back(facts_of(p));
            if (anything_due(worked, facts, existing, open_alerts)) return {Json(), true};
            return {nothing_created()};
        }

        for (const auto& plan : hour_plans) {
            const int64_t plan_id = plan["id"].int_or(0);
            const std::string plan_name = plan["name"].text_or();
            const double interval = static_cast<double>(*plan["interval_value"].as_int());
            const double cycles = std::floor(worked / interval);
            // Strictly above the worked hours: at exactly 250 hours with an interval of 250,
            // cycles is 1 and next is 500. The milestone at 250 then belongs to the order loop,
            // not to the pre-alert.
            const double next = (cycles + 1) * interval;
            const double remaining = next - worked;
            const double threshold = next - 0.1 * interval;

            // Initial reading 1000, current 1240 and interval 250 give 240 worked hours, next 250
            // and threshold 225, so an alert with 10.0 hours remaining is raised. The formulas
            // must stay equal to those in anything_due, or a look would disagree with the run.
            if (worked >= threshold && !open_alerts.count({plan_id, next})) {
                std::string message = "Manutenção preventiva próxima para " + name + " (" + prefix + "). Restam " +
                                      fixed(remaining, 1) + " horas para atingir " + fixed(next, 0) + "h.";
                // The row mixes two scales: current_horimeter takes the raw meter reading, while
                // target_horimeter takes worked hours counted from the initial reading. The later
                // acknowledgement finds the row by that worked-hours value.
                int64_t id = db.insert(models::maintenance_alerts, {{"equipment_id", equipment_id},
                                                                    {"maintenance_plan_id", plan_id},
                                                                    {"alert_type", "Previsto"},
                                                                    {"current_horimeter", reading},
                                                                    {"target_horimeter", next},
                                                                    {"hours_remaining", remaining},
                                                                    {"message", message},
                                                                    {"is_acknowledged", false},
                                                                    {"created_at", local_now()}});
                open_alerts.insert({plan_id, next});
                alerts.push_back({{"id", id}, {"message", message}, {"hours_remaining", remaining}});
            }

            bool has_materials = false, materials_known = false;
            // Walks through the reached milestones from the first, not just the latest, so a jump
            // in the reading is caught up. With 760 hours worked, interval 250 and no orders yet,
            // one run creates the orders for 250, 500 and 750.
            for (double k = 1; k <= cycles; ++k) {
                const double milestone = k * interval;
                const std::string milestone_text = "atingir " + fixed(milestone, 0) + " horas";
                if (has_order_for(existing, plan_name, milestone_text)) continue;

                // The shared insertion may retry in a fresh transaction: nothing may be
                // left uncommitted before it.
                commit_pending(db);
                std::string title = "Manutenção Preventiva - " + plan_name;
                // The phrase "atingir N horas" must remain identical to milestone_text, and the
                // title must keep the plan name. If either wording changes, has_order_for no
                // longer recognises the orders and the next run creates them again.
                std::string description = "Manutenção preventiva automática gerada ao atingir " + fixed(milestone, 0) +
                                          " horas trabalhadas. Horímetro atual: " + format_number(reading) +
                                          "h. Plano: " + plan_name;
                std::string number;
                int64_t order_id = insert_work_order(db,
                                                     {{"title", title},
                                                      {"description", description},
                                                      {"priority", plan["priority"]},
                                                      {"estimated_hours", plan["estimated_hours"]},
                                                      {"type", "Preventiva"},
                                                      {"status", "Aberta"},
                                                      {"equipment_id", equipment_id},
                                                      {"created_at", local_now()},
                                                      {"tenant_id", tenant}},
                                                     &number);
                // Keeps the in-memory list in step with the table, so the plans that follow in
                // this run are tested against the new order too.
                existing.push_back({title, description});
                orders.push_back({{"id", order_id}, {"number", number}, {"title", title}});

                // The material check is made at most once per plan, and only when a first order is
                // really created; catching up on several milestones reuses the answer.
                if (!materials_known) {
                    has_materials = !db.query("SELECT 1 FROM maintenance_plan_materials WHERE plan_id = ? LIMIT 1", {plan_id})
                                         .empty();
                    materials_known = true;
                }
                if (has_materials) {
                    // The row is read back because the notification takes a full order row,
                    // including columns that were not part of the insert.
                    auto order = *db.find(models::work_orders, order_id, unscoped());
                    create_stock_notification(
                        db, order, equipment, plan,
                        "Solicitação automática de materiais para manutenção preventiva - " + name + " (" + prefix +
                            "). OS: " + number);
                }
                // The order replaces the warning: the open pre-alert for exactly this milestone is
                // acknowledged in the name of "Sistema". Alerts of other plans or with other
                // targets stay open.
                db.exec("UPDATE maintenance_alerts SET is_acknowledged = ?, acknowledged_by = ?, acknowledged_at = ? "
                        "WHERE equipment_id = ? AND maintenance_plan_id = ? AND is_acknowledged = ? AND target_horimeter = ?",
                        {true, "Sistema", local_now(), equipment_id, plan_id, false, milestone});
                open_alerts.erase({plan_id, milestone});
            }
        }
    }
    // Saves what came after the last order's insertion: its material request and acknowledgement,
    // or a pre-alert raised without an order. Without it those writes would be left in an open
    // transaction.
    commit_pending(db);
    Json result = Json::object();
    result["orders_created"] = orders.size();
    result["alerts_created"] = alerts.size();
    result["orders"] = orders;
    result["alerts"] = alerts;
    return {result};
}

}  // namespace

Json check_and_create_preventive_maintenance(db::Session& db, int64_t equipment_id) {
    // With a transaction already open, the look is skipped and the full run works inside it,
    // committing the caller's pending changes along with its own.
    if (db.dialect() == db::Dialect::SQLite && db.writes() && !db.in_transaction()) {
        // SQLite has one writer at a time, and most readings reach no milestone: look first
        // on a read snapshot, outside the write lock, and take the lock only when there is
        // something to create (the run under the lock reads everything again).
        EngineRun look = db.read_only([&] { return run_engine(db, equipment_id, false); });
        // The look's result is final when nothing is due: either the empty array for an equipment
        // without hour basis or the object with zero counts.
        if (!look.due) return look.result;
    }
    return run_engine(db, equipment_id, true).result;
}

namespace {

// Start-up reconciliation: the facts of every equipment in four reads, then a run of the
// engine only where something is due (a run per equipment would be a few reads each).
void reconcile_all(db::Database& database) {
    db::Session s(database, std::nullopt, true);
    // The four maps are keyed by equipment id and filled in a single snapshot, so the facts of one
    // equipment belong to the same moment.
    std::map<int64_t, double> worked;
    std::map<int64_t, std::vector<PlanFacts>> plans;
    std::map<int64_t, std::vector<PreventiveOrder>> existing;
    std::map<int64_t, std::set<OpenAlert>> open_alerts;
    // Read on a snapshot (on SQLite outside the write lock and its connection's page cache).
    s.read_only([&] {
        for (const auto& r : s.query("SELECT id, initial_horimeter, current_horimeter FROM equipments "
                                     "WHERE initial_horimeter IS NOT NULL AND current_horimeter IS NOT NULL ORDER BY id")) {
            auto initial = r["initial_horimeter"].as_double();
            auto current = r["current_horimeter"].as_double();
            // Applies the same conditions as the engine's early exits; an equipment left out here
            // is not visited below.
            if (initial && current && *current - *initial >= 0) worked[r["id"].int_or(0)] = *current - *initial;
        }
        for (const auto& p : s.query(models::maintenance_plans.select_all() + " WHERE is_active = ? ORDER BY id", {true}))
            if (hour_plan(p)) plans[p["equipment_id"].int_or(0)].push_back(facts_of(p));
        for (const auto& r : s.query("SELECT equipment_id, title, description FROM work_orders WHERE type = ?", {"Preventiva"}))
            existing[r["equipment_id"].int_or(0)].push_back({r["title"].text_or(), r["description"].text_or()});
        for (const auto& r : s.query("SELECT equipment_id, maintenance_plan_id, target_horimeter FROM maintenance_alerts "
                                     "WHERE is_acknowledged = ?",
                                     {false}))
            open_alerts[r["equipment_id"].int_or(0)].insert({r["maintenance_plan_id"].int_or(0), r["target_horimeter"].double_or(0)});
    });

    static const std::vector<PreventiveOrder> no_orders;
    static const std::set<OpenAlert> no_alerts;
    long long orders = 0, alerts = 0;
    for (const auto& [id, hours] : worked) {
        auto p = plans.find(id);
        if (p == plans.end()) continue;
        auto e = existing.find(id);
        auto a = open_alerts.find(id);
        if (!anything_due(hours, p->second, e == existing.end() ? no_orders : e->second,
                          a == open_alerts.end() ? no_alerts : a->second))
            continue;
        // The engine reads everything afresh, so the snapshot only selects candidates and being
        // slightly out of date cannot cause a duplicate order.
        Json result = check_and_create_preventive_maintenance(s, id);
        // The answer is an array if the equipment was deleted or lost its hour basis after the
        // snapshot; reading counts from it would throw.
        if (!result.is_object()) continue;
        orders += result["orders_created"].get<long long>();
        alerts += result["alerts_created"].get<long long>();
    }
    console("🔎 Reconciliação preventiva inicial concluída: " + std::to_string(orders) + " OS, " + std::to_string(alerts) +
            " alertas.");
}

}  // namespace

void reconcile_preventive_at_startup(db::Database& database) {
    try {
        reconcile_all(database);
    } catch (const std::exception& e) {
        // An exception ends the whole pass: equipments later in id order are not run and no totals
        // are printed, but orders already committed stay.
        console(std::string("⚠️ Falha na reconciliação preventiva inicial: ") + e.what());
    }
}

}  // namespace zorv

namespace zorv::preventive {

namespace {

// SQL fragment appended directly to the queries, parentheses included, so it may contain only
// fixed literals and never input.
const std::string kOpenStatuses = "('Aberta', 'Em andamento')";

struct OpenOrder {
    int64_t id;
    std::string number;
};

}  // namespace

// Answers the hour and calendar alerts of a tenant without writing anything. Orders are matched by
// equipment, not by plan, so two plans of one equipment show the same open order.
Json preventive_alerts(db::Session& db, TenantId tenant) {
    Json alerts = Json::array();
    try {
        auto plans = db.query(
            "SELECT p.id, p.equipment_id, p.type, p.description, p.interval_type, p.interval_value, p.created_at, "
            "e.name AS equipment_name, e.initial_horimeter, e.current_horimeter "
            "FROM maintenance_plans p JOIN equipments e ON e.id = p.equipment_id WHERE p.tenant_id = ? ORDER BY p.id",
            {tenant});
        // The first open preventive order and the last completion of each equipment: two
        // reads for the whole list.
        std::map<int64_t, OpenOrder> open_orders;
        for (const auto& r : db.query("SELECT id, equipment_id, number FROM work_orders WHERE tenant_id = ? AND type = ? "
                                      "AND status IN " + kOpenStatuses + " ORDER BY id",
                                      {tenant, "Preventiva"}))
            open_orders.try_emplace(r["equipment_id"].int_or(0), OpenOrder{r["id"].int_or(0), r["number"].text_or()});
        std::map<int64_t, DateTime> last_completion;
        for (const auto& r : db.query("SELECT equipment_id, MAX(completed_at) AS completed FROM work_orders "
                                      "WHERE tenant_id = ? AND type = ? AND status = ? GROUP BY equipment_id",
                                      {tenant, "Preventiva", "Fechada"}))
            if (auto t = r["completed"].as_datetime()) last_completion[r["equipment_id"].int_or(0)] = *t;

        const DateTime now = local_now();
        std::vector<std::pair<Json, bool>> found;  // (alert, is overdue)
        for (const auto& plan : plans) {
            const int64_t equipment_id = plan["equipment_id"].int_or(0);
            auto open = open_orders.find(equipment_id);
            Json alert = Json::object();
            alert["plan_id"] = plan["id"].int_or(0);
            alert["equipment_id"] = equipment_id;
            alert["equipment_name"] = plan["equipment_name"].to_json();
            alert["maintenance_type"] = plan["type"].to_json();
            alert["description"] = plan["description"].to_json();
            alert["priority"] = "high";
            alert["alert_type"] = "";
            alert["message"] = "";
            alert["overdue_amount"] = 0;
            alert["next_due"] = nullptr;
            alert["existing_work_order"] = open != open_orders.end() ? Json(open->second.number) : Json();
            alert["existing_work_order_id"] = open != open_orders.end() ? Json(open->second.id) : Json();

            const std::string interval_type = plan["interval_type"].text_or();
            const int64_t interval = plan["interval_value"].int_or(0);
            // Skips the half-built alert before the interval is used as a divisor or as a number
            // of days.
            if (interval <= 0) continue;
            if (is_hour_based(interval_type)) {
                auto initial = plan["initial_horimeter"].as_double();
                auto current = plan["current_horimeter"].as_double();
                if (!initial || !current) continue;
                const double worked = *current - *initial;
                const double i = static_cast<double>(interval);
                // Since next is above the worked hours, this branch yields only upcoming alerts.
                // For 230 worked hours and interval 250, remaining is 20, the message says "20.0
                // horas" and next_due is "250.0h".
                const double next = (std::floor(worked / i) + 1) * i;
                const double remaining = next - worked;
                if (worked < next - 0.1 * i) continue;
                std::string message = "Manutenção em " + fixed(remaining, 1) + " horas (90% atingido)";
                if (open != open_orders.end())
                    message += " - OS nº " + open->second.number + " - Plano de " + std::to_string(interval) + " horas";
                alert["alert_type"] = "upcoming";
                alert["priority"] = "medium";
                alert["message"] = message;
                alert["next_due"] = fixed(next, 1) + "h";
                found.emplace_back(std::move(alert), false);
            } else if (interval_type == "Tempo") {
                DateTime base;
                // Calendar plans count from the equipment's last closed preventive order, else
                // from the plan's creation, else from now, which places the due date one full
                // interval ahead.
                if (auto done = last_completion.find(equipment_id); done != last_completion.end()) base = done->second;
                else base = plan["created_at"].as_datetime().value_or(now);
                const DateTime due = base + std::chrono::hours(24 * interval);
                // Zero or positive once the due date is reached, negative before it. An interval
                // of 30 days with the base 35 days back gives 5, overdue; a base 25 days back
                // gives -5, upcoming in 5 days.
                const long long d = days_between(due, now);
                std::string suffix;
                if (open != open_orders.end())
                    suffix = " - OS nº " + open->second.number + " - Plano de " + std::to_string(interval) + " dias";
                if (d >= 0) {
                    alert["alert_type"] = "overdue";
                    alert["priority"] = "high";
                    alert["message"] = "Manutenção vencida há " + std::to_string(d) + " dias" + suffix;
                    alert["overdue_amount"] = d;
                    found.emplace_back(std::move(alert), true);
                } else if (d >= -7) {
                    // Seven days is the warning window; a plan due later than that produces no
                    // entry.
                    alert["alert_type"] = "upcoming";
                    alert["priority"] = "medium";
                    alert["message"] = "Manutenção em " + std::to_string(-d) + " dias" + suffix;
                    alert["next_due"] = to_br_date(due);
                    found.emplace_back(std::move(alert), false);
                }
            }
        }
        // Upcoming first (evaluation order), then overdue from the largest amount down.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            if (a.second != b.second) return !a.second;
            // Upcoming alerts carry 0 here and compare equal, so the stable sort leaves them in
            // plan order.
            return a.first["overdue_amount"].template get<long long>() > b.first["overdue_amount"].template get<long long>();
        });
        long long overdue = 0, upcoming = 0;
        for (auto& [alert, is_overdue] : found) {
            (is_overdue ? overdue : upcoming)++;
            alerts.push_back(std::move(alert));
        }
        Json out = Json::object();
        out["alerts"] = alerts;
        out["total_alerts"] = alerts.size();
        out["overdue_count"] = overdue;
        out["upcoming_count"] = upcoming;
        return out;
    } catch (const std::exception& e) {
        // Clears the failed transaction so that the session can be used again. The failure is
        // reported in an "error" key beside empty results, not thrown.
        if (db.in_transaction()) db.rollback();
        return {{"alerts", Json::array()}, {"total_alerts", 0}, {"overdue_count", 0}, {"upcoming_count", 0}, {"error", e.what()}};
    }
}

// Lists plans without looking at any meter reading or open order, so an entry does not mean that
// maintenance is near.
Json simplified_alerts(db::Session& db, TenantId tenant) {
    auto plans = db.query(
        "SELECT p.id, p.equipment_id, p.name, p.priority, p.estimated_hours, e.name AS equipment_name, "
        "e.prefix AS equipment_prefix FROM maintenance_plans p JOIN equipments e ON e.id = p.equipment_id "
        "WHERE p.tenant_id = ? AND p.is_active = ? AND p.interval_type IN (?, ?) ORDER BY p.id",
        {tenant, true, "Horímetro", "Horas"});
    Json out = Json::array();
    for (const auto& p : plans) {
        Json a = Json::object();
        // Plan id and equipment id joined as text: plan 7 of equipment 3 gives "7_3".
        a["id"] = std::to_string(p["id"].int_or(0)) + "_" + std::to_string(p["equipment_id"].int_or(0));
        a["equipment_id"] = p["equipment_id"].int_or(0);
        a["equipment_name"] = p["equipment_name"].to_json();
        a["equipment_prefix"] = p["equipment_prefix"].to_json();
        a["plan_id"] = p["id"].int_or(0);
        a["plan_name"] = p["name"].to_json();
        a["alert_type"] = "Previsto";
        a["message"] = "Manutenção preventiva programada (sistema simplificado)";
        a["priority"] = p["priority"].to_json();
        a["estimated_hours"] = p["estimated_hours"].to_json();
        out.push_back(std::move(a));
    }
    // Every entry is "Previsto"; the rank order ("Vencido", "Crítico", "Previsto") keeps plan order.
    auto rank = [](const Json& a) {
        const std::string t = a["alert_type"];
        return t == "Vencido" ? 0 : t == "Crítico" ? 1 : t == "Previsto" ? 2 : 3;
    };
    std::stable_sort(out.begin(), out.end(), [&](const Json& a, const Json& b) { return rank(a) < rank(b); });
    return out;
}

// Raises an order whether or not the plan is due, unless the equipment already has an open
// preventive one. Plan and equipment must both belong to the tenant, otherwise it throws a 404.
Json work_order_from_alert(db::Session& db, TenantId tenant, int64_t plan_id) {
    auto plan = db.query(models::maintenance_plans.select_all() + " WHERE id = ? AND tenant_id = ?", {plan_id, tenant}).first();
    if (!plan) throw http::HttpError(404, "Plano de manutenção não encontrado");
    const int64_t equipment_id = (*plan)["equipment_id"].int_or(0);
    auto equipment = db.query(models::equipments.select_all() + " WHERE id = ? AND tenant_id = ?", {equipment_id, tenant}).first();
    if (!equipment) throw http::HttpError(404, "Equipamento não encontrado");

    // The test covers the whole equipment: an open order raised from another of its plans also
    // stops the creation, and its id is answered instead.
    auto open = db.query("SELECT id FROM work_orders WHERE equipment_id = ? AND type = ? AND status IN " + kOpenStatuses +
                             " ORDER BY id LIMIT 1",
                         {equipment_id, "Preventiva"})
                    .first();
    if (open)
        return {{"message", "Já existe uma ordem de serviço aberta para este plano"}, {"work_order_id", (*open)["id"].int_or(0)}};

    const std::string equipment_name = (*equipment)["name"].text_or();
    std::string description = (*plan)["description"].text_or("");
    if (description.empty()) description = "Manutenção preventiva conforme plano: " + (*plan)["type"].text_or();
    double estimated = (*plan)["estimated_hours"].double_or(0.0);
    // A missing estimate and a stored 0 are treated alike and become 2 hours.
    if (estimated == 0.0) estimated = 2.0;
    // Needed for the same reason as in the engine: insert_work_order may retry in a fresh
    // transaction, so earlier work must not hang on it.
    commit_pending(db);
    std::string number;
    int64_t order_id = insert_work_order(db,
                                         {{"title", "Manutenção Preventiva - " + equipment_name},
                                          {"description", description},
                                          {"equipment_id", equipment_id},
                                          {"priority", "Média"},
                                          {"type", "Preventiva"},
                                          {"status", "Aberta"},
                                          {"estimated_hours", estimated},
                                          {"tenant_id", (*equipment)["tenant_id"]}},
                                         &number, /*restart_when_unreadable=*/true);
    // Read before the material request is tried, so the answer below can still be built from this
    // row after a rollback.
    auto order = *db.find(models::work_orders, order_id, unscoped());
    try {
        create_stock_notification(db, order, *equipment, *plan,
                                  "Materiais necessários para preventiva gerada via alerta - " + equipment_name + " (" +
                                      (*equipment)["prefix"].text_or() + "). OS: " + number);
        db.commit();
    } catch (const std::exception&) {
        db.rollback();  // the work order stands without its material request
    }
    Json wo = Json::object();
    wo["id"] = order_id;
    wo["title"] = order["title"].to_json();
    wo["description"] = order["description"].to_json();
    wo["priority"] = order["priority"].to_json();
    wo["status"] = order["status"].to_json();
    wo["equipment_name"] = equipment_name;
    return {{"message", "Ordem de serviço gerada com sucesso"}, {"work_order_id", order_id}, {"work_order", wo}};
}

}  // namespace zorv::preventive
