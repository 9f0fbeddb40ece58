// Equipment registry routes.
#include "app/routers/maintenance/equipment.hpp"

#include <filesystem>

#include "app/application.hpp"
#include "app/context.hpp"
#include "app/http/multipart.hpp"
#include "app/models/equipment.hpp"
#include "app/services/equipment.hpp"
#include "app/services/page_context.hpp"
#include "app/services/plan_generator.hpp"
#include "app/schemas/body_reader.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

// One path serves two kinds of client: those that accept HTML get the page, the rest get JSON. The
// tenant is read on the JSON branch alone, after the page has been ruled out.
http::Response equipment_page_or_list(Context& c) {
    if (c.req.accepts_html()) return c.page("maintenance/equipment.html", pages::page_context(c, c.user(), "maintenance"));
    TenantId tenant = c.tenant();
    // The values of skip and limit are dropped, and list_plain returns its list without paging.
    // Both calls stand outside the try, so an exception from reading them is not turned into the
    // error answer below.
    c.query_int("skip");
    c.query_int("limit");
    try {
        // If listing fails, the answer still carries an "equipment" array, empty, beside the error
        // text, so a client that loops over it keeps working.
        return c.json(equipment::list_plain(c.db(), tenant));
    } catch (const std::exception& e) {
        return c.json({{"error", e.what()}, {"equipment", Json::array()}});
    }
}

// The service returns text that is already JSON, hence json_text; c.json would encode it again as
// one quoted string.
http::Response formatted_list(Context& c) { return c.json_text(equipment::list_formatted_json(c.db(), c.tenant())); }

http::Response short_list(Context& c) { return c.json(equipment::list_short(c.db(), c.tenant())); }

// Shared by both creation routes. form_variant is true for POST /equipment, the page's form, and
// false for POST /api/equipment; it is handed to the service and changes nothing else here.
http::Response create(Context& c, bool form_variant) {
    TenantId tenant = c.tenant();
    try {
        // Only CreateFailed becomes the 400 answer with a fixed error code. Other exceptions,
        // including those from reading the body, pass through unchanged.
        auto row = equipment::create(c.db(), tenant, c.json_body(), form_variant);
        return c.json(equipment::creation_summary(row));
    } catch (const equipment::CreateFailed& e) {
        return c.json({{"error", "create_equipment_failed"}, {"detail", e.what()}}, 400);
    }
}

http::Response validate_cnpj(Context& c) {
    auto cnpj = c.query("cnpj");
    // The error is located at ["query", "cnpj"], so the client sees which parameter is missing and
    // where it belongs. Nothing is looked up in that case.
    if (!cnpj) throw http::ValidationError({http::missing_field(Json::array({"query", "cnpj"}))});
    return c.json(equipment::lookup_cnpj(c.app.settings().cnpj_api_base_url, *cnpj));
}

http::Response show(Context& c) {
    auto row = equipment::require(c.db(), c.tenant(), c.path_int("equipment_id"));
    return c.json(models::equipments.row_json(row));
}

http::Response change(Context& c) {
    TenantId tenant = c.tenant();
    // The id is read before the body, so a bad id is reported ahead of a bad body.
    int64_t id = c.path_int("equipment_id");
    return c.json(models::equipments.row_json(equipment::change(c.db(), tenant, id, c.json_body())));
}

http::Response remove(Context& c) {
    // The service gets the files root as well as the database, the same root under which
    // upload_manual has manuals stored.
    equipment::remove(c.db(), c.tenant(), c.app.settings().files_root(), c.path_int("equipment_id"));
    return c.json({{"message", "Equipamento excluído com sucesso"}});
}

http::Response upload_manual(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("equipment_id");
    // Called for its exception alone; the row is not used. It must come before store_manuals, or
    // files could be written for an equipment this tenant does not have.
    equipment::require(c.db(), tenant, id);
    std::vector<equipment::UploadedFile> files, single;
    // A request that is not multipart has no boundary and skips this block, so store_manuals is
    // called with an empty list. A boundary with an unreadable body is a 400 instead.
    if (auto boundary = http::multipart_boundary(c.req.headers.get("Content-Type"))) {
        auto parts = http::parse_multipart(c.req.body, *boundary);
        if (!parts) throw http::HttpError(400, "Formulário de envio inválido");
        for (auto& p : *parts) {
            // Parts without a file name are ordinary form fields, not uploads, and are ignored.
            if (!p.filename) continue;
            // "files" may repeat; of "file" just the first is kept. The data is moved out of the
            // parts, which are not used again.
            if (p.name == "files") files.push_back({*p.filename, std::move(p.data)});
            else if (p.name == "file" && single.empty()) single.push_back({*p.filename, std::move(p.data)});
        }
    }
    // The single file goes last, wherever it stood in the form: parts files=a, file=b, file=c,
    // files=d give a, d, b, and c is dropped.
    for (auto& f : single) files.push_back(std::move(f));
    return c.json(equipment::store_manuals(c.app.settings().files_root(), tenant, id, files));
}

