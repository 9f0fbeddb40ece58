// Materials: creation, changes, lookups, the label and the stock reports.
#include "app/http/header_values.hpp"
#include "app/models/warehouse.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/services/materials.hpp"
#include "app/services/printing/documents.hpp"

namespace zorv::routers::warehouse_routes {

namespace {

// Covers materials from creation to label and stock reports. Two paths serve both browsers and API
// clients, choosing the HTML page or JSON by what the request accepts; the other handlers answer
// with JSON, except the label, which is a PDF. Handlers fetch a single material through
// require_material, and creation also passes on the user, if there is one, and an optional
// idempotency key. Creation and change hand the raw JSON body to the service, which also supplies
// the body schemas for their routes.
std::optional<int64_t> user_id(Context& c) {
    auto user = c.current_user();
    if (!user) return std::nullopt;
    return (*user)["id"].as_int();
}

// The HTML test comes first, so a browser gets the page without any query value being read or the
// list being loaded.
http::Response list_or_page(Context& c) {
    if (c.req.accepts_html()) return warehouse_page(c, "warehouse/materials.html");
    // skip, limit, category and low_stock are accepted and have no effect.
    for (const char* q : {"skip", "limit"}) c.query_int(q);
    // The parsed results of all three calls are dropped, and category is not read at all.
    c.query_bool("low_stock");
    return c.json(materials::active_list(c.db(), c.tenant()));
}

http::Response stock_or_page(Context& c) {
    if (c.req.accepts_html()) return warehouse_page(c, "warehouse/stock.html");
    int64_t skip = c.query_int_or("skip", 0);
    int64_t limit = c.query_int_or("limit", 100);
    // An absent flag becomes false, which asks for the unfiltered list.
    bool low_only = c.query_bool("low_stock_only").value_or(false);
    return c.json(materials::stock_list(c.db(), c.tenant(), skip, limit, low_only));
}

http::Response all_materials(Context& c) {
    // Differs from inventory_materials only in this default: without the parameter, inactive
    // materials are included here and left out there. The defaults declared on the two routes must
    // be kept in step.
    bool inactive = c.query_bool("include_inactive").value_or(true);
    return c.json(materials::full_list(c.db(), c.tenant(), inactive));
}

http::Response inventory_materials(Context& c) {
    bool inactive = c.query_bool("include_inactive").value_or(false);
    return c.json(materials::full_list(c.db(), c.tenant(), inactive));
}

http::Response inventory_stock(Context& c) { return c.json(materials::in_stock_list(c.db(), c.tenant())); }

http::Response create(Context& c) {
    TenantId tenant = c.tenant();
    const Json& body = c.body_or_empty();
    std::optional<std::string> key;
    // An empty header counts as no key, so requests that send it blank are not all tied to the
    // same empty key.
    if (auto* k = c.req.headers.find("X-Idempotency-Key"); k && !k->empty()) key = *k;
    auto answer = materials::create_material(c.db(), tenant, user_id(c), body, key);
    // The service chooses the status along with the body, so a creation need not answer with a
    // fixed code.
    return c.json(answer.body, answer.status);
}

http::Response search(Context& c) {
    auto code = c.query("code");
    // Only absence is refused here, with an error that points at the query parameter; the text
    // itself goes on to the search as received.
    if (!code) throw http::ValidationError({http::missing_field(Json::array({"query", "code"}))});
    return c.json(materials::search_by_code(c.db(), c.tenant(), *code));
}

http::Response one(Context& c) {
    int64_t id = c.path_int("material_id");
    // The row is rendered by the same model that material_schema describes, so a column added to
    // the model shows up in both answer and documentation.
    return c.json(models::materials.row_json(materials::require_material(c.db(), c.tenant(), id)));
}

Json material_schema() { return models::materials.row_schema(); }

http::Response change(Context& c) {
    int64_t id = c.path_int("material_id");
    TenantId tenant = c.tenant();
    return c.json(materials::update_material(c.db(), tenant, id, c.body_or_empty()));
}

http::Response label(Context& c) {
    int64_t id = c.path_int("material_id");
    // Kept outside the try below so that a failed lookup keeps its own error instead of turning
    // into a 500 about the label.
    auto material = materials::require_material(c.db(), c.tenant(), id);
    // A null code or name is printed as empty text; the code is kept in a variable because the
    // file name needs it too.
    std::string code = material["code"].text_or("");
    std::string pdf;
    try {
        pdf = printing::generate_tool_label_pdf({{"code", code}, {"name", material["name"].text_or("")}});
    } catch (const std::exception& e) {
        throw http::HttpError(500, std::string("Erro ao gerar etiqueta: ") + e.what());
    }
    auto r = http::Response::text(200, std::move(pdf), "application/pdf");
    // For code A12 the suggested name is etiqueta_A12.pdf, and inline asks the browser to show the
    // label rather than download it.
    r.headers.set("Content-Disposition", http::content_disposition("inline", "etiqueta_" + code + ".pdf"));
    return r;
}

http::Response low_stock(Context& c) { return c.json(materials::low_stock_report(c.db(), c.tenant())); }
http::Response stock_value(Context& c) { return c.json(materials::stock_value_report(c.db(), c.tenant())); }

}  // namespace

void add_material_routes(http::Router& r) {
    // PageOrTenant lets one path serve both kinds of client; the handler then picks the form of
    // the answer.
    r.get("/materials", http::Access::PageOrTenant, list_or_page, {.summary = "Lista os materiais (página para navegadores)", .answer = materials::active_list_schema});
    r.get("/stock", http::Access::PageOrTenant, stock_or_page, {.summary = "Saldos de estoque (página para navegadores)", .query = {{"skip", "integer", 0}, {"limit", "integer", 100}, {"low_stock_only", "boolean", false}}, .answer = materials::stock_list_schema});
    r.get("/materials/all", http::Access::Tenant, all_materials, {.summary = "Todos os materiais", .query = {{"include_inactive", "boolean", true}}, .answer = materials::full_list_schema});
    // Like /materials/all, this path also fits /materials/{material_id}, so both are registered
    // ahead of it; there, the word search would be taken for an id.
    r.get("/materials/search", http::Access::Tenant, search, {.summary = "Busca materiais por código ou descrição", .query = {{"code"}}, .answer = materials::search_schema});
    r.get("/inventory/materials", http::Access::Tenant, inventory_materials, {.summary = "Materiais do inventário", .query = {{"include_inactive", "boolean", false}}, .answer = materials::full_list_schema});
    r.get("/inventory/stock", http::Access::Tenant, inventory_stock, {.summary = "Saldos do inventário", .answer = materials::in_stock_list_schema});
    r.post("/materials", http::Access::Tenant, create, {.summary = "Cadastra um material", .body = materials::creation_body_schema});
    r.get("/materials/{material_id}", http::Access::Tenant, one, {.summary = "Um material", .answer = material_schema});
    r.put("/materials/{material_id}", http::Access::Tenant, change, {.summary = "Altera um material", .body = materials::change_body_schema, .answer = material_schema});
    r.get("/materials/{material_id}/label", http::Access::Tenant, label, {.summary = "Etiqueta de um material (PDF)"});
    r.get("/reports/low-stock", http::Access::Tenant, low_stock, {.summary = "Materiais abaixo do estoque mínimo", .answer = materials::low_stock_schema});
    r.get("/reports/stock-value", http::Access::Tenant, stock_value, {.summary = "Valor do estoque", .answer = materials::stock_value_schema});
}

}  // namespace zorv::routers::warehouse_routes
