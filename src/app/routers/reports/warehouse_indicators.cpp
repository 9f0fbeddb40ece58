// The warehouse indicator routes: stock value classes, turnover, coverage, inventory
// accuracy and storage cost of the request tenant.
#include "app/context.hpp"
#include "app/routers/reports/routes.hpp"
#include "app/services/indicators/warehouse.hpp"

namespace zorv::routers::reports_routes {

namespace ind = indicators;

namespace {

ind::DefaultedPeriod period(Context& c, int days) {
    return ind::defaulted_period(ind::read_period(c.query("start_date"), c.query("end_date")), days, local_now());
}

http::Response abc(Context& c) { return c.json(ind::abc_analysis(c.db(), c.tenant())); }
http::Response turnover(Context& c) { return c.json(ind::stock_turnover(c.db(), c.tenant(), period(c, 365))); }
http::Response turnover_grouped(Context& c) {
    return c.json(ind::stock_turnover_grouped(c.db(), c.tenant(), period(c, 365)));
}
http::Response coverage(Context& c) { return c.json(ind::stock_coverage(c.db(), c.tenant(), period(c, 90))); }
http::Response accuracy(Context& c) {
    auto id = c.query_int("inventory_id");
    return c.json(ind::inventory_accuracy_grouped(c.db(), c.tenant(), id));
}
http::Response storage(Context& c) { return c.json(ind::storage_cost(c.db(), c.tenant(), period(c, 90))); }

ind::Period given(Context& c) { return ind::read_period(c.query("start_date"), c.query("end_date")); }
http::Response stockout(Context& c) { return c.json(ind::stockout_rate(c.db(), c.tenant(), given(c))); }
http::Response service_time(Context& c) { return c.json(ind::request_service_time(c.db(), c.tenant(), given(c))); }
http::Response suppliers(Context& c) { return c.json(ind::supplier_performance(c.db(), c.tenant(), given(c))); }

}  // namespace

void add_warehouse_indicator_routes(http::Router& r) {
    using http::Access;
    r.get("/abc-analysis", Access::Tenant, abc, {.summary = "Curva ABC dos materiais"});
    r.get("/stock-turnover", Access::Tenant, turnover, {.summary = "Giro de estoque"});
    r.get("/warehouse/stock-turnover-grouped", Access::Tenant, turnover_grouped, {.summary = "Giro de estoque por grupo"});
    r.get("/warehouse/stock-coverage", Access::Tenant, coverage, {.summary = "Cobertura de estoque"});
    r.get("/warehouse/inventory-accuracy-grouped", Access::Tenant, accuracy, {.summary = "Acurácia de inventário por grupo"});
    r.get("/warehouse/storage-cost", Access::Tenant, storage, {.summary = "Custo de armazenagem"});
    r.get("/warehouse/stockout-rate", Access::Tenant, stockout, {.summary = "Taxa de ruptura de estoque"});
    r.get("/warehouse/request-service-time", Access::Tenant, service_time, {.summary = "Tempo de atendimento das solicitações"});
    r.get("/supplier-performance", Access::Tenant, suppliers, {.summary = "Desempenho dos fornecedores"});
}

}  // namespace zorv::routers::reports_routes
