// JSON routes of the dashboard: {"success": true, "data": ...}.
#include "app/context.hpp"
#include "app/routers/dashboard/routes.hpp"
#include "app/services/dashboard.hpp"

namespace zorv::routers::dashboard_routes {

namespace {

http::Response ok(Context& c, Json data) { return c.json(Json{{"success", true}, {"data", std::move(data)}}); }

http::Response metrics(Context& c) {
    TenantId tenant = c.tenant();
    return ok(c, dashboard::metrics(c.db(), tenant, local_now()));
}

// The chart routes report a database failure in the answer instead of failing.
http::Response chart(Context& c, dashboard::StatusChart which) {
    TenantId tenant = c.tenant();
    try {
        return ok(c, dashboard::status_chart(c.db(), tenant, which));
    } catch (const db::DatabaseError& e) {
        c.db().rollback();
        return c.json(Json{{"success", false}, {"error", e.what()}});
    }
}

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

http::Response performance_data(Context& c) {
    return ok(c, dashboard::performance_data());
}

}  // namespace

void add_data_routes(http::Router& r) {
    using http::Access;
    r.get("/metrics", Access::Tenant, metrics, {.summary = "Indicadores do painel"});
    r.get("/charts/os-by-status", Access::Tenant, os_by_status, {.summary = "Ordens de serviço por situação"});
    r.get("/charts/equipment-by-status", Access::Tenant, equipment_by_status, {.summary = "Equipamentos por situação"});
    r.get("/recent-activities", Access::Tenant, recent_activities, {.summary = "Atividades recentes"});
    r.get("/equipment-status", Access::Tenant, equipment_status, {.summary = "Situação dos equipamentos"});
    r.get("/alerts", Access::Tenant, system_alerts, {.summary = "Alertas do painel"});
    r.get("/performance-data", Access::Tenant, performance_data, {.summary = "Dados de desempenho"});
}

}  // namespace zorv::routers::dashboard_routes
