/*
 * Serves maintenance plans, their documents and the preventive schedule over HTTP. Handlers turn
 * the request into arguments, call the plans service and wrap its result as JSON, a page or a
 * file. GET /plans and GET /schedules first ask page_if_html whether the client wants the page and
 * go on to JSON if not. A new plan arrives as plain JSON or as a multipart form with documents;
 * the files are stored after the plan, because they need its id. The document and removal routes
 * reach them through the same files root, tenant and plan id.
 */
#include "app/routers/maintenance/plans.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/application.hpp"
#include "app/context.hpp"
#include "app/http/header_values.hpp"
#include "app/http/multipart.hpp"
#include "app/models/maintenance.hpp"
#include "app/services/page_context.hpp"
#include "app/services/plans.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

// An empty result means the client does not accept HTML and the caller should go on with its JSON
// answer.
std::optional<http::Response> page_if_html(Context& c, const std::string& name) {
    if (!c.req.accepts_html()) return std::nullopt;
    return c.page(name, pages::page_context(c, c.user(), "maintenance"));
}

http::Response list(Context& c) {
    // Decided before the tenant and the query are read, so neither can stop the page from opening.
    if (auto page = page_if_html(c, "maintenance/plans.html")) return *page;
    TenantId tenant = c.tenant();
    plans::ListFilter f;
    f.skip = c.query_int_or("skip", 0);
    f.limit = c.query_int_or("limit", 100);
    f.equipment_id = c.query_int("equipment_id");
    // A missing active_only means true, and equipment_id has no default. The route declares these
    // parameters and defaults again for its published query, so keep the two in step.
    f.active_only = c.query_bool("active_only").value_or(true);
    return c.json(plans::list(c.db(), tenant, f));
}

http::Response create(Context& c) {
    TenantId tenant = c.tenant();
    std::string content_type = c.req.headers.get("Content-Type");
    Json plan;
    std::vector<plans::Document> documents;
    // Media types ignore case, so "Multipart/Form-Data" counts too. The test looks at the type
    // alone: a multipart request without a boundary then fails with 400 below instead of being
    // parsed as JSON.
    bool multipart = text::starts_with_icase(content_type, "multipart/");
    if (multipart) {
        auto boundary = http::multipart_boundary(content_type);
        // A missing boundary and an unreadable body both leave parts empty and share one error.
        auto parts = boundary ? http::parse_multipart(c.req.body, *boundary) : std::nullopt;
        if (!parts) throw http::HttpError(400, "Formulário de envio inválido");
        // A form without a "data" part is read as an empty plan, and plans::create decides what to
        // do with it.
        std::string data = "{}";
        bool data_seen = false;
        for (auto& p : *parts) {
            // The first "data" part without a file name wins; later ones are ignored. Documents
            // need a file name. So the parts data=A, data=B, documents=x.pdf give plan A and one
            // document.
            if (p.name == "data" && !p.filename && !data_seen) {
                data = p.data;
                data_seen = true;
            } else if (p.name == "documents" && p.filename) {
                documents.push_back({*p.filename, std::move(p.data)});
            }
        }
        auto parsed = parse_json(data);
        if (!parsed) throw http::HttpError(400, "Campo 'data' inválido no multipart");
        // The plan is parsed here and not through c.json_body(), so the check for NUL characters
        // in texts is made here as well. The location ["body", "data"] points at the form field;
        // the plain JSON branch uses ["body"].
        if (auto nul = http::nul_text_errors(*parsed, Json::array({"body", "data"})); !nul.empty())
            throw http::ValidationError(std::move(nul));
        plan = std::move(*parsed);
    } else {
        // Any content type other than multipart is parsed as JSON, even a missing one. An empty
        // body is not valid JSON and gives 400.
        auto parsed = parse_json(c.req.body);
        if (!parsed) throw http::HttpError(400, "JSON inválido no corpo da requisição");
        if (auto nul = http::nul_text_errors(*parsed, Json::array({"body"})); !nul.empty())
            throw http::ValidationError(std::move(nul));
        plan = std::move(*parsed);
    }
    // The plan is created before its documents are stored because store_documents needs the new
    // id. By this point the form and its JSON have been parsed, so a malformed request creates no
    // plan.
    auto row = plans::create(c.db(), tenant, std::move(plan));
    int64_t id = row["id"].int_or(0);
    Json saved = Json::array();
    // The answer lists the names that store_documents returns, not the ones uploaded. A plain JSON
    // request skips this and answers with an empty list.
    if (multipart)
        for (const auto& name : plans::store_documents(c.app.settings().files_root(), tenant, id, documents)) saved.push_back(name);
    return c.json({{"id", id}, {"name", row["name"].to_json()}, {"documents_saved", saved}});
}

