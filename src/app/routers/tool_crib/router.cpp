// The tool crib: badge and tool lookups, loans, returns and the open loans of an
// employee; and its page.
#include "app/routers/routers.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/schemas/hr.hpp"
#include "app/services/tool_crib.hpp"

namespace zorv::routers {

namespace {

const Json& body(Context& c) {
    static const Json empty = Json::object();
    if (!c.has_body()) return empty;
    return c.json_body();
}

http::Response employee_by_badge(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(tool_crib::employee_by_badge(c.db(), tenant, c.path("code")));
}

http::Response tool_by_code(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(tool_crib::tool_by_code(c.db(), tenant, c.path("code")));
}

http::Response create_loan(Context& c) {
    TenantId tenant = c.tenant();
    auto in = schemas::read_loan(body(c));
    int64_t id = tool_crib::create_loan(c.db(), tenant, in);
    return c.json({{"message", "Empréstimo realizado com sucesso"}, {"loan_id", id}});
}

http::Response return_loan(Context& c) {
    TenantId tenant = c.tenant();
    auto in = schemas::read_return(body(c));
    tool_crib::return_loan(c.db(), tenant, c.path_int("loan_id"), in);
    return c.json({{"message", "Devolução realizada com sucesso"}});
}

http::Response open_loans(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(tool_crib::open_loans(c.db(), tenant, c.path_int("employee_id")));
}

http::Response page(Context& c) { return warehouse_routes::warehouse_page(c, "warehouse/tool_crib.html"); }

}  // namespace

http::Router tool_crib_api() {
    http::Router r;
    r.get("/employees/badge/{code}", http::Access::Tenant, employee_by_badge, {.summary = "Funcionário pelo código do crachá"});
    r.get("/tools/barcode/{code}", http::Access::Tenant, tool_by_code, {.summary = "Ferramenta pelo código de barras"});
    r.post("/loans", http::Access::Tenant, create_loan, {.summary = "Empresta uma ferramenta", .body = schemas::body_schema<schemas::read_loan>});
    r.post("/loans/{loan_id}/return", http::Access::Tenant, return_loan, {.summary = "Devolve uma ferramenta emprestada", .body = schemas::body_schema<schemas::read_return>});
    r.get("/loans/employee/{employee_id}", http::Access::Tenant, open_loans, {.summary = "Empréstimos em aberto de um funcionário"});
    return r;
}

http::Router tool_crib_pages() {
    http::Router r;
    r.get("/warehouse/tool-crib", http::Access::Page, page);
    return r;
}

}  // namespace zorv::routers
