// The tool crib: badge and tool lookups, loans, returns and the open loans of an
// employee; and its page.
#include "app/routers/routers.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/schemas/hr.hpp"
#include "app/models/hr.hpp"
#include "app/models/tool_crib.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/tool_crib.hpp"
#include "app/utils/json_schema.hpp"

namespace zorv::routers {

namespace {

// Serves the tool crib as JSON endpoints plus one HTML page. Each JSON handler takes the tenant
// from the request context, reads path values or the body, calls the service with the request's
// database handle and wraps the outcome as JSON. The two writing handlers turn the body into a
// typed input before touching the service; a request without a body reaches those readers as an
// empty object, so they decide what is missing. The two functions at the end bind paths to
// handlers and access levels.
const Json& body(Context& c) {
    // Static because the function returns a reference, which would dangle if it pointed at a local
    // object.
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

namespace js = json_schema;

Json badge_schema() { return models::employees.row_schema({"id", "name", "role", "badge_code"}); }
Json tool_schema() { return models::materials.row_schema({"id", "code", "name", "current_stock"}); }
Json loan_schema() { return js::object({{"message", js::text()}, {"loan_id", js::integer()}}); }
// Three columns come from the loan model; the two added by hand are nullable yet also required, so
// a client can count on the key being there even when its value is null.
Json open_loans_schema() {
    Json item = models::tool_loans.row_schema({"id", "quantity", "loan_date"});
    item["properties"]["material_name"] = js::nullable(js::text());
    item["properties"]["code"] = js::nullable(js::text());
    for (const char* k : {"material_name", "code"}) item["required"].push_back(k);
    return js::array_of(std::move(item));
}

http::Response page(Context& c) { return warehouse_routes::warehouse_page(c, "warehouse/tool_crib.html"); }

}  // namespace

http::Router tool_crib_api() {
    http::Router r;
    // The schema function is handed over by name, not called, so registering the route does not
    // build the schema.
    r.get("/employees/badge/{code}", http::Access::Tenant, employee_by_badge, {.summary = "Funcionário pelo código do crachá", .answer = badge_schema});
    r.get("/tools/barcode/{code}", http::Access::Tenant, tool_by_code, {.summary = "Ferramenta pelo código de barras", .answer = tool_schema});
    r.post("/loans", http::Access::Tenant, create_loan, {.summary = "Empresta uma ferramenta", .body = schemas::body_schema<schemas::read_loan>, .answer = loan_schema});
    // The name in braces has to match the one return_loan passes to path_int.
    r.post("/loans/{loan_id}/return", http::Access::Tenant, return_loan, {.summary = "Devolve uma ferramenta emprestada", .body = schemas::body_schema<schemas::read_return>, .answer = js::message});
    r.get("/loans/employee/{employee_id}", http::Access::Tenant, open_loans, {.summary = "Empréstimos em aberto de um funcionário", .answer = open_loans_schema});
    return r;
}

http::Router tool_crib_pages() {
    http::Router r;
    r.get("/warehouse/tool-crib", http::Access::Page, page);
    return r;
}

}  // namespace zorv::routers