http::Response detail(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(plans::detail(c.db(), tenant, c.path_int("plan_id")));
}

http::Response change(Context& c) {
    TenantId tenant = c.tenant();
    // Read before the body, so a bad id is reported first.
    int64_t id = c.path_int("plan_id");
    return c.json(models::maintenance_plans.row_json(plans::change(c.db(), tenant, id, c.json_body())));
}

http::Response remove(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("plan_id");
    // The plan goes first and its files second: if removing the plan throws, for instance for an
    // unknown id, the documents stay in place.
    plans::remove(c.db(), tenant, id);
    plans::remove_documents(c.app.settings().files_root(), tenant, id);
    return c.json({{"message", "Plano de manutenção deletado com sucesso"}});
}

http::Response documents(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(plans::list_documents(c.db(), tenant, c.app.settings().files_root(), c.path_int("plan_id")));
}

// Picks the type from the last extension, ignoring case: "Manual.PDF" gives application/pdf, while
// "a.tar.gz" is looked up as ".gz", is not in the table and falls to application/octet-stream, as
// does a name without an extension.
std::string content_type_for(const std::string& name) {
    // Static, so the table is built once, on the first call. Keys must be lower case and start
    // with the dot, because they are compared with the lowered extension.
    static const std::vector<std::pair<std::string, std::string>> types{
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".zip", "application/zip"},
        {".doc", "application/msword"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    std::string ext = text::ascii_lower(std::filesystem::path(name).extension().string());
    for (const auto& [e, t] : types)
        if (e == ext) return t;
    return "application/octet-stream";
}

http::Response document(Context& c) {
    TenantId tenant = c.tenant();
    // The file name from the URL is not joined to a path here; document_path works out the path
    // from it together with the tenant and plan id.
    std::string path =
        plans::document_path(c.db(), tenant, c.app.settings().files_root(), c.path_int("plan_id"), c.path("filename"));
    // Binary mode keeps the bytes as stored; text mode would translate line endings on some
    // platforms and damage PDFs or images.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw http::HttpError(404, "Arquivo não encontrado");
    std::ostringstream content;
    // The whole file is held in memory for the answer. For an empty file this insertion sets the
    // stream's fail bit, but str() still gives empty text, so the client gets an empty document
    // and not an error.
    content << in.rdbuf();
    // Taken from the resolved path, not from the URL, and used for both the content type and the
    // download name.
    std::string name = std::filesystem::path(path).filename().string();
    auto r = http::Response::text(200, content.str(), content_type_for(name));
    r.headers.set("Content-Disposition", http::content_disposition("attachment", name, true));
    return r;
}

// Mirrors the answer of create. name may be null because it is copied from the stored row.
Json created_schema() {
    return {{"type", "object"},
            {"properties",
             {{"id", {{"type", "integer"}}},
              {"name", {{"type", {"string", "null"}}}},
              {"documents_saved", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
            {"required", {"id", "name", "documents_saved"}}};
}

Json generate_work_order_schema() {
    return {{"type", "object"},
            {"properties", {{"plan_id", {{"type", "integer"}}}, {"equipment_id", {{"type", "integer"}}}}},
            {"required", {"plan_id", "equipment_id"}}};
}

// Borrows the integer rule of the equipment_id column for whichever key is asked, so plan_id is
// converted by the same rule. A missing key and a value that is null or not convertible give
// different errors, both located at the key.
int64_t required_int(const Json& body, const char* key) {
    Json loc = Json::array({"body", key});
    if (!body.is_object() || !body.contains(key)) throw http::ValidationError({http::missing_field(loc)});
    auto v = models::work_orders.coerce(*models::work_orders.column("equipment_id"), body[key]);
    if (!v || v->is_null()) throw http::ValidationError({http::int_parsing(loc, body[key])});
    return v->int_or(0);
}

http::Response generate_work_order(Context& c) {
    TenantId tenant = c.tenant();
    const Json& body = c.json_body();
    // The ids are checked one after the other: with {} the error names plan_id alone, and with
    // {"plan_id": 5} it names equipment_id.
    int64_t plan_id = required_int(body, "plan_id");
    int64_t equipment_id = required_int(body, "equipment_id");
    return c.json(plans::generate_work_order(c.db(), tenant, plan_id, equipment_id));
}

http::Response schedules(Context& c) {
    // As in list, the page is chosen before the tenant is read.
    if (auto page = page_if_html(c, "maintenance/schedules.html")) return *page;
    TenantId tenant = c.tenant();
    return c.json(plans::schedules_short(c.db(), tenant));
}

// Answers JSON even to a client that accepts HTML, unlike schedules.
http::Response schedules_list(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(plans::schedules_list(c.db(), tenant));
}

http::Response schedules_overview(Context& c) {
    TenantId tenant = c.tenant();
    return c.json(plans::schedules_overview(c.db(), tenant));
}

}  // namespace

void add_plan_routes(http::Router& r) {
    r.get("/plans", http::Access::PageOrTenant, list,
          {.summary = "Lista os planos de manutenção (página para navegadores)",
           .query = {{"skip", "integer", 0}, {"limit", "integer", 100}, {"equipment_id", "integer"},
                     {"active_only", "boolean", true}},
           .answer = plans::list_schema});
    // Both .body and .form are published because create accepts either kind of request.
    r.post("/plans", http::Access::Tenant, create, {.summary = "Cadastra um plano de manutenção", .body = plans::create_body_schema, .form = plans::create_form_schema, .answer = created_schema});
    // Reading and changing one plan sit under /api/plans, while removal and documents sit under
    // /plans, so a client cannot use one base path for all of them.
    r.get("/api/plans/{plan_id}", http::Access::Tenant, detail,
          {.summary = "Um plano de manutenção com suas ações", .answer = plans::detail_schema});
    r.put("/api/plans/{plan_id}", http::Access::Tenant, change, {.summary = "Altera um plano de manutenção", .body = plans::change_body_schema, .answer = plans::row_schema});
    r.del("/plans/{plan_id}", http::Access::Tenant, remove, {.summary = "Exclui um plano de manutenção"});
    r.get("/plans/{plan_id}/documents", http::Access::Tenant, documents, {.summary = "Documentos de um plano", .answer = plans::documents_schema});
    // No answer schema is given: the body is the file itself, with a type that depends on its
    // name.
    r.get("/plans/{plan_id}/documents/{filename}", http::Access::Tenant, document, {.summary = "Um documento de um plano"});
    r.post("/generate-work-order", http::Access::Tenant, generate_work_order, {.summary = "Abre a ordem de serviço de um plano", .body = generate_work_order_schema});
    r.get("/schedules", http::Access::PageOrTenant, schedules, {.summary = "Programação preventiva (página para navegadores)", .answer = plans::schedules_short_schema});
    r.get("/schedules/list", http::Access::Tenant, schedules_list, {.summary = "Programação preventiva", .answer = plans::schedules_list_schema});
    r.get("/api/schedules", http::Access::Tenant, schedules_overview, {.summary = "Resumo da programação preventiva", .answer = plans::schedules_overview_schema});
}

}  // namespace zorv::routers::maintenance_routes
