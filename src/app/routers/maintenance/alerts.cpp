// The preventive alert lists and the work order raised from an alert.
#include "app/context.hpp"
#include "app/routers/maintenance/equipment.hpp"
#include "app/schemas/maintenance_equipment.hpp"
#include "app/services/page_context.hpp"
#include "app/services/preventive_engine.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

http::Response alerts_page(Context& c) {
    return c.page("maintenance/alerts.html", pages::page_context(c, c.user(), "maintenance"));
}

http::Response preventive_alerts(Context& c) { return c.json(preventive::preventive_alerts(c.db(), c.tenant())); }

http::Response simplified_alerts(Context& c) { return c.json(preventive::simplified_alerts(c.db(), c.tenant())); }

http::Response work_order_from_alert(Context& c) {
    TenantId tenant = c.tenant();
    const Json& body = c.json_body();
    Json plan_id = body.is_object() ? body.value("plan_id", Json()) : Json();
    if (plan_id.is_null() || (plan_id.is_string() && plan_id.get<std::string>().empty()) || plan_id == 0)
        throw http::HttpError(400, "plan_id é obrigatório");
    auto id = schemas::lenient_integer(plan_id);
    if (!id) throw http::HttpError(404, "Plano de manutenção não encontrado");
    return c.json(preventive::work_order_from_alert(c.db(), tenant, *id));
}

}  // namespace

void add_alert_routes(http::Router& r) {
    r.get("/preventive-alerts", http::Access::Tenant, preventive_alerts, {.summary = "Alertas de manutenção preventiva"});
    r.get("/alerts", http::Access::Tenant, simplified_alerts, {.summary = "Alertas simplificados"});
    r.get("/alerts-page", http::Access::Page, alerts_page);
    r.post("/generate-work-order-from-alert", http::Access::Tenant, work_order_from_alert, {.summary = "Abre a ordem de serviço de um alerta"});
}

}  // namespace zorv::routers::maintenance_routes
