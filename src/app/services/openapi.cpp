/*
 * Turns the server's route table into an OpenAPI description. document() takes the routes that
 * described_routes lets through, rewrites each pattern with document_path, and passes the result
 * and its parameters to operation, which builds one entry from the route's options and access.
 * Entries refer by name to shared parameters and responses, and those responses refer to the
 * schemas of error_schemas. A name changed on one side only leaves a reference that resolves to
 * nothing.
 */
#include "app/services/openapi.hpp"

#include <set>

namespace zorv::openapi {

namespace {

using http::Access;

// PageOrTenant and PageOrPublic do not count as pages here, so routes with those two access kinds
// can still be described.
bool is_page(Access a) { return a == Access::Page || a == Access::AdminPage; }

bool writes(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// One path parameter, filled in by document_path and read by operation to choose the schema type
// and the possible error answers.
struct PathParamDoc {
    std::string name;
    bool integer;
};

// "/a/{id}/files/{path:path}" -> "/a/{id}/files/{path}", with its parameters.
std::string document_path(const std::string& path, std::vector<PathParamDoc>& params) {
    // Parameters are appended to `params` without clearing it, so the caller passes an empty
    // vector for each route. In the example above, the first round finds the braces at 3 and 6,
    // writes "/a/{id}" and goes on from 7.
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t open = path.find('{', i);
        if (open == std::string::npos) {
            out += path.substr(i);
            break;
        }
        size_t close = path.find('}', open);
        std::string name = path.substr(open + 1, close - open - 1);
        bool rest = false;
        // What follows the colon is dropped, because an OpenAPI path template holds just the name.
        // Such a parameter is documented as a string even when its name ends in "_id".
        if (auto colon = name.find(':'); colon != std::string::npos) {
            rest = true;
            name = name.substr(0, colon);
        }
        out += path.substr(i, open - i) + "{" + name + "}";
        // Identifiers are read as integers (422 otherwise).
        bool integer = !rest && (name == "id" || (name.size() > 3 && name.compare(name.size() - 3, 3, "_id") == 0));
        params.push_back({name, integer});
        i = close + 1;
    }
    return out;
}

// Joins the method and the words of the path with single underscores: GET
// "/api/warehouse/materials/{id}" becomes "get_api_warehouse_materials_id". The lower-casing is
// plain arithmetic and needs a method made of capital letters.
std::string operation_id(const std::string& method, const std::string& path) {
    std::string out;
    for (char ch : method) out += static_cast<char>(ch - 'A' + 'a');
    bool sep = true;
    for (char ch : path) {
        bool word = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (word) {
            if (sep) out += '_';
            out += ch;
        }
        // Remembering the separator instead of writing it folds a run such as "/{" into one
        // underscore and leaves none at the end.
        sep = !word;
    }
    return out;
}

// The area a path belongs to: "/api/warehouse/materials" -> "warehouse".
std::string tag_of(const std::string& path) {
    // Relies on described_routes having kept just the paths that start with "/api/"; with a
    // shorter path substr would throw.
    size_t from = 5;  // after "/api/"
    size_t end = path.find('/', from);
    return path.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

Json ref(const std::string& kind, const std::string& name) { return {{"$ref", "#/components/" + kind + "/" + name}}; }

Json json_content(Json schema) { return {{"application/json", {{"schema", std::move(schema)}}}}; }

// `path` is the rewritten path from document_path, while the method, access and options come from
// the route itself.
Json operation(const http::RouteTable::Listed& r, const std::string& path, const std::vector<PathParamDoc>& path_params) {
    const http::RouteOptions& o = *r.options;
    Json op = Json::object();
    op["summary"] = o.summary;
    op["operationId"] = operation_id(r.method, path);
    op["tags"] = Json::array({tag_of(path)});

    Json params = Json::array();
    // A null body and http::no_body both mean that no JSON body is documented, and the test comes
    // before o.body() is called.
    const bool reads_body = o.body != nullptr && o.body != http::no_body;
    // Decides whether 422 is listed: a body, a form, a query parameter or an integer path
    // parameter is enough. A GET whose sole input is a string path parameter does not list it.
    bool may_refuse_input = reads_body || o.form != nullptr || !o.query.empty();
    for (const auto& p : path_params) {
        params.push_back({{"name", p.name},
                          {"in", "path"},
                          {"required", true},
                          {"schema", {{"type", p.integer ? "integer" : "string"}}}});
        may_refuse_input = may_refuse_input || p.integer;
    }
    for (const auto& q : o.query) {
        Json schema = {{"type", q.type}};
        // A null default means there is none to show, so the key is left out rather than
        // documented as null.
        if (!q.default_value.is_null()) schema["default"] = q.default_value;
        Json p = {{"name", q.name}, {"in", "query"}, {"required", false}, {"schema", std::move(schema)}};
        if (!q.description.empty()) p["description"] = q.description;
        params.push_back(std::move(p));
    }
    if (r.access == Access::Tenant || r.access == Access::PageOrTenant) params.push_back(ref("parameters", "TenantId"));
    if (writes(r.method)) params.push_back(ref("parameters", "IdempotencyKey"));
    if (!params.empty()) op["parameters"] = std::move(params);

    if (reads_body || o.form) {
        // A route with both a JSON body and a form gets two media types under one requestBody;
        // with a form alone the content starts as an empty object.
        Json content = reads_body ? json_content(o.body()) : Json::object();
        if (o.form) content["multipart/form-data"] = {{"schema", o.form()}};
        op["requestBody"] = {{"required", true}, {"content", std::move(content)}};
    }

    Json ok = {{"description", "Sucesso"}};
    // Without an answer schema the 200 response keeps its description, which OpenAPI requires, and
    // has no content.
    if (o.answer) ok["content"] = json_content(o.answer());
    Json responses = {{"200", std::move(ok)}};
    switch (r.access) {
        case Access::Public:
        case Access::PageOrPublic:
            // An empty list overrides the document-wide security, marking the operation as
            // callable without login. Leaving the key out would make it inherit the login
            // requirement.
            op["security"] = Json::array();
            break;
        case Access::Admin:
            responses["403"] = ref("responses", "Forbidden");
            break;
        // Covers the tenant routes and whatever other access kind is not named above; these list
        // 401 where admin routes list 403.
        default:
            responses["401"] = ref("responses", "Unauthorized");
            break;
    }
    if (!path_params.empty()) responses["404"] = ref("responses", "NotFound");
    if (may_refuse_input) responses["422"] = ref("responses", "ValidationFailed");
    op["responses"] = std::move(responses);
    return op;
}

}  // namespace

// Keeps table order and, when a method and path are listed twice, the first entry. GET and POST on
// one path are different keys, so both stay.
std::vector<http::RouteTable::Listed> described_routes(const http::RouteTable& routes) {
    std::vector<http::RouteTable::Listed> out;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& r : routes.list()) {
        if (r.path.rfind("/api/", 0) != 0 || is_page(r.access)) continue;
        if (!seen.insert({r.method, r.path}).second) continue;
        out.push_back(r);
    }
    return out;
}

// The keys are the names that document() passes to its `answer` helper. Members left out of
// "required", such as "input" in a field error or "detail" in NotFound, may be absent from an
// answer.
Json error_schemas() {
    Json detail_text = {{"type", "object"}, {"properties", {{"detail", {{"type", "string"}}}}}, {"required", {"detail"}}};
    Json field_error = {
        {"type", "object"},
        {"properties",
         {{"type", {{"type", "string"}}},
          {"loc", {{"type", "array"}, {"items", {{"type", Json::array({"string", "integer"})}}}}},
          {"msg", {{"type", "string"}}},
          {"input", Json::object()}}},
        {"required", {"type", "loc", "msg"}}};
    return {
        {"Refusal", detail_text},
        {"ValidationError",
         {{"type", "object"},
          {"properties", {{"detail", {{"type", "array"}, {"items", std::move(field_error)}}}}},
          {"required", {"detail"}}}},
        {"NotFound",
         {{"type", "object"},
          {"properties",
           {{"error_code", {{"type", "integer"}, {"const", 404}}},
            {"error_message", {{"type", "string"}}},
            {"detail", {{"type", "string"}}}}},
          {"required", {"error_code", "error_message"}}}},
        {"Forbidden",
         {{"type", "object"},
          {"properties", {{"error_code", {{"type", "integer"}, {"const", 403}}}, {"error_message", {{"type", "string"}}}}},
          {"required", {"error_code", "error_message"}}}},
    };
}

Json document(const http::RouteTable& routes, const std::string& version) {
    Json paths = Json::object();
    for (const auto& r : described_routes(routes)) {
        std::vector<PathParamDoc> params;
        std::string path = document_path(r.path, params);
        std::string method;
        for (char ch : r.method) method += static_cast<char>(ch - 'A' + 'a');
        // Methods that share a path land in the same object, side by side under their lower-case
        // names.
        paths[path][method] = operation(r, path, params);
    }

    // Builds one shared response; `schema` must be a key of error_schemas. The response names need
    // not match it: "Unauthorized" uses "Refusal" and "ValidationFailed" uses "ValidationError".
    auto answer = [](const char* text, const char* schema, Json example) {
        return Json{{"description", text},
                    {"content", {{"application/json", {{"schema", ref("schemas", schema)}, {"example", std::move(example)}}}}}};
    };
    Json components = {
        {"securitySchemes",
         {{"bearerAuth",
           {{"type", "http"},
            {"scheme", "bearer"},
            {"description", "O token devolvido por POST /api/admin/auth/login, em Authorization: Bearer <token>."}}},
          {"cookieAuth",
           {{"type", "apiKey"},
            {"in", "cookie"},
            {"name", "auth_token"},
            {"description", "O mesmo token no cookie auth_token, gravado pelo login no navegador."}}}}},
        {"parameters",
         {{"TenantId",
           {{"name", "X-Tenant-Id"},
            {"in", "header"},
            {"required", false},
            {"description", "Empresa da chamada, para um administrador sem empresa própria (ignorado para os demais usuários)."},
            {"schema", {{"type", "integer"}}}}},
          {"IdempotencyKey",
           {{"name", "X-Idempotency-Key"},
            {"in", "header"},
            {"required", false},
            {"description",
             "Chave escolhida pelo cliente: a repetição da mesma escrita (mesmo usuário, método, caminho e corpo) "
             "recebe a resposta guardada da primeira, sem executá-la de novo."},
            {"schema", {{"type", "string"}}}}}}},
        {"schemas", error_schemas()},
        {"responses",
         {{"Unauthorized", answer("Sem login válido (ou, para um administrador, sem empresa escolhida)", "Refusal",
                                  {{"detail", "Token ausente"}})},
          {"Forbidden", answer("Restrito ao perfil Admin", "Forbidden",
                               {{"error_code", 403}, {"error_message", "Acesso não autorizado"}})},
          {"NotFound", answer("Registro não encontrado", "NotFound",
                              {{"error_code", 404}, {"error_message", "Página não encontrada"}, {"detail", "Not Found"}})},
          {"ValidationFailed",
           answer("Entrada recusada: cada campo recusado com sua localização", "ValidationError",
                  {{"detail",
                    {{{"type", "missing"}, {"loc", {"body", "title"}}, {"msg", "Field required"}}}}})}}}};

    Json doc = Json::object();
    // The schemas depend on this version: "const" and a list of types, as in "loc", belong to 3.1
    // and are not valid in 3.0.
    doc["openapi"] = "3.1.0";
    doc["info"] = {{"title", "ZORV-PCM API"},
                   {"version", version},
                   {"description",
                    "API JSON do ZORV-PCM para integrações (ERP, painéis de BI, scripts). Entre com `POST` "
                    "`/api/admin/auth/login` e envie o token em `Authorization: Bearer <token>`. Este documento é "
                    "gerado a partir da tabela de rotas do próprio servidor."}};
    // Two separate list entries are alternatives, so the bearer token or the cookie is enough.
    // Both names in one object would demand both at once.
    doc["security"] = Json::array({{{"bearerAuth", Json::array()}}, {{"cookieAuth", Json::array()}}});
    doc["paths"] = std::move(paths);
    doc["components"] = std::move(components);
    return doc;
}

}  // namespace zorv::openapi
