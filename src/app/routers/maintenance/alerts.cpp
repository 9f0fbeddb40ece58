// The preventive alert lists and the work order raised from an alert.
#include "app/context.hpp"
#include "app/routers/maintenance/equipment.hpp"
#include "app/schemas/maintenance_equipment.hpp"
#include "app/services/page_context.hpp"
#include "app/services/preventive_engine.hpp"
#include "app/utils/json_schema.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

// Renders the page with the common page context and queries no alerts itself; alert data has its
// own JSON routes below.
http::Response alerts_page(Context& c) {
    return c.page("maintenance/alerts.html", pages::page_context(c, c.user(), "maintenance"));
}

// The service result is sent unchanged, so preventive_alerts_schema must follow what the service
// returns. The same holds for simplified_alerts and its schema.
http::Response preventive_alerts(Context& c) { return c.json(preventive::preventive_alerts(c.db(), c.tenant())); }

http::Response simplified_alerts(Context& c) { return c.json(preventive::simplified_alerts(c.db(), c.tenant())); }

namespace js = json_schema;

// priority and alert_type are closed lists here: a new level or kind added in the service must be
// added to this schema too. The nullable fields may be present with a null value, as
// existing_work_order and its id may be.
Json preventive_alerts_schema() {
    Json alert = js::object({{"plan_id", js::integer()},
                             {"equipment_id", js::integer()},
                             {"equipment_name", js::nullable(js::text())},
                             {"maintenance_type", js::nullable(js::text())},
                             {"description", js::nullable(js::text())},
                             {"priority", js::one_of_texts({"high", "medium"})},
                             {"alert_type", js::one_of_texts({"overdue", "upcoming"})},
                             {"message", js::text()},
                             {"overdue_amount", js::integer()},
                             {"next_due", js::nullable(js::text())},
                             {"existing_work_order", js::nullable(js::text())},
                             {"existing_work_order_id", js::nullable(js::integer())}});
    // The alerts are wrapped in an object with their counts, unlike the simplified list. alert is
    // moved because this is its last use.
    return js::object({{"alerts", js::array_of(std::move(alert))},
                       {"total_alerts", js::integer()},
                       {"overdue_count", js::integer()},
                       {"upcoming_count", js::integer()}},
                      {{"error", js::text()}});
}

// A bare array. Each item's id is text while plan_id and equipment_id are integers, so the id
// cannot stand in for the plan_id that the work order route expects.
Json simplified_alerts_schema() {
    return js::array_of(js::object({{"id", js::text()},
                                    {"equipment_id", js::integer()},
                                    {"equipment_name", js::nullable(js::text())},
                                    {"equipment_prefix", js::nullable(js::text())},
                                    {"plan_id", js::integer()},
                                    {"plan_name", js::nullable(js::text())},
                                    {"alert_type", js::text()},
                                    {"message", js::text()},
                                    {"priority", js::nullable(js::text())},
                                    {"estimated_hours", js::nullable(js::number())}}));
}

Json from_alert_answer() {
    return js::object({{"message", js::text()}, {"work_order_id", js::integer()}},
                      {{"work_order", js::object({{"id", js::integer()},
                                                  {"title", js::nullable(js::text())},
                                                  {"description", js::nullable(js::text())},
                                                  {"priority", js::nullable(js::text())},
                                                  {"status", js::nullable(js::text())},
                                                  {"equipment_name", js::text()}})}});
}

// Integer and string are both published because the handler passes plan_id through
// lenient_integer: 12 and "12" are both allowed forms.
Json from_alert_schema() {
    return {{"type", "object"}, {"properties", {{"plan_id", {{"type", {"integer", "string"}}}}}}, {"required", {"plan_id"}}};
}

http::Response work_order_from_alert(Context& c) {
    TenantId tenant = c.tenant();
    const Json& body = c.json_body();
    // A body that is not an object, such as [12], is treated as having no plan_id. Asking it for a
    // key directly would raise a type error instead of the 400 below.
    Json plan_id = body.is_object() ? body.value("plan_id", Json()) : Json();
    // Null, empty text and the number 0 all count as "not given" and end in 400. The text "0" is
    // not caught here and goes on to the conversion.
    if (plan_id.is_null() || (plan_id.is_string() && plan_id.get<std::string>().empty()) || plan_id == 0)
        throw http::HttpError(400, "plan_id é obrigatório");
    // A value that was given but cannot be converted gets 404, the answer for a plan that does not
    // exist, not 400. So {"plan_id": ""} ends in 400, and text without an integer reading in 404.
    auto id = schemas::lenient_integer(plan_id);
    if (!id) throw http::HttpError(404, "Plano de manutenção não encontrado");
    return c.json(preventive::work_order_from_alert(c.db(), tenant, *id));
}

}  // namespace

void add_alert_routes(http::Router& r) {
    r.get("/preventive-alerts", http::Access::Tenant, preventive_alerts, {.summary = "Alertas de manutenção preventiva", .answer = preventive_alerts_schema});
    // /alerts returns JSON whatever the client accepts; the HTML page has its own path,
    // /alerts-page, instead of sharing one as /equipment does.
    r.get("/alerts", http::Access::Tenant, simplified_alerts, {.summary = "Alertas simplificados", .answer = simplified_alerts_schema});
    r.get("/alerts-page", http::Access::Page, alerts_page);
    r.post("/generate-work-order-from-alert", http::Access::Tenant, work_order_from_alert, {.summary = "Abre a ordem de serviço de um alerta", .body = from_alert_schema, .answer = from_alert_answer});
}

}  // namespace zorv::routers::maintenance_routes
