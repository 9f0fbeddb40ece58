/*
 * Builds the JSON for one tenant's dashboard: counts, charts, recent events and alerts. The
 * functions only read, and none depends on another having run first. Those that compare dates with
 * the clock take now as an argument, so calls given the same now work with the same time windows.
 * Two functions take no session and return fixed content. The helpers at the top supply the shared
 * wording, the event format and the SQL that differs between databases.
 */
#include "app/services/dashboard.hpp"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/utils/text.hpp"

namespace zorv::dashboard {

using namespace std::chrono;
using db::Value;

namespace {

// Applied after the sources of recent_activities are merged; their own limits allow up to 10 + 8 +
// 5 + 3 + 3 = 29 candidates.
constexpr int kMaxActivities = 10;
// The alert's threshold is fixed; it does not look at each material's minimum.
constexpr double kLowStockAlertThreshold = 10.0;

// Adds the "s" only above 1, so 0 stays singular: "0 minuto", "1 hora", "2 horas". It suits only
// words whose plural is a plain "s".
std::string plural(long long n, const std::string& word) { return std::to_string(n) + " " + word + (n > 1 ? "s" : ""); }

// Seconds of (completed_at - created_at), written for each database.
std::string resolution_seconds(const db::Session& db) {
    // Both expressions give seconds, so the caller can use one formula. julianday counts in days,
    // hence the factor: half a day is 0.5 × 86400 = 43200.
    return db.is_postgres() ? "EXTRACT(EPOCH FROM (completed_at - created_at))"
                            : "(julianday(completed_at) - julianday(created_at)) * 86400.0";
}

// Null and empty text both give the fallback, so a blank field does not leave a gap in the
// description.
std::string text_or_default(const Value& v, const std::string& fallback) {
    auto t = v.as_text();
    return (t && !t->empty()) ? *t : fallback;
}

// Gives the events of all sources one shape so they can be sorted together. The date must be a
// string, even if empty, because the sort reads it as one.
Json activity(std::string type, std::string title, std::string description, std::string time, std::string date) {
    return Json{{"type", std::move(type)},
                {"title", std::move(title)},
                {"description", std::move(description)},
                {"time", std::move(time)},
                {"date", std::move(date)}};
}

// The ISO text and the relative time of a row's date-time (both empty without one).
std::pair<std::string, std::string> when(const Value& v, DateTime now) {
    auto t = v.as_datetime();
    if (!t) return {"", ""};
    // The pair is date first, then relative time, while activity takes time before date; callers
    // swap the two when passing them on.
    return {to_iso(*t), relative_time(*t, now)};
}

}  // namespace

std::string relative_time(DateTime then, DateTime now) {
    // Whole seconds elapsed (the cast truncates, which floors a non-negative span); a
    // row dated ahead of the clock has not happened "ago" at all.
    long long elapsed = std::max<long long>(0, duration_cast<seconds>(now - then).count());
    // Only the largest unit is reported: 90000 seconds are 1 day with 3600 left over, and the text
    // is "Há 1 dia".
    long long days = elapsed / 86400;
    long long rest = elapsed % 86400;
    if (days > 0) return "Há " + plural(days, "dia");
    // The comparison is strict, so exactly 3600 seconds read "Há 60 minutos" and 3601 read "Há 1
    // hora". Anything under a minute reads "Há 0 minuto".
    if (rest > 3600) return "Há " + plural(rest / 3600, "hora");
    return "Há " + plural(rest / 60, "minuto");
}

// Reads each of the three tables once and counts with conditional sums, so the figures taken from
// one table describe the same moment. An order can fall into several counts, such as pending,
// overdue and today.
Json metrics(db::Session& db, TenantId tenant, DateTime now) {
    // Midnight of the day that now falls in, on whatever clock the caller uses. Today runs from
    // here up to, but not including, the next midnight.
    auto today = date::floor<date::days>(now);
    DateTime today_start = time_point_cast<microseconds>(today);
    DateTime tomorrow_start = today_start + hours(24);

    // Inserted twice into the query below, once for the count and once for the seconds. Each copy
    // brings its own placeholder, which is why the 30-day limit is bound twice.
    const std::string resolved = "status = 'Fechada' AND completed_at >= ? AND created_at IS NOT NULL";
    // The bound values must follow the order of the question marks in the text. Orders without a
    // due date match neither the overdue nor the preventive test, as a comparison with NULL is not
    // true. The preventive count takes in everything due within seven days, including what is
    // already late. COALESCE is needed because SUM over no rows is NULL. An aggregate without
    // GROUP BY returns exactly one row, so front() has one even for a new tenant.
    auto orders = db.query(
        "SELECT"
        " COALESCE(SUM(CASE WHEN status IN ('Aberta', 'Em andamento') THEN 1 ELSE 0 END), 0) AS pending,"
        " COALESCE(SUM(CASE WHEN status <> 'Fechada' AND due_date < ? THEN 1 ELSE 0 END), 0) AS overdue,"
        " COALESCE(SUM(CASE WHEN created_at >= ? AND created_at < ? THEN 1 ELSE 0 END), 0) AS today,"
        " COALESCE(SUM(CASE WHEN status = 'Em andamento' THEN 1 ELSE 0 END), 0) AS in_progress,"
        " COALESCE(SUM(CASE WHEN type = 'Preventiva' AND status <> 'Fechada' AND due_date <= ? THEN 1 ELSE 0 END), 0)"
        " AS preventive,"
        " COALESCE(SUM(CASE WHEN " + resolved + " THEN 1 ELSE 0 END), 0) AS resolved,"
        " COALESCE(SUM(CASE WHEN " + resolved + " THEN " + resolution_seconds(db) + " ELSE 0 END), 0)"
        " AS resolved_seconds"
        " FROM work_orders WHERE tenant_id = ?",
        {Value(now), Value(today_start), Value(tomorrow_start), Value(now + hours(24 * 7)),
         Value(now - hours(24 * 30)), Value(now - hours(24 * 30)), Value(tenant)})
                      .front();
    // Low means at or below the material's own minimum, unlike the fixed threshold in
    // system_alerts.
    auto stock = db.query(
                       "SELECT COUNT(*) AS total,"
                       " COALESCE(SUM(CASE WHEN current_stock <= minimum_stock THEN 1 ELSE 0 END), 0) AS low"
                       " FROM materials WHERE tenant_id = ?",
                       {Value(tenant)})
                     .front();
    auto fleet = db.query(
                       "SELECT COUNT(*) AS total,"
                       " COALESCE(SUM(CASE WHEN status = 'Manutenção' THEN 1 ELSE 0 END), 0) AS maintenance"
                       " FROM equipments WHERE tenant_id = ?",
                       {Value(tenant)})
                     .front();

    // Active equipment is derived below as the total minus the units in maintenance, so any other
    // status, or none, counts as active.
    int64_t total_equipment = fleet["total"].int_or(0);
    int64_t in_maintenance = fleet["maintenance"].int_or(0);
    int64_t resolved_count = orders["resolved"].int_or(0);
    Json avg_resolution = 0;
    // Without a resolved order the average stays 0 and the division is skipped. One order that
    // took 10000 seconds gives 10000 / 3600 = 2.777…, reported as 2.78 hours.
    if (resolved_count > 0) {
        double hours_avg = orders["resolved_seconds"].double_or(0.0) / 3600.0 / static_cast<double>(resolved_count);
        avg_resolution = std::round(hours_avg * 100.0) / 100.0;
    }

    return Json{{"pending_maintenance", orders["pending"].int_or(0)},
                {"overdue_maintenance", orders["overdue"].int_or(0)},
                {"materials_stock", stock["total"].int_or(0)},
                {"low_stock", stock["low"].int_or(0)},
                {"operational_efficiency", 0},
                {"active_equipment", total_equipment - in_maintenance},
                {"total_equipment", total_equipment},
                {"os_today", orders["today"].int_or(0)},
                {"os_in_progress", orders["in_progress"].int_or(0)},
                {"equipment_maintenance", in_maintenance},
                {"avg_resolution_time", avg_resolution},
                {"preventive_alerts", orders["preventive"].int_or(0)}};
}

Json status_chart(db::Session& db, TenantId tenant, StatusChart which) {
    // A table name cannot be a bound parameter, so it is chosen from two literals through the enum
    // and no outside text enters the SQL.
    const std::string table = which == StatusChart::WorkOrders ? "work_orders" : "equipments";
    auto rows = db.query("SELECT status, COUNT(*) AS n FROM " + table + " WHERE tenant_id = ? GROUP BY status ORDER BY status",
                         {Value(tenant)});
    Json labels = Json::array();
    Json data = Json::array();
    // The two arrays run in parallel: the label at a position belongs to the count at the same
    // position, so both must be filled in the same pass.
    for (const auto& r : rows) {
        labels.push_back(r["status"].to_json());
        data.push_back(r["n"].int_or(0));
    }
    return Json{{"labels", labels}, {"data", data}};
}

// Gathers events from five sources, each with its own limit, then merges, sorts and cuts them. The
// windows are seven days for orders and new equipment, three for stock movements and two for
// fuelings; low stock is a present state and has none.
Json recent_activities(db::Session& db, TenantId tenant, DateTime now) {
    std::vector<Json> out;

    auto orders = db.query(
        "SELECT number, title, status, created_at FROM work_orders"
        " WHERE tenant_id = ? AND created_at >= ? ORDER BY created_at DESC, id DESC LIMIT 10",
        {Value(tenant), Value(now - hours(24 * 7))});
    for (const auto& r : orders) {
        std::string status = r["status"].text_or();
        // The defaults cover an open order and any status not named below. The date shown is the
        // creation date in every case, also for an order already closed.
        const char* type = "primary";
        const char* title = "Nova Ordem de Serviço";
        if (status == "Fechada") type = "success", title = "Manutenção Concluída";
        else if (status == "Em andamento") type = "info", title = "Manutenção em Andamento";
        auto [date, time] = when(r["created_at"], now);
        out.push_back(activity(type, title, "OS " + r["number"].text_or() + " - " + r["title"].text_or(), time, date));
    }

    // The inner join supplies the name and unit, so a movement whose material no longer exists is
    // left out.
    auto movements = db.query(
        "SELECT m.type, m.quantity, m.date, mat.name, mat.unit FROM stock_movements m"
        " JOIN materials mat ON mat.id = m.material_id"
        " WHERE m.tenant_id = ? AND m.date >= ? ORDER BY m.date DESC, m.id DESC LIMIT 8",
        {Value(tenant), Value(now - hours(24 * 3))});
    for (const auto& r : movements) {
        std::string kind = r["type"].text_or();
        const char* type = "info";
        const char* title = "Ajuste de Estoque";
        if (kind == "Entrada") type = "success", title = "Material Recebido";
        else if (kind == "Saída") type = "warning", title = "Material Utilizado";
        auto [date, time] = when(r["date"], now);
        // The sign is dropped because the title already tells the direction: a stored -5 is shown
        // as 5.
        std::string description = r["name"].text_or() + " - " + format_number(std::fabs(r["quantity"].double_or(0.0))) +
                                  " " + r["unit"].text_or();
        out.push_back(activity(type, title, description, time, date));
    }

    auto fuelings = db.query(
        "SELECT f.quantity, f.date, e.name FROM fuelings f JOIN equipments e ON e.id = f.equipment_id"
        " WHERE f.tenant_id = ? AND f.date >= ? ORDER BY f.date DESC, f.id DESC LIMIT 5",
        {Value(tenant), Value(now - hours(24 * 2))});
    for (const auto& r : fuelings) {
        auto [date, time] = when(r["date"], now);
        out.push_back(activity("info", "Abastecimento Realizado",
                               r["name"].text_or() + " - " + format_number(r["quantity"].double_or(0.0)) + "L", time,
                               date));
    }

    auto equipment = db.query(
        "SELECT name, model, created_at FROM equipments"
        " WHERE tenant_id = ? AND created_at >= ? ORDER BY created_at DESC, id DESC LIMIT 3",
        {Value(tenant), Value(now - hours(24 * 7))});
    for (const auto& r : equipment) {
        auto [date, time] = when(r["created_at"], now);
        out.push_back(activity("primary", "Equipamento Cadastrado",
                               r["name"].text_or() + " - " + text_or_default(r["model"], "N/A"), time, date));
    }

    // Only active materials are listed here, whereas the low-stock count in metrics includes
    // inactive ones.
    auto low = db.query(
        "SELECT name, unit, current_stock FROM materials"
        " WHERE tenant_id = ? AND is_active = ? AND current_stock <= minimum_stock ORDER BY id LIMIT 3",
        {Value(tenant), Value(true)});
    // These alerts carry the current time as their date and so sort ahead of older events. With
    // three of them, as few as seven places remain for the rest.
    std::string now_iso = to_iso(now);
    for (const auto& r : low) {
        out.push_back(activity("warning", "Alerta de Estoque",
                               r["name"].text_or() + " - Estoque baixo (" +
                                   format_number(r["current_stock"].double_or(0.0)) + " " + r["unit"].text_or() + ")",
                               "Agora", now_iso));
    }

    // Newest first by the ISO text; equal dates keep their source order.
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
        // get_ref throws if the date is not a string; building all the entries through activity
        // ensures that it is. An empty date compares lowest and ends up last.
        return a["date"].get_ref<const std::string&>() > b["date"].get_ref<const std::string&>();
    });
    if (out.size() > kMaxActivities) out.resize(kMaxActivities);
    return Json(out);
}

