// The warehouse indicator routes: stock value classes, turnover, coverage, inventory
// accuracy and storage cost of the request tenant.
#include "app/context.hpp"
#include "app/routers/reports/routes.hpp"
#include "app/services/indicators/warehouse.hpp"
#include "app/utils/json_schema.hpp"

namespace zorv::routers::reports_routes {

namespace ind = indicators;

namespace {

// Combines the dates the client sent with a length in days and the current local time, so an
// indicator that needs a range has one even when the request names no dates. The length is chosen
// by each route.
ind::DefaultedPeriod period(Context& c, int days) {
    return ind::defaulted_period(ind::read_period(c.query("start_date"), c.query("end_date")), days, local_now());
}

// Reads no query values: the classes are computed for the tenant as a whole, without a period.
http::Response abc(Context& c) { return c.json(ind::abc_analysis(c.db(), c.tenant())); }
// The plain and the grouped turnover both use 365 days. Keep the two equal, or the same request
// without dates would give figures over different ranges on the two routes.
http::Response turnover(Context& c) { return c.json(ind::stock_turnover(c.db(), c.tenant(), period(c, 365))); }
http::Response turnover_grouped(Context& c) {
    return c.json(ind::stock_turnover_grouped(c.db(), c.tenant(), period(c, 365)));
}
http::Response coverage(Context& c) { return c.json(ind::stock_coverage(c.db(), c.tenant(), period(c, 90))); }
http::Response accuracy(Context& c) {
    // Optional, and passed on as such; the answer has an inventory_id field of its own that may be
    // null.
    auto id = c.query_int("inventory_id");
    return c.json(ind::inventory_accuracy_grouped(c.db(), c.tenant(), id));
}
http::Response storage(Context& c) { return c.json(ind::storage_cost(c.db(), c.tenant(), period(c, 90))); }

// For the three indicators below, which take the dates exactly as given. No default length
// applies, so a request without dates is not narrowed to 90 or 365 days here.
ind::Period given(Context& c) { return ind::read_period(c.query("start_date"), c.query("end_date")); }
http::Response stockout(Context& c) { return c.json(ind::stockout_rate(c.db(), c.tenant(), given(c))); }
http::Response service_time(Context& c) { return c.json(ind::request_service_time(c.db(), c.tenant(), given(c))); }
http::Response suppliers(Context& c) { return c.json(ind::supplier_performance(c.db(), c.tenant(), given(c))); }

// The answers' schemas, beside the routes that answer them.
namespace js = json_schema;

// Describes the array of rows itself, not an object around it, so callers place it under
// "grouped". For example, figures("accuracy_percent", {total, correct}) gives rows of label,
// accuracy_percent, total and correct, in that order.
Json figures(const char* figure, const js::Props& more = {}) {
    js::Props props{{"label", js::text()}, {figure, js::number()}};
    props.insert(props.end(), more.begin(), more.end());
    return js::array_of(js::object(props));
}

// percentage is a material's own share and accumulated_percentage the running one, so the order of
// the rows matters to a reader. classification is a closed set: a further class in the service
// would have to be added here too.
Json abc_schema() {
    Json item = js::object({{"id", js::integer()},
                            {"code", js::text()},
                            {"name", js::text()},
                            {"stock_value", js::number()},
                            {"current_stock", js::number()},
                            {"average_cost", js::number()},
                            {"percentage", js::number()},
                            {"accumulated_percentage", js::number()},
                            {"classification", js::one_of_texts({"A", "B", "C"})}});
    return js::object({{"total_value", js::number()}, {"materials", js::array_of(std::move(item))}});
}

// One row per material with the consumption and stock behind its turnover, and no overall figure;
// the grouped route has that one.
Json turnover_schema() {
    Json item = js::object({{"material_code", js::text()},
                            {"material_name", js::text()},
                            {"consumption", js::number()},
                            {"current_stock", js::number()},
                            {"turnover", js::number()},
                            {"unit", js::text()}});
    return js::object({{"period", js::text()}, {"materials", js::array_of(std::move(item))}});
}

// Per material and per category, with the overall mean.
Json by_category(const char* figure) {
    // The figure's name is used at both levels, in the category rows and in the material rows.
    // by_category("coverage_days") thus expects coverage_days in grouped and in materials alike,
    // and the service has to use one key for both.
    Json material = js::object({{"category", js::text()}, {"label", js::text()}, {figure, js::number()}});
    return js::object({{"period", js::text()},
                       {"grouped", figures(figure)},
                       {"materials", js::array_of(std::move(material))},
                       {"overall", js::number()}});
}
// Bind the figure's name, since a route's answer is a function without arguments.
Json turnover_grouped_schema() { return by_category("turnover"); }
Json coverage_schema() { return by_category("coverage_days"); }

// The two counts go with the percentage so that a reader can tell 1 correct of 1 from 100 of 100.
// inventory_id is in the second list and nullable as well, so clients should cope with it missing
// and with it null.
Json accuracy_schema() {
    return js::object({{"grouped", figures("accuracy_percent", {{"total", js::integer()}, {"correct", js::integer()}})},
                       {"overall", js::number()}},
                      {{"inventory_id", js::nullable(js::integer())}});
}

// Each row has its cost, its average stock value and the ratio of the two. At the top, overall
// stands beside overall_cost and overall_avg_stock_value, so it should not be read as the total
// cost.
Json storage_schema() {
    return js::object({{"period", js::text()},
                       {"grouped", figures("total_cost", {{"avg_stock_value", js::number()}, {"storage_cost_ratio", js::number()}})},
                       {"overall", js::number()},
                       {"overall_cost", js::number()},
                       {"overall_avg_stock_value", js::number()}});
}

// not_attended counts the misses, while correct in the accuracy answer counts the hits, so the two
// pairs of counts are read in opposite directions.
Json stockout_schema() {
    return js::object({{"grouped", figures("stockout_rate", {{"total", js::integer()}, {"not_attended", js::integer()}})},
                       {"overall", js::number()}});
}

Json service_time_schema() { return js::object({{"grouped", figures("avg_days")}, {"overall", js::number()}}); }

// A bare array, unlike the grouped answers above: a client must not look for "grouped" or
// "overall" in it.
Json suppliers_schema() {
    return js::array_of(js::object({{"supplier_name", js::text()},
                                    {"orders_count", js::integer()},
                                    {"total_value", js::number()},
                                    {"avg_rating", js::number()}}));
}

}  // namespace

// The handlers all ask for c.tenant(), hence Access::Tenant throughout. The routes share one
// router with the other report groups, so a new path must not repeat one of theirs, such as
// /warehouse itself, which is a page. Three paths here stand outside the /warehouse/ prefix.
void add_warehouse_indicator_routes(http::Router& r) {
    using http::Access;
    r.get("/abc-analysis", Access::Tenant, abc, {.summary = "Curva ABC dos materiais", .answer = abc_schema});
    r.get("/stock-turnover", Access::Tenant, turnover, {.summary = "Giro de estoque", .answer = turnover_schema});
    r.get("/warehouse/stock-turnover-grouped", Access::Tenant, turnover_grouped, {.summary = "Giro de estoque por grupo", .answer = turnover_grouped_schema});
    r.get("/warehouse/stock-coverage", Access::Tenant, coverage, {.summary = "Cobertura de estoque", .answer = coverage_schema});
    r.get("/warehouse/inventory-accuracy-grouped", Access::Tenant, accuracy, {.summary = "Acurácia de inventário por grupo", .answer = accuracy_schema});
    r.get("/warehouse/storage-cost", Access::Tenant, storage, {.summary = "Custo de armazenagem", .answer = storage_schema});
    r.get("/warehouse/stockout-rate", Access::Tenant, stockout, {.summary = "Taxa de ruptura de estoque", .answer = stockout_schema});
    r.get("/warehouse/request-service-time", Access::Tenant, service_time, {.summary = "Tempo de atendimento das solicitações", .answer = service_time_schema});
    r.get("/supplier-performance", Access::Tenant, suppliers, {.summary = "Desempenho dos fornecedores", .answer = suppliers_schema});
}

}  // namespace zorv::routers::reports_routes
