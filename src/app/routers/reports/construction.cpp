// The construction report page and its two chart series per macro stage.
#include "app/context.hpp"
#include "app/routers/reports/routes.hpp"
#include "app/services/construction.hpp"
#include "app/services/page_context.hpp"
#include "app/utils/json_schema.hpp"

namespace zorv::routers::reports_routes {

namespace {

// Clients that do not accept HTML get the fixed message before any tenant, user or database work.
// For browsers a missing tenant is no error: macros stays an empty array, has_macros is false and
// the page is still drawn.
http::Response construction_reports_page(Context& c) {
    if (!c.req.accepts_html()) return c.json({{"message", "Esta rota serve a página HTML; use Accept: text/html."}});
    Json macros = Json::array();
    if (auto tenant = c.request_tenant()) macros = construction::report_macros(c.db(), *tenant);
    Json ctx = pages::page_context(c, c.user(), "reports");
    ctx["has_macros"] = !macros.empty();
    // The text form has to be made before the move on the next line, which leaves macros without
    // its content; has_macros is taken earlier for the same reason.
    ctx["macros_json"] = dump_json(macros);  // for the page's script
    ctx["macros"] = std::move(macros);
    return c.page("reports/construction.html", std::move(ctx));
}

// A missing value becomes a validation error located at ["query", "macro_id"], so the callers
// never go on with a made-up id.
int64_t macro_id(Context& c) {
    auto id = c.query_int("macro_id");
    if (!id) throw http::ValidationError({http::missing_field(Json::array({"query", "macro_id"}))});
    return *id;
}

http::Response progress_by_substage(Context& c) {
    // Read in a statement of its own because C++ does not fix the order in which call arguments
    // are evaluated; this way a missing id is reported before the session and tenant are asked
    // for.
    int64_t id = macro_id(c);
    return c.json(construction::progress_by_substage(c.db(), c.tenant(), id));
}

http::Response planned_cost_by_substage(Context& c) {
    int64_t id = macro_id(c);
    return c.json(construction::planned_cost_by_substage(c.db(), c.tenant(), id));
}

namespace js = json_schema;

// The figure's name becomes the key of the number in each entry, so "planned_cost" describes
// {"label": text, "planned_cost": number}. macro_name may be null, while macro_id may not.
Json chart_schema(const char* figure) {
    return js::object({{"macro_id", js::integer()},
                       {"macro_name", js::nullable(js::text())},
                       {"grouped", js::array_of(js::object({{"label", js::text()}, {figure, js::number()}}))}});
}
// The route table takes a function without arguments as its answer, so the figure's name is bound
// in these two wrappers.
Json progress_schema() { return chart_schema("progress_percent"); }
Json planned_cost_schema() { return chart_schema("planned_cost"); }

}  // namespace

void add_construction_report_routes(http::Router& r) {
    using http::Access;
    r.get("/construction", Access::PageOrPublic, construction_reports_page, {.summary = "Relatórios de obras (página para navegadores)", .answer = js::message});
    r.get("/by-project", Access::PageOrPublic, construction_reports_page, {.summary = "Relatórios por obra (página para navegadores)", .answer = js::message});
    r.get("/construction/progress-by-substage", Access::Tenant, progress_by_substage, {.summary = "Avanço físico por subetapa", .query = {{"macro_id", "integer"}}, .answer = progress_schema});
    r.get("/construction/planned-cost-by-substage", Access::Tenant, planned_cost_by_substage, {.summary = "Custo planejado por subetapa", .query = {{"macro_id", "integer"}}, .answer = planned_cost_schema});
}

}  // namespace zorv::routers::reports_routes
