/*
 * Serves the printed form of a work order. The handler loads the order for the request's tenant,
 * gathers the sheet data, renders it to PDF bytes in memory and answers them as a download.
 */
#include "app/routers/maintenance/print.hpp"

#include "app/context.hpp"
#include "app/http/header_values.hpp"
#include "app/services/printing/work_order_sheet.hpp"
#include "app/services/work_orders.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

http::Response print_work_order(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("work_order_id");
    auto order = work_orders::require(c.db(), tenant, id);
    auto sheet = printing::load_work_order_sheet(c.db(), order);
    std::string pdf;
    // Just the rendering is wrapped: a failure there becomes a 500 with the cause appended, while
    // errors from the two lookups above pass through with their own status.
    try {
        pdf = printing::render_work_order_sheet(sheet);
    } catch (const std::exception& e) {
        throw http::HttpError(500, std::string("Erro ao gerar PDF: ") + e.what());
    }
    auto r = http::Response::text(200, std::move(pdf), "application/pdf");
    r.headers.set("Content-Disposition",
                  http::content_disposition("attachment", "ordem_servico_" + std::to_string(id) + ".pdf"));
    return r;
}

}  // namespace

void add_print_routes(http::Router& r) { r.get("/api/work-orders/{work_order_id}/print", http::Access::Tenant, print_work_order, {.summary = "Ordem de serviço em PDF"});
}

}  // namespace zorv::routers::maintenance_routes