Json equipment_status(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& r : db.query("SELECT name, status FROM equipments WHERE tenant_id = ? ORDER BY id", {Value(tenant)})) {
        std::string stored = r["status"].text_or();
        out.push_back({{"name", r["name"].to_json()},
                       {"status", stored.empty() ? "Operacional" : stored},
                       {"efficiency", 0},
                       {"color", stored == "Operacional" ? "success" : "warning"}});
    }
    return out;
}

Json system_alerts(db::Session& db, TenantId tenant, DateTime now) {
    // Overdue here covers only open and in-progress orders, while metrics counts any status other
    // than closed. The stock test is strict, so a stock of exactly 10 raises no alert.
    auto counts = db.query(
                        "SELECT"
                        " (SELECT COUNT(*) FROM work_orders WHERE tenant_id = ? AND status IN ('Aberta', 'Em andamento')"
                        " AND due_date < ?) AS overdue,"
                        " (SELECT COUNT(*) FROM materials WHERE tenant_id = ? AND current_stock < ?) AS low_stock",
                        {Value(tenant), Value(now), Value(tenant), Value(kLowStockAlertThreshold)})
                      .front();
    std::string timestamp = to_iso(now);
    Json out = Json::array();
    // An alert is added only for a count above zero, so an empty array means there is nothing to
    // report.
    if (int64_t n = counts["overdue"].int_or(0); n > 0)
        out.push_back({{"type", "warning"},
                       {"title", "Manutenções em Atraso"},
                       {"message", std::to_string(n) + " manutenção(ões) em atraso"},
                       {"timestamp", timestamp}});
    if (int64_t n = counts["low_stock"].int_or(0); n > 0)
        out.push_back({{"type", "info"},
                       {"title", "Estoque Baixo"},
                       {"message", std::to_string(n) + " material(is) com estoque baixo"},
                       {"timestamp", timestamp}});
    return out;
}

