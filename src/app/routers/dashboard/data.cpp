// JSON routes of the dashboard: {"success": true, "data": ...}.
#include "app/context.hpp"
#include "app/routers/dashboard/routes.hpp"
#include "app/services/dashboard.hpp"
#include "app/utils/json_schema.hpp"

namespace zorv::routers::dashboard_routes {

namespace {

// Wraps the figures in the envelope that answer() describes; every handler here ends in it on
// success.
http::Response ok(Context& c, Json data) { return c.json(Json{{"success", true}, {"data", std::move(data)}}); }

// The local time is read once and passed in, so the service can measure its day-based figures
// against one instant.
http::Response metrics(Context& c) {
    TenantId tenant = c.tenant();
    return ok(c, dashboard::metrics(c.db(), tenant, local_now()));
}

// The chart routes report a database failure in the answer instead of failing.
http::Response chart(Context& c, dashboard::StatusChart which) {
    // Taken before the try, so a refusal over the tenant fails the request as usual and is not
    // reported as a chart error.
    TenantId tenant = c.tenant();
    try {
        return ok(c, dashboard::status_chart(c.db(), tenant, which));
    } catch (const db::DatabaseError& e) {
        // Ends the failed unit of work before answering. The answer leaves through c.json() like a
        // good one, so a client must look at "success" and not rely on the status. Only
        // DatabaseError is handled this way; other exceptions pass on.
        c.db().rollback();
        return c.json(Json{{"success", false}, {"error", e.what()}});
    }
}

// The two chart routes differ only in the enumerator they hand to chart(), so they share
// chart_schema.
http::Response os_by_status(Context& c) { return chart(c, dashboard::StatusChart::WorkOrders); }
http::Response equipment_by_status(Context& c) { return chart(c, dashboard::StatusChart::Equipment); }

http::Response recent_activities(Context& c) {
    TenantId tenant = c.tenant();
    return ok(c, dashboard::recent_activities(c.db(), tenant, local_now()));
}

http::Response equipment_status(Context& c) {
    TenantId tenant = c.tenant();
    return ok(c, dashboard::equipment_status(c.db(), tenant));
}

http::Response system_alerts(Context& c) {
    TenantId tenant = c.tenant();
    return ok(c, dashboard::system_alerts(c.db(), tenant, local_now()));
}

// performance_data() gets neither session nor tenant, so nothing about the caller is handed to it,
// though the route still demands a tenant.
http::Response performance_data(Context& c) {
    return ok(c, dashboard::performance_data());
}

namespace js = json_schema;

// {"success": true, "data": data}; the charts may answer {"success": false, "error": text}.
Json answer(Json data) { return js::object({{"success", js::boolean()}}, {{"data", std::move(data)}, {"error", js::text()}}); }

// The counts are whole numbers; the efficiency and the average time may have fractions and are
// therefore declared as numbers.
Json metrics_schema() {
    js::Props counts;
    for (const char* k : {"pending_maintenance", "overdue_maintenance", "materials_stock", "low_stock", "active_equipment",
                          "total_equipment", "os_today", "os_in_progress", "equipment_maintenance", "preventive_alerts"})
        counts.emplace_back(k, js::integer());
    counts.emplace_back("operational_efficiency", js::number());
    counts.emplace_back("avg_resolution_time", js::number());
    return answer(js::object(counts));
}

// A label may be null, so a client must not assume text when it draws the chart.
Json chart_schema() {
    return answer(js::object({{"labels", js::array_of(js::nullable(js::text()))}, {"data", js::array_of(js::integer())}}));
}

Json activities_schema() {
    return answer(js::array_of(js::object({{"type", js::text()},
                                           {"title", js::text()},
                                           {"description", js::text()},
                                           {"time", js::text()},
                                           {"date", js::text()}})));
}

// color is held to two values; a third one from dashboard::equipment_status would have to be added
// here.
Json equipment_status_schema() {
    return answer(js::array_of(js::object({{"name", js::nullable(js::text())},
                                           {"status", js::text()},
                                           {"efficiency", js::number()},
                                           {"color", js::one_of_texts({"success", "warning"})}})));
}

Json alerts_schema() {
    return answer(js::array_of(
        js::object({{"type", js::text()}, {"title", js::text()}, {"message", js::text()}, {"timestamp", js::text()}})));
}

// datasets may hold several series, which share the one list of labels.
Json performance_schema() {
    Json series = js::object({{"label", js::text()}, {"data", js::array_of(js::number())}});
    return answer(js::object({{"labels", js::array_of(js::text())}, {"datasets", js::array_of(std::move(series))}}));
}

}  // namespace

// Each route demands a tenant, and every handler that passes on the database session takes it
// first. The schema functions are passed, not called, and must follow any change in the shape of
// the figures.
void add_data_routes(http::Router& r) {
    using http::Access;
    r.get("/metrics", Access::Tenant, metrics, {.summary = "Indicadores do painel", .answer = metrics_schema});
    r.get("/charts/os-by-status", Access::Tenant, os_by_status, {.summary = "Ordens de serviço por situação", .answer = chart_schema});
    r.get("/charts/equipment-by-status", Access::Tenant, equipment_by_status, {.summary = "Equipamentos por situação", .answer = chart_schema});
    r.get("/recent-activities", Access::Tenant, recent_activities, {.summary = "Atividades recentes", .answer = activities_schema});
    r.get("/equipment-status", Access::Tenant, equipment_status, {.summary = "Situação dos equipamentos", .answer = equipment_status_schema});
    r.get("/alerts", Access::Tenant, system_alerts, {.summary = "Alertas do painel", .answer = alerts_schema});
    r.get("/performance-data", Access::Tenant, performance_data, {.summary = "Dados de desempenho", .answer = performance_schema});
}

}  // namespace zorv::routers::dashboard_routes