// The manuals' form: files under "files", or one under "file".
Json manual_form_schema() {
    Json file = {{"type", "string"}, {"format", "binary"}};
    return {{"type", "object"}, {"properties", {{"files", {{"type", "array"}, {"items", file}}}, {"file", file}}}};
}

// The body of a plan proposal: {"mode": text}, required.
std::string read_proposal_mode(const Json& json) {
    schemas::BodyReader body(json);
    body.require("mode");
    // text() gives an optional, so the return below needs a fallback even for a required field.
    // finish() comes after the last field has been read. The plan routes also build their body
    // schema from this function, so a field added here shows up there.
    auto mode = body.text("mode");
    body.finish();
    return mode.value_or("");
}

// The plans proposed for the equipment in the body's "mode".
plan_generator::Proposal proposal(Context& c) {
    // Common first half of generating and previewing, so both read the request in the same order:
    // tenant, id, then mode. Saving is left to the caller.
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("equipment_id");
    std::string mode = read_proposal_mode(c.json_body());
    return plan_generator::propose(c.db(), tenant, c.app.settings().files_root(), id, mode);
}

http::Response generate_plans(Context& c) {
    auto [equipment, specs] = proposal(c);
    // No plans is a normal outcome, not an error: the answer has plans_created 0 and no plan_ids
    // key, so clients must not count on that key.
    if (specs.empty()) return c.json({{"message", "Nenhum plano gerado"}, {"plans_created", 0}});
    // plans_created is the number of ids that store returned, so three stored plans give 3 and a
    // plan_ids list of three.
    auto ids = plan_generator::store(c.db(), c.tenant(), equipment, specs);
    return c.json({{"message", "Planos gerados com sucesso"}, {"plans_created", ids.size()}, {"plan_ids", ids}});
}

// The same plans, unsaved, each material with the registered material it would be linked to.
http::Response preview_plans(Context& c) {
    auto [equipment, specs] = proposal(c);
    return c.json({{"plans", plan_generator::with_linked_materials(c.db(), c.tenant(), std::move(specs))}});
}

}  // namespace

void add_equipment_routes(http::Router& r) {
    r.get("/equipment", http::Access::PageOrTenant, equipment_page_or_list, {.summary = "Lista os equipamentos (página para navegadores)", .answer = equipment::list_plain_schema});
    // The same handler and schema are registered again under /api/equipment just below; a change
    // to one answer changes both.
    r.get("/equipment/list", http::Access::Tenant, formatted_list,
          {.summary = "Lista os equipamentos", .answer = equipment::list_formatted_schema});
    r.get("/api/equipment", http::Access::Tenant, formatted_list,
          {.summary = "Lista os equipamentos", .answer = equipment::list_formatted_schema});
    r.get("/list", http::Access::Tenant, short_list, {.summary = "Lista resumida dos equipamentos", .answer = equipment::list_short_schema});
    // A route handler receives just the context, so a small lambda fixes the form_variant flag for
    // each path.
    r.post("/equipment", http::Access::Tenant, [](Context& c) { return create(c, true); }, {.summary = "Cadastra um equipamento (formulário da página)", .body = equipment::creation_body_schema, .answer = equipment::creation_summary_schema});
    r.post("/api/equipment", http::Access::Tenant, [](Context& c) { return create(c, false); },
           {.summary = "Cadastra um equipamento",
            .body = equipment::creation_body_schema,
            .answer = equipment::creation_summary_schema});
    // This path and /equipment/list also fit the pattern /equipment/{equipment_id}. They are
    // registered ahead of it, so a first-match lookup finds the fixed paths. The route is marked
    // blocking, as are the two plan generation routes.
    r.get("/equipment/validate-cnpj", http::Access::Tenant, validate_cnpj, {.summary = "Valida um CNPJ", .query = {{"cnpj"}}, .answer = equipment::cnpj_schema, .blocking = true});
    r.put("/equipment/{equipment_id}", http::Access::Tenant, change,
          {.summary = "Altera um equipamento", .body = equipment::change_body_schema, .answer = equipment::row_schema});
    r.get("/equipment/{equipment_id}", http::Access::Tenant, show,
          {.summary = "Um equipamento", .answer = equipment::row_schema});
    r.del("/equipment/{equipment_id}", http::Access::Tenant, remove, {.summary = "Exclui um equipamento"});
    // The schema is given as .form, not .body, because the files arrive as multipart parts.
    r.post("/equipment/{equipment_id}/manual/upload", http::Access::Tenant, upload_manual, {.summary = "Envia o manual de um equipamento (multipart)", .form = manual_form_schema});
    r.post("/equipment/{equipment_id}/plans/generate", http::Access::Tenant, generate_plans, {.summary = "Gera os planos de manutenção a partir do manual", .body = schemas::body_schema<read_proposal_mode>, .blocking = true});
    r.post("/equipment/{equipment_id}/plans/preview", http::Access::Tenant, preview_plans, {.summary = "Prévia dos planos gerados a partir do manual", .body = schemas::body_schema<read_proposal_mode>, .blocking = true});
}

}  // namespace zorv::routers::maintenance_routes
