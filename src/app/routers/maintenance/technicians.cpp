// Technicians form one list shared by every tenant; the routes still need a request
// tenant like every data route.
#include "app/routers/maintenance/technicians.hpp"

#include "app/context.hpp"
#include "app/models/maintenance.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/schemas/maintenance.hpp"
#include "app/services/page_context.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

const db::Table& T() { return models::technicians; }

Json full(const db::Row& row) { return T().row_json(row); }

// Reduced row for pick lists. A null hourly_rate is sent as 0.0, so clients can calculate with it
// without a null check.
Json short_form(const db::Row& row) {
    return {{"id", row["id"].to_json()}, {"name", row["name"].to_json()}, {"function", row["function"].to_json()},
            {"hourly_rate", row["hourly_rate"].double_or(0.0)}};
}

// Technicians are one register shared by every tenant.
db::Row require(db::Session& db, int64_t id) {
    auto row = db.find(T(), id, unscoped());
    if (!row) throw http::HttpError(404, "Técnico não encontrado");
    return *row;
}

// Runs a write; a failure undoes it and answers 500 with the route's prefix.
template <class F>
auto guarded(db::Session& db, const std::string& prefix, F&& f) {
    try {
        // The return type is deduced from the callable, so all its return statements must give the
        // same type; the callers here return the result of c.json.
        return f();
    } catch (const http::HttpError&) {
        // Passes on the status chosen deeper down, such as the 404 from require, and does so
        // without a rollback.
        throw;
    } catch (const std::exception& e) {
        db.rollback();
        throw http::HttpError(500, prefix + e.what());
    }
}

Json full_schema() { return T().row_schema(); }
Json list_schema() { return {{"type", "array"}, {"items", full_schema()}}; }
Json short_list_schema() {
    Json row = T().row_schema({"id", "name", "function"});
    // Added by hand as a plain number, because short_form replaces null with 0.0 and the column's
    // own schema need not say that.
    row["properties"]["hourly_rate"] = {{"type", "number"}};
    row["required"].push_back("hourly_rate");
    return {{"type", "array"}, {"items", std::move(row)}};
}

http::Response labor_page(Context& c) {
    return c.page("maintenance/labor.html", pages::page_context(c, c.user(), "maintenance"));
}

http::Response list(Context& c) {
    // Inactive technicians are left out unless the caller sends active_only=false.
    bool active_only = c.query_bool("active_only").value_or(true);
    // Negative paging values are raised to 0: skip=-5 starts at the first row, and limit=-1
    // becomes LIMIT 0, which gives an empty list rather than an error.
    int64_t skip = std::max<int64_t>(c.query_int_or("skip", 0), 0);
    int64_t limit = std::max<int64_t>(c.query_int_or("limit", 100), 0);
    auto& db = c.db();
    return guarded(db, "Erro ao buscar técnicos: ", [&] {
        std::string sql = T().select_all();
        db::Params params;
        // Parameters are bound by position, so each one must be added in the order its placeholder
        // enters the text: is_active when filtered, then limit, then offset.
        if (active_only) {
            sql += " WHERE is_active = ?";
            params.emplace_back(true);
        }
        // Pages need a fixed order; without it, rows could repeat or go missing between one offset
        // and the next.
        sql += " ORDER BY id LIMIT ? OFFSET ?";
        params.emplace_back(limit);
        params.emplace_back(skip);
        Json out = Json::array();
        for (const auto& row : db.query(sql, params)) out.push_back(full(row));
        return c.json(out);
    });
}

http::Response active(Context& c) {
    auto& db = c.db();
    return guarded(db, "Erro ao buscar técnicos ativos: ", [&] {
        Json out = Json::array();
        // The id breaks ties between equal names, which keeps the order the same from call to
        // call.
        for (const auto& row : db.query(T().select_all() + " WHERE is_active = ? ORDER BY name, id", {true}))
            out.push_back(short_form(row));
        return c.json(out);
    });
}

http::Response create(Context& c) {
    // The body is read outside guarded, so a fault in it is not reworded as a failure to create.
    auto columns = schemas::read_technician_create(c.json_body());
    // A new technician starts active; the flag is set here, not left to the column default.
    columns.emplace_back("is_active", true);
    auto& db = c.db();
    return guarded(db, "Erro ao criar técnico: ", [&] {
        int64_t id = db.insert(T(), columns);
        db.commit();
        // Reads the row back after the commit, so the answer shows what was stored, including
        // columns the body did not give.
        return c.json(full(require(db, id)));
    });
}

http::Response get_one(Context& c) {
    return c.json(full(require(c.db(), c.path_int("technician_id"))));
}

http::Response change(Context& c) {
    int64_t id = c.path_int("technician_id");
    auto columns = schemas::read_technician_change(c.json_body());
    auto& db = c.db();
    // Checked before the update so that an unknown id answers 404 instead of running an update
    // that matches no row.
    require(db, id);
    return guarded(db, "Erro ao atualizar técnico: ", [&] {
        // Stamped on each change, even when the body brings no other column.
        columns.emplace_back("updated_at", local_now());
        db.update(T(), id, columns);
        db.commit();
        return c.json(full(require(db, id)));
    });
}

// Has two outcomes. A technician named on at least one work order is switched to inactive: it
// leaves the active list but can still be read by id. One with no orders is deleted for good.
http::Response remove(Context& c) {
    int64_t id = c.path_int("technician_id");
    auto& db = c.db();
    require(db, id);
    return guarded(db, "Erro ao excluir técnico: ", [&] {
        // Work orders of any tenant keep their technician: it is only deactivated.
        bool referenced = !db.query_across_tenants("SELECT id FROM work_orders WHERE technician_id = ? LIMIT 1", {id}).empty();
        if (referenced) {
            db.update(T(), id, {{"is_active", false}, {"updated_at", local_now()}});
            db.commit();
            return c.json({{"message", "Técnico desativado com sucesso (possui ordens de serviço associadas)"}});
        }
        db.remove(T(), id);
        db.commit();
        return c.json({{"message", "Técnico excluído com sucesso"}});
    });
}

}  // namespace

void add_technician_routes(http::Router& r) {
    r.get("/labor", http::Access::Page, labor_page);
    // The defaults declared here repeat the fallbacks in list; keep the two in step.
    r.get("/api/technicians", http::Access::Tenant, list, {.summary = "Lista os técnicos", .query = {{"active_only", "boolean", true}, {"skip", "integer", 0}, {"limit", "integer", 100}}, .answer = list_schema});
    r.post("/api/technicians", http::Access::Tenant, create,
           {.summary = "Cadastra um técnico", .body = schemas::body_schema<schemas::read_technician_create>, .answer = full_schema});
    r.get("/api/technicians/active", http::Access::Tenant, active, {.summary = "Técnicos ativos", .answer = short_list_schema});
    // Second path to the same handler, so a change to active() shows on both.
    r.get("/api/technicians/list/active", http::Access::Tenant, active, {.summary = "Técnicos ativos", .answer = short_list_schema});
    r.get("/api/technicians/{technician_id}", http::Access::Tenant, get_one, {.summary = "Um técnico", .answer = full_schema});
    r.put("/api/technicians/{technician_id}", http::Access::Tenant, change,
          {.summary = "Altera um técnico", .body = schemas::body_schema<schemas::read_technician_change>, .answer = full_schema});
    r.del("/api/technicians/{technician_id}", http::Access::Tenant, remove, {.summary = "Exclui um técnico"});
}

}  // namespace zorv::routers::maintenance_routes
