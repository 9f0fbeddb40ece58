// The report pages (their charts call the indicator routes), the JSON summaries the same
// paths answer to other clients, and the tenant diagnostic.
#include "app/context.hpp"
#include "app/routers/reports/routes.hpp"
#include "app/services/indicators/maintenance.hpp"
#include "app/services/page_context.hpp"
#include "app/utils/json_schema.hpp"

namespace zorv::routers::reports_routes {

namespace ind = indicators;

namespace {

// Shared by the management and production routes, and sent only to clients that do not accept
// HTML; browsers get the page instead.
const char* kInDevelopment = "Funcionalidade em desenvolvimento — estará disponível para consultas em breve.";

using Summary = Json (*)(db::Session&, TenantId, const ind::Period&);

// The page for browsers, the summary for everyone else (and when the page cannot be drawn).
http::Response page_or_summary(Context& c, const std::string& page, Summary summary) {
    // Wrapped in a lambda because two paths end in it, and so that the dates are read and the
    // database is queried only when a summary is really sent. It captures by reference, which
    // holds as long as it is called within this function.
    auto answer = [&] {
        auto label = ind::read_period_lenient(c.query("start_date"), c.query("end_date"));
        return c.json(summary(c.db(), c.tenant(), label));
    };
    if (!c.req.accepts_html()) return answer();
    try {
        return c.page(page, pages::page_context(c, c.user(), "reports"));
    } catch (const http::HttpError&) {
        // An HTTP error raised while drawing the page keeps its own status and reaches the client.
        // This handler has to come before the general one, since handlers are tried in order and
        // the summary would otherwise take its place.
        throw;
    } catch (const std::exception&) {
        // The summary is computed for a tenant, so without one there is nothing to fall back to.
        // The bare throw passes on the original failure rather than a later one about the missing
        // tenant.
        if (!c.request_tenant()) throw;
        return answer();
    }
}

// Has no JSON form, so it does not look at the Accept header; its route is the only one here with
// Access::Page.
http::Response index_page(Context& c) { return c.page("reports/index.html", pages::page_context(c, c.user(), "reports")); }

http::Response maintenance_reports(Context& c) {
    return page_or_summary(c, "reports/maintenance.html", ind::maintenance_summary);
}

http::Response warehouse_reports(Context& c) {
    return page_or_summary(c, "reports/warehouse.html", ind::warehouse_summary);
}

http::Response in_development(Context& c, const std::string& page) {
    // Answered before page_context, so a JSON client needs neither a user nor a tenant.
    if (!c.req.accepts_html()) return c.json({{"message", kInDevelopment}});
    return c.page(page, pages::page_context(c, c.user(), "reports"));
}

// Puts two views of the tenant side by side: the one resolved for the request and the one set in
// the database session. A difference between them shows that the session does not follow the
// request.
http::Response debug_tenant(Context& c) {
    auto tenant = c.request_tenant();
    Json app_tenant = nullptr;
    // Without a tenant the unit of work carries a placeholder setting, not a tenant.
    if (tenant && c.db().is_postgres()) {
        // The second argument makes PostgreSQL return NULL for a setting that was never defined,
        // where it would otherwise raise an error.
        auto v = c.db().query("SELECT current_setting('app.tenant_id', true)").front().at(0);
        // NULL and an empty text both leave app_tenant at null, so the client sees one form of
        // "not set".
        if (auto t = v.as_text(); t && !t->empty()) app_tenant = *t;
    }
    return c.json({{"current_tenant_id", tenant ? Json(tenant->value()) : Json(nullptr)}, {"app_tenant_id", app_tenant}});
}

namespace js = json_schema;

Json maintenance_summary_schema() {
    return js::object({{"total_work_orders", js::integer()},
                       {"open_work_orders", js::integer()},
                       {"closed_work_orders", js::integer()},
                       {"total_cost", js::number()},
                       {"period", js::text()}});
}

Json warehouse_summary_schema() {
    return js::object({{"total_materials", js::integer()},
                       {"low_stock_materials", js::integer()},
                       {"total_stock_value", js::number()},
                       {"monthly_movements", js::integer()},
                       {"period", js::text()}});
}

// The types differ because a PostgreSQL setting is text: tenant 7 shows as 7 in the first field
// and, when the session agrees, as "7" in the second.
Json debug_tenant_schema() {
    return js::object({{"current_tenant_id", js::nullable(js::integer())}, {"app_tenant_id", js::nullable(js::text())}});
}

}  // namespace

void add_report_pages(http::Router& r) {
    using http::Access;
    r.get("/", Access::Page, index_page);
    // These three need a tenant for callers without a page, because the summary is computed for
    // one. /inventory is a second path to the warehouse handler.
    r.get("/maintenance", Access::PageOrTenant, maintenance_reports, {.summary = "Relatórios de manutenção (página para navegadores)", .answer = maintenance_summary_schema});
    r.get("/warehouse", Access::PageOrTenant, warehouse_reports, {.summary = "Relatórios de almoxarifado (página para navegadores)", .answer = warehouse_summary_schema});
    r.get("/inventory", Access::PageOrTenant, warehouse_reports, {.summary = "Relatórios de almoxarifado (página para navegadores)", .answer = warehouse_summary_schema});
    // A handler receives only the context, so the lambda supplies the page name that
    // in_development also needs.
    r.get("/management", Access::PageOrPublic, [](Context& c) { return in_development(c, "reports/management.html"); }, {.summary = "Relatórios gerenciais (em desenvolvimento)", .answer = js::message});
    r.get("/production", Access::PageOrPublic, [](Context& c) { return in_development(c, "reports/production.html"); }, {.summary = "Relatórios de produção (em desenvolvimento)", .answer = js::message});
    r.get("/debug-tenant", Access::Public, debug_tenant, {.summary = "A empresa que o servidor resolve para esta chamada", .answer = debug_tenant_schema});
}

}  // namespace zorv::routers::reports_routes
