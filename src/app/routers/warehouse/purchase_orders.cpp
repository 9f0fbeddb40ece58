// Purchase orders: the page, creation, the list, status changes, the quotations with the
// selection, and the printed order.
#include "app/schemas/body_reader.hpp"
#include "app/http/header_values.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/purchasing.hpp"
#include "app/services/printing/purchase_order.hpp"
#include "app/services/purchasing.hpp"

namespace zorv::routers::warehouse_routes {

namespace {

// Takes a purchase order from creation through quotations to the printed PDF. Handlers take the
// tenant, read ids from the path and typed input from the body, and leave the rules to the
// purchasing service. Quotations are added and listed under their order but selected and deleted
// by their own id. The PDF is made in three steps: fetch the order, load the document data for it,
// then render.
http::Response page(Context& c) { return warehouse_page(c, "warehouse/purchase_orders.html"); }

http::Response create(Context& c) {
    TenantId tenant = c.tenant();
    auto input = schemas::read_purchase_order_create(c.json_body());
    // Creation answers 201, while the other JSON handlers here keep the default status, including
    // the one that adds a quotation.
    return c.json(purchasing::create_order(c.db(), tenant, input), 201);
}

http::Response list(Context& c) {
    TenantId tenant = c.tenant();
    int64_t skip = c.query_int_or("skip", 0);
    int64_t limit = c.query_int_or("limit", 100);
    // Sent with json_text because the service supplies the list as JSON text already; passing it
    // through json would treat it as a value to serialise. Status and both ends of the period are
    // optional and go on as such.
    return c.json_text(purchasing::list_orders(c.db(), tenant, skip, limit, c.query("status"),
                                               DayRange::read(c.query("from"), c.query("to"))));
}

http::Response one(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(purchasing::order_json(c.db(), tenant, c.path_int("order_id")));
}

http::Response change_status(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("order_id");
    // Read before the service is called, so a body that the reader refuses changes nothing.
    auto status = schemas::read_purchase_order_status(c.json_body());
    return c.json(purchasing::update_order_status(c.db(), tenant, id, status));
}

http::Response add_quotation(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("order_id");
    auto input = schemas::read_quotation_create(c.json_body());
    // The order comes from the path and is passed apart from the input, so the path decides which
    // order gets the quotation.
    return c.json(purchasing::create_quotation(c.db(), tenant, id, input));
}

http::Response quotations(Context& c) {
    TenantId tenant = c.tenant();
    return c.json_text(purchasing::list_quotations(c.db(), tenant, c.path_int("order_id")));
}

http::Response select(Context& c) {
    TenantId tenant = c.tenant();
    // No order id is in the path, so the service has to work out the order from the quotation and
    // the tenant.
    return c.json(purchasing::select_quotation(c.db(), tenant, c.path_int("quotation_id")));
}

http::Response remove(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(purchasing::delete_quotation(c.db(), tenant, c.path_int("quotation_id")));
}

http::Response pdf(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("order_id");
    // Outside the try, so an order that cannot be fetched is reported by its own error and not as
    // a PDF failure.
    auto order = purchasing::require_order(c.db(), tenant, id);
    std::string body;
    try {
        // Loading the document data and rendering share one try: a database failure while loading
        // also ends as the 500 below.
        body = printing::render_purchase_order(printing::load_purchase_order_document(c.db(), tenant, order));
    } catch (const std::exception& e) {
        throw http::HttpError(500, std::string("Erro ao gerar PDF: ") + e.what());
    }
    auto r = http::Response::text(200, std::move(body), "application/pdf");
    // Order 42 is saved as pedido_compra_42.pdf; attachment asks the browser to download the file.
    // The name uses the numeric id from the path, not text from the order.
    r.headers.set("Content-Disposition", http::content_disposition("attachment", "pedido_compra_" + std::to_string(id) + ".pdf"));
    return r;
}

}  // namespace

void add_purchase_order_routes(http::Router& r) {
    // The page path has an underscore and the API paths a hyphen, which lets both answer GET
    // without sharing a path.
    r.get("/purchase_orders", http::Access::Page, page);
    r.post("/purchase-orders", http::Access::Tenant, create,
           {.summary = "Emite um pedido de compra", .body = schemas::body_schema<schemas::read_purchase_order_create>});
    r.get("/purchase-orders", http::Access::Tenant, list,
          {.summary = "Lista os pedidos de compra",
           .query = {{"skip", "integer", 0}, {"limit", "integer", 100}, {"status"},
                     {"from", "string", nullptr, "Criados a partir do dia (AAAA-MM-DD)"},
                     {"to", "string", nullptr, "Criados até o dia (AAAA-MM-DD)"}},
           .answer = purchasing::order_list_schema});
    r.get("/purchase-orders/{order_id}", http::Access::Tenant, one,
          {.summary = "Um pedido de compra", .answer = purchasing::order_schema});
    r.put("/purchase-orders/{order_id}/status", http::Access::Tenant, change_status,
          {.summary = "Muda a situação de um pedido de compra",
           .body = schemas::body_schema<schemas::read_purchase_order_status>});
    r.post("/purchase-orders/{order_id}/quotations", http::Access::Tenant, add_quotation,
           {.summary = "Registra uma cotação do pedido", .body = schemas::body_schema<schemas::read_quotation_create>, .answer = purchasing::quotation_schema});
    r.get("/purchase-orders/{order_id}/quotations", http::Access::Tenant, quotations, {.summary = "Cotações de um pedido", .answer = purchasing::quotation_list_schema});
    // Declared with no_body because select takes everything it needs from the path, although PUT
    // requests usually carry a body.
    r.put("/quotations/{quotation_id}/select", http::Access::Tenant, select, {.summary = "Escolhe a cotação vencedora", .body = http::no_body});
    r.del("/quotations/{quotation_id}", http::Access::Tenant, remove, {.summary = "Exclui uma cotação"});
    r.get("/purchase-orders/{order_id}/pdf", http::Access::Tenant, pdf, {.summary = "O pedido de compra em PDF"});
}

}  // namespace zorv::routers::warehouse_routes
