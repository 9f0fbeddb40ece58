// Stock movements: the two writers, the listings and the consumption recalculation.
#include "app/schemas/body_reader.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/materials.hpp"
#include "app/services/stock.hpp"

namespace zorv::routers::warehouse_routes {

namespace {

// The two filters go to the service exactly as read, so what an absent one means is decided there.
// Only skip and limit get defaults here, and the registration below repeats them as 0 and 100.
http::Response movements(Context& c) {
    int64_t skip = c.query_int_or("skip", 0);
    int64_t limit = c.query_int_or("limit", 100);
    auto material_id = c.query_int("material_id");
    auto type = c.query("movement_type");
    return c.json(stock::list_movements(c.db(), c.tenant(), skip, limit, material_id, type));
}

// A single material's page defaults to 50 rows, not the 100 of the general listing. The route's
// query description carries the same 50, so the two have to change together.
http::Response material_movements(Context& c) {
    int64_t id = c.path_int("material_id");
    int64_t skip = c.query_int_or("skip", 0);
    int64_t limit = c.query_int_or("limit", 50);
    return c.json(stock::material_movements(c.db(), c.tenant(), id, skip, limit));
}

http::Response create_for_material(Context& c) {
    int64_t id = c.path_int("material_id");
    TenantId tenant = c.tenant();
    // The body goes to the service without a schema read here, unlike create_movement. That is why
    // this route's description comes from the stock service and not from a reader shape.
    return c.json(stock::create_stock_movement(c.db(), tenant, id, c.raw_json()));
}

http::Response create_movement(Context& c) {
    TenantId tenant = c.tenant();
    auto input = schemas::StockMovementInput::read(c.json_body());
    auto done = stock::create_stock_movement_new(c.db(), tenant, input);
    return c.json({{"message", "Movimentação registrada com sucesso"}, {"movement_id", done.movement_id}, {"new_stock", done.new_stock}});
}

http::Response recalculate(Context& c) {
    auto material_id = c.query_int("material_id");
    // The location starts with "query" because the id is a query parameter; the readers of JSON
    // bodies use "body" in the same place.
    if (!material_id) throw http::ValidationError({http::missing_field(Json::array({"query", "material_id"}))});
    TenantId tenant = c.tenant();
    // The refresh below takes no tenant, so this call is the one point where the material is tied
    // to the tenant. It has to run before anything is recalculated.
    materials::require_material(c.db(), tenant, *material_id);
    double avg = stock::refresh_average_consumption(c.db(), *material_id);
    return c.json({{"message", "Consumo médio recalculado com sucesso"}, {"average_consumption", avg}});
}

// Written by hand to match the two keys that recalculate answers with; a key added there must be
// added here as well.
Json recalculated_schema() {
    return {{"type", "object"},
            {"properties", {{"message", {{"type", "string"}}}, {"average_consumption", {{"type", "number"}}}}},
            {"required", {"message", "average_consumption"}}};
}

}  // namespace

void add_stock_routes(http::Router& r) {
    r.get("/stock-movements", http::Access::Tenant, movements,
          {.summary = "Lista as movimentações de estoque",
           .query = {{"skip", "integer", 0}, {"limit", "integer", 100}, {"material_id", "integer"}, {"movement_type"}},
           .answer = stock::movement_list_schema});
    // The body description is produced by running the same read that create_movement uses, so it
    // follows changes to that shape.
    r.post("/stock-movements", http::Access::Tenant, create_movement,
           {.summary = "Registra uma movimentação de estoque",
            .body = schemas::body_schema<schemas::StockMovementInput::read>});
    r.get("/materials/{material_id}/movements", http::Access::Tenant, material_movements, {.summary = "Movimentações de um material", .query = {{"skip", "integer", 0}, {"limit", "integer", 50}}, .answer = stock::material_movement_list_schema});
    r.post("/materials/{material_id}/movements", http::Access::Tenant, create_for_material, {.summary = "Registra uma movimentação de um material", .body = stock::material_movement_body_schema, .answer = stock::movement_row_schema});
    r.post("/recalculate-consumption", http::Access::Tenant, recalculate, {.summary = "Recalcula o consumo médio dos materiais", .body = http::no_body, .query = {{"material_id", "integer"}}, .answer = recalculated_schema});
}

}  // namespace zorv::routers::warehouse_routes
