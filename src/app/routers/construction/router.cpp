// Construction appropriation: the page with the stage hierarchy, and the JSON routes that
// record tasks, measurements and sub-stages.
#include "app/context.hpp"
#include "app/routers/routers.hpp"
#include "app/schemas/construction.hpp"
#include "app/services/construction.hpp"
#include "app/services/page_context.hpp"

namespace zorv::routers {

namespace {

// Runs one JSON route: refusals pass as they are; any other failure undoes the unit of
// work and answers 500 "{prefix}: {text}".
template <class F>
http::Response guarded(Context& c, const char* prefix, F&& route) {
    // Every catch rolls back, refusals included, so unfinished work is not kept. The bare throw
    // preserves the exception's type, and the two refusals are caught ahead of std::exception so
    // that they do not become a 500. A failure "disk full" under "Erro ao criar tarefa" answers
    // "Erro ao criar tarefa: disk full".
    try {
        return route();
    } catch (const http::HttpError&) {
        c.db().rollback();
        throw;
    } catch (const http::ValidationError&) {
        c.db().rollback();
        throw;
    } catch (const std::exception& e) {
        c.db().rollback();
        throw http::HttpError(500, std::string(prefix) + ": " + e.what());
    }
}

// Handlers call this before guarded(), so a refused body carries no prefix. The result is a
// reference that the route lambdas capture, which works because guarded() runs them at once.
const Json& body_of(Context& c) { return schemas::construction_body(c.json_body()); }

http::Response appropriation_page(Context& c) {
    Json hierarchy = Json::array();
    if (auto tenant = c.request_tenant()) {  // a user without a company sees an empty hierarchy
        // The defaults are ensured before the read, so a company opening the page for the first
        // time already sees them. This runs on each view of the page by a user with a company.
        construction::ensure_default_construction_hierarchy(c.db(), *tenant);
        hierarchy = construction::appropriation_hierarchy(c.db(), *tenant);
    }
    Json ctx = pages::page_context(c, c.user(), "construction");
    // Lets the template tell a user without a company from a company with an empty hierarchy.
    ctx["has_tenant"] = c.request_tenant().has_value();
    // Must come before the move below, which takes the content out of hierarchy.
    ctx["hierarchy_json"] = dump_json(hierarchy);  // for the page's script
    ctx["hierarchy"] = std::move(hierarchy);
    return c.page("construction/appropriation.html", std::move(ctx));
}

http::Response create_task(Context& c) {
    TenantId tenant = c.tenant();
    const Json& body = body_of(c);
    return guarded(c, "Erro ao criar tarefa", [&] {
        // The body is read into TaskInput inside the lambda, so a failure there is rolled back and
        // worded like one from the service.
        return c.json(construction::create_task(c.db(), tenant, schemas::TaskInput::read(body)));
    });
}

http::Response add_task_measurement(Context& c) {
    TenantId tenant = c.tenant();
    int64_t task_id = c.path_int("task_id");
    const Json& body = body_of(c);
    return guarded(c, "Erro ao registrar medição", [&] {
        return c.json(construction::add_task_measurement(c.db(), tenant, task_id, body));
    });
}

http::Response create_substage(Context& c) {
    TenantId tenant = c.tenant();
    const Json& body = body_of(c);
    return guarded(c, "Erro ao criar subetapa", [&] {
        return c.json(construction::create_substage(c.db(), tenant, schemas::SubStageInput::read(body)));
    });
}

http::Response update_substage_contract(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("sub_stage_id");
    const Json& body = body_of(c);
    return guarded(c, "Erro ao atualizar valor contratual", [&] {
        return c.json(construction::update_substage_contract(c.db(), tenant, id, body));
    });
}

http::Response delete_substage(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("sub_stage_id");
    return guarded(c, "Erro ao excluir subetapa", [&] { return c.json(construction::delete_substage(c.db(), tenant, id)); });
}

}  // namespace

http::Router construction() {
    http::Router r;
    using http::Access;
    // The page asks only for Access::Page, because its handler copes with a missing company. The
    // JSON routes ask for Access::Tenant, as their handlers call tenant() before anything else.
    r.get("/construction/appropriation", Access::Page, appropriation_page);
    r.post("/api/construction/tasks", Access::Tenant, create_task, {.summary = "Cadastra uma tarefa de obra", .body = schemas::task_body_schema});
    r.post("/api/construction/tasks/{task_id}/measurements", Access::Tenant, add_task_measurement, {.summary = "Registra uma medição da tarefa", .body = schemas::measurement_body_schema});
    r.post("/api/construction/substages", Access::Tenant, create_substage, {.summary = "Cadastra uma subetapa", .body = schemas::substage_body_schema});
    r.put("/api/construction/substages/{sub_stage_id}/contractual-value", Access::Tenant, update_substage_contract, {.summary = "Altera o valor contratual de uma subetapa", .body = schemas::contract_value_body_schema});
    r.del("/api/construction/substages/{sub_stage_id}", Access::Tenant, delete_substage, {.summary = "Exclui uma subetapa"});
    return r;
}

}  // namespace zorv::routers
