// Suppliers: the page or the list, creation, one supplier and the short list of the
// request and order screens.
#include "app/schemas/body_reader.hpp"
#include "app/models/purchasing.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/purchasing.hpp"
#include "app/services/purchasing.hpp"

namespace zorv::routers::warehouse_routes {

namespace {

http::Response list_or_page(Context& c) {
    // This test comes before the tenant is asked for: a browser without a login must reach
    // warehouse_page, which redirects to the login page. The route is registered as PageOrTenant
    // for the same reason.
    if (c.req.accepts_html()) return warehouse_page(c, "warehouse/suppliers.html");
    TenantId tenant = c.tenant();
    int64_t skip = c.query_int_or("skip", 0);
    int64_t limit = c.query_int_or("limit", 100);
    // Leaving the parameter out hides inactive suppliers; a caller has to send a false value to
    // list them too.
    bool active_only = c.query_bool("active_only").value_or(true);
    return c.json_text(purchasing::list_suppliers(c.db(), tenant, skip, limit, active_only));
}

http::Response create(Context& c) {
    TenantId tenant = c.tenant();
    // The shape's read yields column values ready for the insert, and they are moved into the
    // service because nothing here needs them afterwards.
    auto columns = schemas::read_supplier_create(c.json_body());
    return c.json(purchasing::create_supplier(c.db(), tenant, std::move(columns)));
}

http::Response one(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("supplier_id");
    // Tenant and id are passed together, so the lookup is bound to the caller's tenant and not to
    // the id alone.
    return c.json(models::suppliers.row_json(purchasing::require_supplier(c.db(), tenant, id)));
}

http::Response options(Context& c) { return c.json_text(purchasing::supplier_options(c.db(), c.tenant())); }

}  // namespace

void add_supplier_routes(http::Router& r) {
    // One path serves both the page and the JSON list, while creation and the single supplier live
    // under /api/suppliers.
    r.get("/suppliers", http::Access::PageOrTenant, list_or_page, {.summary = "Lista os fornecedores (página para navegadores)", .answer = purchasing::supplier_list_schema});
    r.post("/api/suppliers", http::Access::Tenant, create,
           {.summary = "Cadastra um fornecedor", .body = schemas::body_schema<schemas::read_supplier_create>, .answer = purchasing::supplier_schema});
    r.get("/api/suppliers/{supplier_id}", http::Access::Tenant, one, {.summary = "Um fornecedor", .answer = purchasing::supplier_schema});
    r.get("/inventory/suppliers", http::Access::Tenant, options, {.summary = "Fornecedores para seleção", .answer = purchasing::supplier_options_schema});
}

}  // namespace zorv::routers::warehouse_routes
