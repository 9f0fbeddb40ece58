// Inventory counts: the counting page and sheet, processing a count, the accuracy
// series and the stock indicators.
#include "app/schemas/body_reader.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/inventory.hpp"

namespace zorv::routers::warehouse_routes {

namespace {

// Offers the counting page, the sheet to count from, the processing of a finished count and two
// read-only reports. The JSON handlers are thin: the inventory service does the work for the
// tenant, and only processing takes input, read into a typed count first.
http::Response page(Context& c) {
    auto r = warehouse_page(c, "warehouse/inventory.html");
    // Assigned after rendering because it depends on the outcome: a page that came back with any
    // status other than 200 gets false.
    r.allow_camera = r.status == 200;  // codes are read through the tablet's camera too
    return r;
}

http::Response sheet(Context& c) { return c.json(inventory::counting_sheet(c.db(), c.tenant())); }

http::Response process(Context& c) {
    const TenantId tenant = c.tenant();
    static const Json empty = Json::object();
    // A request without a body is read as an empty object, which leaves the reader to decide about
    // absent fields.
    auto input = schemas::InventoryCountInput::read(c.has_body() ? c.json_body() : empty);
    return c.json(inventory::process_inventory(c.db(), tenant, input));
}

http::Response accuracy(Context& c) { return c.json(inventory::accuracy_history(c.db(), c.tenant())); }

http::Response metrics(Context& c) { return c.json(inventory::stock_metrics(c.db(), c.tenant())); }

}  // namespace

void add_inventory_routes(http::Router& r) {
    r.get("/inventory", http::Access::Page, page);
    r.get("/api/inventory/materials-with-stock", http::Access::Tenant, sheet, {.summary = "Folha de contagem: materiais com o saldo atual", .answer = inventory::counting_sheet_schema});
    // The documented body is derived from the same read function that process calls, so a change
    // to the reader reaches both.
    r.post("/api/inventory/process", http::Access::Tenant, process,
           {.summary = "Processa uma contagem de inventário (ajustes de saldo)",
            .body = schemas::body_schema<schemas::InventoryCountInput::read>, .answer = inventory::processed_schema});
    r.get("/api/inventory/accuracy-history", http::Access::Tenant, accuracy, {.summary = "Histórico de acurácia dos inventários", .answer = inventory::accuracy_history_schema});
    r.get("/api/stock-metrics", http::Access::Tenant, metrics, {.summary = "Métricas do estoque", .answer = inventory::stock_metrics_schema});
}

}  // namespace zorv::routers::warehouse_routes
