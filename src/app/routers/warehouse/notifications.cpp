// Stock notifications: the listing, the attendance and the manual status change.
#include "app/schemas/body_reader.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/stock_notifications.hpp"

namespace zorv::routers::warehouse_routes {

namespace {

// Lists stock notifications, attends one and changes the status of one, each through the
// notification service for the current tenant. Attending reads the body into a typed input, while
// the status change passes the JSON through for the service to interpret.
http::Response list(Context& c) {
    // Leaving out status does not mean every status: the service then receives Pendente.
    std::string status = c.query_or("status", "Pendente");
    int64_t skip = c.query_int_or("skip", 0);
    int64_t limit = c.query_int_or("limit", 50);
    return c.json(stock_notifications::list_notifications(c.db(), c.tenant(), status, skip, limit));
}

http::Response attend(Context& c) {
    int64_t id = c.path_int("notification_id");
    TenantId tenant = c.tenant();
    // A missing body is passed as JSON null rather than as an empty object, so the reader can tell
    // it from a body of {}.
    auto input = schemas::AttendInput::read(c.has_body() ? c.json_body() : Json(nullptr));
    return c.json(stock_notifications::attend(c.db(), tenant, id, input));
}

http::Response change_status(Context& c) {
    int64_t id = c.path_int("notification_id");
    TenantId tenant = c.tenant();
    return c.json(stock_notifications::update_status(c.db(), tenant, id, c.body_or_empty()));
}

}  // namespace

void add_notification_routes(http::Router& r) {
    r.get("/stock-notifications", http::Access::Tenant, list, {.summary = "Lista as notificações de estoque", .query = {{"status", "string", "Pendente"}, {"skip", "integer", 0}, {"limit", "integer", 50}}, .answer = stock_notifications::list_schema});
    r.post("/stock-notifications/{notification_id}/attend", http::Access::Tenant, attend,
           {.summary = "Atende uma notificação de estoque", .body = schemas::body_schema<schemas::AttendInput::read>});
    // The body schema comes from the service, not from a schema reader, because the service is
    // what receives the raw body.
    r.put("/stock-notifications/{notification_id}/status", http::Access::Tenant, change_status, {.summary = "Muda a situação de uma notificação de estoque", .body = stock_notifications::status_body_schema, .answer = stock_notifications::status_answer_schema});
}

}  // namespace zorv::routers::warehouse_routes