Json performance_data() {
    Json labels = Json::array({"Jan", "Fev", "Mar", "Abr", "Mai", "Jun", "Jul", "Ago", "Set", "Out", "Nov", "Dez"});
    // Each series holds twelve values to match the twelve month labels; change one and the other
    // has to follow.
    auto series = [](const char* label, const char* border, const char* background) {
        return Json{{"label", label},
                    {"data", Json(std::vector<int>(12, 0))},
                    {"borderColor", border},
                    {"backgroundColor", background},
                    {"borderWidth", 3},
                    {"fill", true},
                    {"tension", 0.4}};
    };
    return Json{{"labels", labels},
                {"datasets", Json::array({series("Eficiência (%)", "#3498db", "rgba(52, 152, 219, 0.1)"),
                                          series("Disponibilidade (%)", "#27ae60", "rgba(39, 174, 96, 0.1)")})}};
}

Json page_metrics(db::Session& db, TenantId tenant) {
    // Three independent subqueries share one row and one round trip. Each has its own placeholder,
    // so the tenant is bound three times. COUNT gives 0 and not NULL on an empty table, so
    // COALESCE is not needed.
    auto counts = db.query(
                        "SELECT"
                        " (SELECT COUNT(*) FROM equipments WHERE tenant_id = ?) AS equipments,"
                        " (SELECT COUNT(*) FROM work_orders WHERE tenant_id = ? AND status IN ('Aberta', 'Em andamento'))"
                        " AS pending,"
                        " (SELECT COUNT(*) FROM materials WHERE tenant_id = ?) AS materials",
                        {Value(tenant), Value(tenant), Value(tenant)})
                      .front();
    int64_t equipments = counts["equipments"].int_or(0);
    // Only the counts that are cheap to know are filled in here; the page's script
    // replaces them with the live figures.
    return Json{{"total_equipments", equipments},
                {"active_equipments", equipments},
                {"pending_maintenance", counts["pending"].int_or(0)},
                {"overdue_maintenance", 0},
                {"total_materials", counts["materials"].int_or(0)},
                {"low_stock_items", 0},
                {"efficiency_rate", 0}};
}

