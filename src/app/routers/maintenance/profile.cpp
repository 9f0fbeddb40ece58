/*
 * Shows and rebuilds the technical profile of one equipment. Both handlers first resolve the
 * equipment through equipment_of, so an id the tenant can't reach ends in 404 before any profile
 * work. Reading answers the stored profile and builds it when there is none; the generate route
 * rebuilds without looking for a stored one.
 */
#include "app/routers/maintenance/profile.hpp"

#include "app/context.hpp"
#include "app/models/equipment.hpp"
#include "app/services/technical_profile.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

db::Row equipment_of(Context& c) {
    TenantId tenant = c.tenant();
    auto row = c.db().find(models::equipments, c.path_int("equipment_id"), tenant);
    if (!row) throw http::HttpError(404, "Equipamento não encontrado");
    return *row;
}

http::Response show(Context& c) {
    auto equipment = equipment_of(c);
    auto& db = c.db();
    auto profile = technical_profile::stored_technical_profile(db, equipment["id"].int_or(0));
    if (!profile) {
        // Stored on first view; a GET takes the write lock only for this.
        db.rollback();
        // The switch to writing follows the rollback, which ends the transaction the reads above
        // ran in. The equipment row was returned by value, so it can still be passed to the
        // rebuild.
        db.set_write(true);
        profile = technical_profile::rebuild_technical_profile(db, equipment);
    }
    Json eq = Json::object();
    // A short extract of the row, not all its columns; a key added here reaches clients as is.
    for (const char* k : {"id", "prefix", "name", "model", "manufacturer", "year"}) eq[k] = equipment[k].to_json();
    return c.json({{"equipment", eq}, {"profile", *profile}});
}

http::Response rebuild(Context& c) {
    auto equipment = equipment_of(c);
    return c.json({{"message", "Perfil técnico atualizado"},
                   {"profile", technical_profile::rebuild_technical_profile(c.db(), equipment)}});
}

Json shown_schema() {
    return {{"type", "object"},
            {"properties", {{"equipment", {{"type", "object"}}}, {"profile", {{"type", "object"}}}}},
            {"required", {"equipment", "profile"}}};
}

Json rebuilt_schema() {
    return {{"type", "object"},
            {"properties", {{"message", {{"type", "string"}}}, {"profile", {{"type", "object"}}}}},
            {"required", {"message", "profile"}}};
}

}  // namespace

void add_profile_routes(http::Router& r) {
    r.get("/equipment/{equipment_id}/technical-profile", http::Access::Tenant, show, {.summary = "Perfil técnico de um equipamento", .answer = shown_schema});
    r.post("/equipment/{equipment_id}/technical-profile/generate", http::Access::Tenant, rebuild, {.summary = "Refaz o perfil técnico de um equipamento", .body = http::no_body, .answer = rebuilt_schema});
}

}  // namespace zorv::routers::maintenance_routes
