// Fuelling: the form page, registering a fuelling, its lists and the fuel prices.
#include "app/schemas/body_reader.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/fueling.hpp"

namespace zorv::routers::warehouse_routes {

namespace {

// Handles the fuelling form and its JSON endpoints: handlers read the query, path or body, pass
// the values with the tenant to the fuelling service and return its result as JSON. The read-only
// lookups, apart from the one for a single fuelling, turn a database failure into a 500 that says
// which lookup failed. Creation and the single lookup let errors travel on unchanged.
// add_fueling_routes ties everything to a router owned by the caller.
http::Response page(Context& c) { return warehouse_page(c, "warehouse/fueling.html"); }

http::Response list(Context& c) {
    int64_t skip = c.query_int_or("skip", 0);
    int64_t limit = c.query_int_or("limit", 100);
    // Stays an optional, unlike skip and limit, so the service can tell no equipment filter from a
    // given id.
    auto equipment_id = c.query_int("equipment_id");
    // The query values are read before the try, so only the context and service calls are covered,
    // and only for DatabaseError; other exceptions pass through with their own meaning.
    try {
        return c.json(fueling::list(c.db(), c.tenant(), skip, limit, equipment_id));
    } catch (const db::DatabaseError& e) {
        throw http::HttpError(500, std::string("Erro ao buscar abastecimentos: ") + e.what());
    }
}

http::Response create(Context& c) {
    const TenantId tenant = c.tenant();
    // There is no fallback for a missing body here: the reader is given whatever json_body yields.
    auto input = schemas::FuelingInput::read(c.json_body());
    int64_t id = fueling::create_fueling(c.db(), tenant, input);
    return c.json({{"message", "Abastecimento registrado com sucesso"}, {"fueling_id", id}});
}

http::Response one(Context& c) {
    int64_t id = c.path_int("fueling_id");
    return c.json(fueling::one(c.db(), c.tenant(), id));
}

http::Response equipment(Context& c) {
    try {
        return c.json(fueling::equipment_for_fueling(c.db(), c.tenant()));
    } catch (const db::DatabaseError& e) {
        throw http::HttpError(500, std::string("Erro ao buscar equipamentos: ") + e.what());
    }
}

http::Response fuels(Context& c) {
    try {
        return c.json(fueling::fuels(c.db(), c.tenant()));
    } catch (const db::DatabaseError& e) {
        throw http::HttpError(500, std::string("Erro ao buscar combustíveis: ") + e.what());
    }
}

http::Response average_price(Context& c) {
    // Read outside the try, so a bad id is not reported as a failure to calculate the price.
    int64_t id = c.path_int("fuel_id");
    try {
        return c.json(fueling::average_price(c.db(), c.tenant(), id));
    } catch (const db::DatabaseError& e) {
        throw http::HttpError(500, std::string("Erro ao calcular preço médio: ") + e.what());
    }
}

}  // namespace

void add_fueling_routes(http::Router& r) {
    r.get("/fueling", http::Access::Page, page);
    // The path /fueling/list also fits the pattern /fueling/{fueling_id} below; keep the fixed
    // path ahead of it.
    r.get("/fueling/list", http::Access::Tenant, list, {.summary = "Lista os abastecimentos", .query = {{"skip", "integer", 0}, {"limit", "integer", 100}, {"equipment_id", "integer"}}, .answer = fueling::list_schema});
    r.post("/fueling", http::Access::Tenant, create,
           {.summary = "Registra um abastecimento", .body = schemas::body_schema<schemas::FuelingInput::read>, .answer = fueling::created_schema});
    r.get("/fueling/{fueling_id}", http::Access::Tenant, one, {.summary = "Um abastecimento", .answer = fueling::fueling_schema});
    r.get("/equipment/for-fueling", http::Access::Tenant, equipment, {.summary = "Equipamentos que podem ser abastecidos", .answer = fueling::equipment_schema});
    r.get("/fuels", http::Access::Tenant, fuels, {.summary = "Combustíveis cadastrados", .answer = fueling::fuels_schema});
    r.get("/fuels/{fuel_id}/average-price", http::Access::Tenant, average_price, {.summary = "Preço médio de um combustível", .answer = fueling::average_price_schema});
}

}  // namespace zorv::routers::warehouse_routes