Json recent_maintenance(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    // The left join keeps orders that have no equipment. The tenant test sits in the join
    // condition: in WHERE it would drop those orders, while here an unmatched one just gets a null
    // prefix and name. The CASE puts undated orders last on both databases, as PostgreSQL would
    // otherwise sort NULL first in descending order.
    auto rows = db.query(
        "SELECT wo.number, wo.equipment_id, wo.description, wo.status, wo.created_at, e.prefix, e.name"
        " FROM work_orders wo LEFT JOIN equipments e ON e.id = wo.equipment_id AND e.tenant_id = wo.tenant_id"
        " WHERE wo.tenant_id = ?"
        " ORDER BY CASE WHEN wo.created_at IS NULL THEN 1 ELSE 0 END, wo.created_at DESC, wo.id DESC LIMIT 5",
        {Value(tenant)});
    for (const auto& r : rows) {
        auto equipment_id = r["equipment_id"].as_int();
        std::string status = text::lower(r["status"].text_or());
        auto created = r["created_at"].as_datetime();
        // Besides the figures of the page's context, what the page shows people: the
        // order's number and the equipment as it is known on site ("ESC-100 · Escavadeira").
        std::string prefix = r["prefix"].text_or();
        std::string name = r["name"].text_or();
        // Joins with the separator only when both parts exist; with one part missing it is the
        // other alone, and with neither it is empty.
        std::string label = prefix.empty() ? name : (name.empty() ? prefix : prefix + " · " + name);
        // The type is derived from the description, not from the order's type column: "Revisão
        // Preventiva" is lowered and contains "preventiva", while any other text, or none, gives
        // "corretiva". equipment_name needs only the id on the order, so it is filled even when
        // the join found nothing.
        out.push_back(
            {{"equipment_name", equipment_id ? "Equipamento " + std::to_string(*equipment_id) : std::string("N/A")},
             {"type", text::lower(r["description"].text_or()).find("preventiva") != std::string::npos ? "preventiva"
                                                                                                       : "corretiva"},
             {"status", status.empty() ? "pendente" : status},
             {"date", created ? to_br_date(*created) : std::string("N/A")},
             {"number", r["number"].text_or()},
             {"equipment_label", label}});
    }
    return out;
}

// Reads no data, so the message is the same whatever the tenant's state; alerts computed from
// stored rows come from system_alerts.
Json page_alerts() {
    return Json::array({{{"type", "info"},
                         {"icon", "info-circle"},
                         {"title", "Sistema OK!"},
                         {"message", "Todos os sistemas estão funcionando normalmente."}}});
}

}  // namespace zorv::dashboard
