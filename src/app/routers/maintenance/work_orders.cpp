// Work orders: pages, list, opening, change, deletion, time logs, history and filters.
#include "app/routers/maintenance/work_orders.hpp"

#include "app/context.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/schemas/maintenance.hpp"
#include "app/services/page_context.hpp"
#include "app/services/work_orders.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

http::Response work_orders_page(Context& c) {
    return c.page("maintenance/work_orders.html", pages::page_context(c, c.user(), "maintenance"));
}

// Collects the query string into one filter and leaves the selection to the service. Optional
// filters are copied as received, present or not, while overdue, skip and limit get a value here:
// false, 0 and 100.
http::Response list(Context& c) {
    TenantId tenant = c.tenant();
    work_orders::ListFilter f;
    f.status = c.query("status");
    f.equipment_id = c.query_int("equipment_id");
    f.technician_id = c.query_int("technician_id");
    f.opened_date = c.query("opened_date");
    f.number = c.query("number");
    f.type = c.query("type");
    f.overdue = c.query_bool("overdue").value_or(false);
    f.due_within_days = c.query_int("due_within_days");
    f.skip = c.query_int_or("skip", 0);
    f.limit = c.query_int_or("limit", 100);
    // list_json supplies the complete body, so it goes out through json_text, unlike the other
    // handlers, which pass values to json.
    return c.json_text(work_orders::list_json(c.db(), tenant, f));
}

// The body is read in full before the service is called, so a rejected one opens no order. The new
// order is answered through row_json, the same form that get_one and change use, which lets the
// three routes share row_schema.
http::Response open(Context& c) {
    TenantId tenant = c.tenant();
    auto input = schemas::read_work_order_create(c.json_body());
    return c.json(work_orders::row_json(work_orders::open(c.db(), tenant, input)));
}

http::Response get_one(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(work_orders::row_json(work_orders::require(c.db(), tenant, c.path_int("work_order_id"))));
}

// Makes no lookup of its own: tenant and id go to the service together, and the check that the
// order belongs to the tenant rests there. Keep passing both.
http::Response change(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("work_order_id");
    auto input = schemas::read_work_order_change(c.json_body());
    return c.json(work_orders::row_json(work_orders::change(c.db(), tenant, id, input)));
}

http::Response remove(Context& c) {
    TenantId tenant = c.tenant();
    // Its result is not used; the success message below is reached only when this call returns
    // without throwing.
    work_orders::remove(c.db(), tenant, c.path_int("work_order_id"));
    return c.json({{"message", "Ordem de serviço excluída com sucesso"}});
}

// The id comes from the path and the rest from the body, so the order a log belongs to is the one
// in the address.
http::Response add_time_log(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("work_order_id");
    auto input = schemas::read_time_log(c.json_body());
    return c.json(work_orders::add_time_log(c.db(), tenant, id, input));
}

http::Response time_logs(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(work_orders::time_logs(c.db(), tenant, c.path_int("work_order_id")));
}

http::Response history(Context& c) {
    // The same address serves a page to browsers and data to other clients. This branch comes
    // before c.tenant(), so showing the page does not depend on that call; moving the tenant line
    // up would change that.
    if (c.req.accepts_html()) return c.page("maintenance/history.html", pages::page_context(c, c.user(), "maintenance"));
    TenantId tenant = c.tenant();
    return c.json(work_orders::history_short(c.db(), tenant));
}

http::Response history_list(Context& c) {
    TenantId tenant = c.tenant();
    // Gives the JSON list whatever the Accept header says, so a browser can fetch it without
    // getting the page that history would return.
    return c.json(work_orders::history_list(c.db(), tenant));
}

http::Response filter_options(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(work_orders::filter_options(c.db(), tenant));
}

}  // namespace

void add_work_order_routes(http::Router& r) {
    using http::Access;
    using schemas::body_schema;
    r.get("/work-orders", Access::Page, work_orders_page);
    // The defaults for overdue, skip and limit repeat the fallbacks in list and must change with
    // them. A nullptr default marks a filter that has none: leaving out due_within_days passes no
    // limit of days on to the service.
    r.get("/api/work-orders", Access::Tenant, list,
          {.summary = "Lista as ordens de serviço",
           .query = {{"status"}, {"equipment_id", "integer"}, {"technician_id", "integer"},
                     {"opened_date", "string", nullptr, "Dia de abertura (AAAA-MM-DD)"}, {"number"}, {"type"},
                     {"overdue", "boolean", false, "Só as não fechadas com prazo vencido"},
                     {"due_within_days", "integer", nullptr, "Só as não fechadas com prazo até tantos dias à frente"},
                     {"skip", "integer", 0}, {"limit", "integer", 100}},
           .answer = work_orders::list_schema});
    // The body schema is generated from the same reader function the handler calls, so the
    // declared fields and those read come from one place.
    r.post("/api/work-orders", Access::Tenant, open,
           {.summary = "Abre uma ordem de serviço", .body = body_schema<schemas::read_work_order_create>,
            .answer = work_orders::row_schema});
    r.get("/api/work-orders/{work_order_id}", Access::Tenant, get_one,
          {.summary = "Uma ordem de serviço", .answer = work_orders::row_schema});
    r.put("/api/work-orders/{work_order_id}", Access::Tenant, change,
          {.summary = "Altera uma ordem de serviço", .body = body_schema<schemas::read_work_order_change>,
           .answer = work_orders::row_schema});
    // Declares no answer schema; the handler sends just a message.
    r.del("/api/work-orders/{work_order_id}", Access::Tenant, remove, {.summary = "Exclui uma ordem de serviço"});
    r.post("/api/work-orders/{work_order_id}/time-logs", Access::Tenant, add_time_log,
           {.summary = "Apontamento de horas na ordem de serviço", .body = body_schema<schemas::read_time_log>, .answer = work_orders::time_log_schema});
    r.get("/api/work-orders/{work_order_id}/time-logs", Access::Tenant, time_logs,
          {.summary = "Apontamentos de horas da ordem de serviço", .answer = work_orders::time_logs_schema});
    // PageOrTenant matches the two branches of history: plain Tenant access would not describe the
    // page one. The answer schema covers the JSON branch alone.
    r.get("/history", Access::PageOrTenant, history, {.summary = "Histórico resumido das ordens (página para navegadores)", .answer = work_orders::history_short_schema});
    r.get("/history/list", Access::Tenant, history_list, {.summary = "Histórico das ordens de serviço", .answer = work_orders::history_list_schema});
    r.get("/filter-options", Access::Tenant, filter_options, {.summary = "Opções dos filtros de ordens de serviço", .answer = work_orders::filter_options_schema});
}

}  // namespace zorv::routers::maintenance_routes
