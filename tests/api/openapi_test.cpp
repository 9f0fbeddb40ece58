// The API document: written from the route table, it lists every JSON route and nothing
// else, states who may call each and what each reads.
#include <map>
#include <regex>
#include <set>

#include "app/http/router.hpp"
#include "app/models/hr.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/schemas/hr.hpp"
#include "app/schemas/maintenance.hpp"
#include "app/schemas/purchasing.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/openapi.hpp"
#include "fixture.hpp"
#include "json_schema_check.hpp"

namespace zorv::testing {
namespace {

using http::Access;

// Holds the generated API document against the route table, the body readers and real replies of
// the server. Most tests fetch the document afresh through OpenApiTest::document() and walk its
// paths, either comparing them with the registered routes or looking up single operations by JSON
// pointer. Others call schemas::body_schema on a reader to see the shape it describes, or send
// requests and check the replies against the schemas the document names. The small helpers here
// bring route methods and paths into the document's spelling and gather its references. A new
// route usually has to satisfy several of these tests at once: a summary, a body or answer
// description, and a unique operation id.
std::string lower(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// A route parameter that spans slashes is written with a ":path" suffix, which the document leaves
// out: "/files/{name:path}" becomes "/files/{name}". The five characters erased are ":path", so
// the closing brace stays. Other paths pass through unchanged.
std::string document_path(std::string path) {
    if (auto p = path.find(":path}"); p != std::string::npos) path.erase(p, 5);
    return path;
}

// Every "$ref" in the document.
void collect_refs(const Json& v, std::vector<std::string>& out) {
    // Only a "$ref" holding a string counts as a reference. Under any other key, or when the value
    // is not a string, the walk goes deeper, so references nested in lists and objects are found
    // too.
    if (v.is_object()) {
        for (const auto& [k, x] : v.items()) {
            if (k == "$ref" && x.is_string()) out.push_back(x.get<std::string>());
            else collect_refs(x, out);
        }
    } else if (v.is_array()) {
        for (const auto& x : v) collect_refs(x, out);
    }
}

class OpenApiTest : public ApiTest {
protected:
    // Sends no login, so it also relies on the document being public. A wrong status is recorded
    // without ending the test, since a function that returns a value cannot use ASSERT.
    Json document() {
        auto reply = get("/api/openapi.json");
        EXPECT_EQ(reply.status, 200);
        return reply.json();
    }
};

TEST_F(OpenApiTest, EveryJsonRouteIsDescribedAndNothingElse) {
    const Json doc = document();
    ASSERT_EQ(doc["openapi"], "3.1.0");
    // Path and lower-case method together identify an operation, as one path may carry several
    // methods.
    std::set<std::pair<std::string, std::string>> expected;
    std::vector<std::string> undescribed;
    for (const auto& r : app_->routes().list()) {
        // Pages are skipped even when their address starts with "/api/", because they answer HTML.
        if (r.path.rfind("/api/", 0) != 0 || r.access == Access::Page || r.access == Access::AdminPage) continue;
        expected.insert({document_path(r.path), lower(r.method)});
        // A route without options counts as undescribed, the same as one with an empty summary.
        // Gathering them lets one failure name every such route.
        if (!r.options || std::string(r.options->summary).empty()) undescribed.push_back(r.method + " " + r.path);
    }
    std::string listed;
    for (const auto& u : undescribed) listed += "\n  " + u;
    EXPECT_TRUE(undescribed.empty()) << "routes registered without a summary:" << listed;

    std::set<std::pair<std::string, std::string>> documented;
    for (const auto& [path, ops] : doc["paths"].items())
        for (const auto& [method, op] : ops.items()) {
            documented.insert({path, method});
            EXPECT_FALSE(op.value("summary", "").empty()) << method << " " << path;
        }
    // Set equality checks both directions: a route missing from the document fails, and so does an
    // operation with no route behind it.
    EXPECT_EQ(documented, expected);
    // Pages are not part of it.
    EXPECT_FALSE(doc["paths"].contains("/api/docs"));
    EXPECT_FALSE(doc["paths"].contains("/api/admin/users-page"));
}

// Every write under /api names the body it reads (or that it reads none), and every read
// the shape of its answer, so the contract check covers it. The reads listed answer no JSON
// of a stable shape.
TEST_F(OpenApiTest, EveryWriteNamesItsBodyAndEveryReadItsAnswer) {
    // The keys are exempt from needing an answer schema; the texts only explain why in the failure
    // message. Each entry is tested again below, so the list cannot go stale unnoticed.
    const std::map<std::string, std::string> not_json{
        {"/api/openapi.json", "this document"},
        {"/api/admin/login", "the login page"},
        {"/api/admin/register", "the registration page"},
        {"/api/hr/employees/{employee_id}/badge", "a PDF"},
        {"/api/maintenance/api/work-orders/{work_order_id}/print", "a PDF"},
        {"/api/maintenance/plans/{plan_id}/documents/{filename}", "a stored file"},
        {"/api/warehouse/materials/{material_id}/label", "a PDF"},
        {"/api/warehouse/purchase-orders/{order_id}/pdf", "a PDF"},
    };
    std::string writes, reads;
    // The dereference below depends on described_routes returning only routes that have options.
    for (const auto& r : openapi::described_routes(app_->routes())) {
        const http::RouteOptions& o = *r.options;
        const std::string route = r.method + " " + r.path;
        // A write that reads nothing must say so with http::no_body; leaving the body out is
        // reported as an omission. DELETE is not held to this rule.
        if ((r.method == "POST" || r.method == "PUT" || r.method == "PATCH") && !o.body && !o.form)
            writes += "\n  " + route;
        if (r.method == "GET" && !o.answer && !not_json.count(r.path)) reads += "\n  " + route;
    }
    EXPECT_TRUE(writes.empty()) << "writes without a body description (http::no_body when they read none):" << writes;
    EXPECT_TRUE(reads.empty()) << "reads without an answer schema:" << reads;
    // Tests the exemptions themselves: an entry must go once its route is removed or gains an
    // answer schema.
    for (const auto& [path, reason] : not_json) {
        http::Match m;
        // The path template is matched as if it were an address, so "{employee_id}" simply stands
        // as the value of that parameter.
        EXPECT_EQ(app_->routes().match("GET", path, m), http::MatchKind::Full) << "no longer a route: " << path;
        EXPECT_FALSE(m.options && m.options->answer) << path << " has an answer schema now: " << reason;
    }
}

TEST_F(OpenApiTest, ReferencesResolveAndOperationsAreNamedOnce) {
    const Json doc = document();
    std::vector<std::string> refs;
    collect_refs(doc, refs);
    EXPECT_FALSE(refs.empty());
    for (const auto& ref : refs) {
        // References must be local. Dropping the "#" then leaves a JSON pointer:
        // "#/components/schemas/NotFound" becomes "/components/schemas/NotFound".
        ASSERT_EQ(ref.rfind("#/", 0), 0u) << ref;
        EXPECT_TRUE(doc.contains(Json::json_pointer(ref.substr(1)))) << ref;
    }
    // insert() reports false for an id already in the set, so the second operation using a name is
    // the one that fails.
    std::set<std::string> ids;
    for (const auto& [path, ops] : doc["paths"].items())
        for (const auto& [method, op] : ops.items())
            EXPECT_TRUE(ids.insert(op["operationId"].get<std::string>()).second) << op["operationId"];
}

// Who may call a route, its headers and its refusals, as the document shows them.
TEST_F(OpenApiTest, OperationsStateAccessHeadersAndRefusals) {
    const Json doc = document();
    struct Case {
        std::string method, path;
        bool public_route;         // "security": [] instead of the document's login
        bool tenant_header, idempotency_header;
        std::vector<std::string> refusals;  // answers besides 200
    };
    const std::vector<Case> cases{
        {"post", "/api/admin/auth/login", true, false, true, {"422"}},  // a text holding NUL
        {"get", "/api/openapi.json", true, false, false, {}},
        {"get", "/api/admin/users", false, false, false, {"403"}},
        {"get", "/api/maintenance/api/work-orders", false, true, false, {"401", "422"}},
        {"post", "/api/maintenance/api/work-orders", false, true, true, {"401", "422"}},
        {"get", "/api/maintenance/api/work-orders/{work_order_id}", false, true, false, {"401", "404", "422"}},
        {"get", "/api/admin/auth/me", true, false, false, {}},
        {"delete", "/api/warehouse/quotations/{quotation_id}", false, true, true, {"401", "404", "422"}},
    };
    for (const auto& c : cases) {
        const std::string what = c.method + " " + c.path;
        // Must be an ASSERT: doc is const, and operator[] on a const Json cannot supply a missing
        // key, so the lookups below are valid only once both keys are known to exist.
        ASSERT_TRUE(doc["paths"].contains(c.path) && doc["paths"][c.path].contains(c.method)) << what;
        const Json& op = doc["paths"][c.path][c.method];
        // Public means that the key is present and its list empty. An operation without "security"
        // falls under the document's general login, so absence must not count as public.
        EXPECT_EQ(op.contains("security") && op["security"].empty(), c.public_route) << what;
        std::set<std::string> refs;
        // The shared headers appear as "$ref" entries, while an operation's own parameters are
        // written inline and are passed over here.
        for (const auto& p : op.value("parameters", Json::array()))
            if (p.contains("$ref")) refs.insert(p["$ref"].get<std::string>());
        EXPECT_EQ(refs.count("#/components/parameters/TenantId") == 1, c.tenant_header) << what;
        EXPECT_EQ(refs.count("#/components/parameters/IdempotencyKey") == 1, c.idempotency_header) << what;
        // The vectors are compared in order, so a case must list its refusals in the order the
        // document gives them.
        std::vector<std::string> refusals;
        for (const auto& [status, answer] : op["responses"].items())
            if (status != "200") refusals.push_back(status);
        EXPECT_EQ(refusals, c.refusals) << what;
    }
    // The shapes those refusals name.
    EXPECT_EQ(doc["components"]["securitySchemes"]["cookieAuth"]["name"], "auth_token");
    EXPECT_EQ(doc["components"]["securitySchemes"]["bearerAuth"]["scheme"], "bearer");
    EXPECT_EQ(doc["components"]["parameters"]["TenantId"]["name"], "X-Tenant-Id");
    EXPECT_EQ(doc["components"]["parameters"]["IdempotencyKey"]["name"], "X-Idempotency-Key");
}

// The document's refusal shapes are those the server answers.
TEST_F(OpenApiTest, RefusalShapesMatchRealRefusals) {
    // The shapes are read once from the document; each case then names the schema its reply must
    // fit.
    const Json doc = document();
    const std::string admin = admin_token();
    // An ordinary user of a tenant is needed: the login gets past the 401, yet the administrators'
    // route still answers 403.
    make_user("operador", "Senha!123", make_tenant("002"));
    const std::string user = login("operador", "Senha!123");
    struct Case {
        std::string what;
        Reply reply;
        int status;
        std::string schema;
    };
    // Each request is sent while its case is being added, so all replies exist before the first
    // one is checked.
    std::vector<Case> cases;
    cases.push_back({"no login", get("/api/maintenance/api/work-orders"), 401, "Refusal"});
    cases.push_back({"not an administrator", get("/api/admin/users", {bearer(user)}), 403, "Forbidden"});
    cases.push_back({"unknown row", get("/api/maintenance/api/work-orders/999", {bearer(user)}), 404, "NotFound"});
    cases.push_back({"refused body", post("/api/maintenance/api/work-orders", Json::object(), {bearer(user)}), 422,
                     "ValidationError"});
    cases.push_back({"path id not a number", get("/api/maintenance/api/work-orders/x", {bearer(user)}), 422,
                     "ValidationError"});
    for (const auto& c : cases) {
        // The status comes first, because checking a reply of another kind against this schema
        // would only give misleading errors.
        ASSERT_EQ(c.reply.status, c.status) << c.what << ": " << c.reply.body;
        auto errors = schema_errors(c.reply.json(), doc["components"]["schemas"][c.schema], doc);
        EXPECT_TRUE(errors.empty()) << c.what << ": " << (errors.empty() ? "" : errors.front());
    }
    (void)admin;
}

// Request bodies come from the readers that read them.
TEST_F(OpenApiTest, BodiesAreDescribedByTheirReaders) {
    // The reader itself is the template argument, so the schema comes from the code that reads the
    // body and not from a separate list.
    const Json wo = schemas::body_schema<schemas::read_work_order_create>();
    // JSON arrays compare in order, so this fixes the order of the required keys as well as their
    // names.
    EXPECT_EQ(wo["required"], Json({"title", "type", "equipment_id"}));
    // Compared with the constant itself, so a value added to the vocabulary needs no change here.
    EXPECT_EQ(wo["properties"]["priority"]["enum"], Json(schemas::kWorkOrderPriorities));
    EXPECT_EQ(wo["properties"]["type"]["enum"], Json(schemas::kWorkOrderTypes));
    EXPECT_EQ(wo["properties"]["equipment_id"]["type"], "integer");
    EXPECT_EQ(wo["properties"]["estimated_hours"]["type"], "number");
    EXPECT_TRUE(wo["properties"].contains("horimeter"));

    const Json change = schemas::body_schema<schemas::read_work_order_change>();
    EXPECT_EQ(change["properties"]["status"]["enum"], Json(schemas::kWorkOrderStatuses));
    // A change may send any subset of keys. The "required" key must then be absent altogether, not
    // present as an empty list.
    EXPECT_FALSE(change.contains("required"));

    const Json order = schemas::body_schema<schemas::read_purchase_order_create>();
    EXPECT_EQ(order["required"], Json({"purchase_request_id", "supplier_id", "total_value"}));
    // The bound is exclusive: a total of 0 is refused, while 0.01 is above it.
    EXPECT_EQ(order["properties"]["total_value"]["exclusiveMinimum"], 0);
    EXPECT_EQ(order["properties"]["total_value"]["type"], "number");

    const Json request = schemas::body_schema<schemas::read_purchase_request_create>();
    EXPECT_TRUE(request["properties"].contains("requester"));
    EXPECT_EQ(request["properties"]["material_id"]["type"], "integer");  // read by a second reader

    const Json supplier = schemas::body_schema<schemas::read_supplier_create>();
    EXPECT_TRUE(supplier["properties"].contains("name"));
    // Neither key is offered, so the description does not suggest that a caller may choose the
    // tenant or the id of a new supplier.
    EXPECT_FALSE(supplier["properties"].contains("tenant_id"));
    EXPECT_FALSE(supplier["properties"].contains("id"));

    const Json fueling = schemas::body_schema<schemas::FuelingInput::read>();
    EXPECT_EQ(fueling["required"], Json({"equipment_id", "material_id", "quantity", "horimeter"}));

    const Json count = schemas::body_schema<schemas::InventoryCountInput::read>();
    EXPECT_EQ(count["properties"]["inventory_data"]["type"], "array");

    const Json movement = schemas::body_schema<schemas::StockMovementInput::read>();
    // A movement requires nothing but the quantity; its other keys are optional in the
    // description.
    EXPECT_EQ(movement["required"], Json({"quantity"}));

    const Json employee = schemas::body_schema<schemas::read_employee_create>();
    EXPECT_EQ(employee["required"], Json({"name", "labor_type", "sector", "role", "initial_salary"}));
    EXPECT_EQ(employee["properties"]["sector"]["enum"], Json(models::kAllowedSectors));
    EXPECT_EQ(employee["properties"]["initial_salary"]["exclusiveMinimum"], 0);
    const Json employee_change = schemas::body_schema<schemas::read_employee_change>();
    // As with work orders, the change reader must not inherit the required keys of the creation
    // reader.
    EXPECT_FALSE(employee_change.contains("required"));
    EXPECT_EQ(employee_change["properties"]["is_active"]["type"], "boolean");
}

// Bodies read by hand: each key their description requires is refused when it is left out
// of an otherwise plausible body, and uploads are described as forms.
TEST_F(OpenApiTest, HandReadBodiesRequireWhatTheyDescribe) {
    const Json doc = document();
    const auto user = tenant_with_user("010", "Construtora Alfa", "alfa");
    // One pool of values serves all the cases. It must hold every key that any of these bodies
    // requires, because at() throws for a missing one; a newly required key needs an entry here.
    const Json plausible = {{"sub_stage_id", 1}, {"name", "Fundação"},     {"task_type", "Escavação"},
                            {"macro_stage_id", 1}, {"equipment_id", 1},   {"week", "2026-W10"},
                            {"plan_id", 1},        {"requests", Json::array()}, {"mode", "manual"},
                            {"date", "2026-03-01"}, {"contractual_value", 10}};
    // document_path is the template as the document spells it, target the address actually
    // requested; they differ only where a parameter such as {equipment_id} is filled in with 1.
    struct Case {
        std::string method, document_path, target;
    };
    const std::vector<Case> cases{
        {"post", "/api/construction/tasks", "/api/construction/tasks"},
        {"post", "/api/construction/substages", "/api/construction/substages"},
        {"post", "/api/maintenance/api/equipment/weekly-hours", "/api/maintenance/api/equipment/weekly-hours"},
        {"post", "/api/maintenance/generate-work-order", "/api/maintenance/generate-work-order"},
        {"post", "/api/maintenance/generate-work-order-from-alert", "/api/maintenance/generate-work-order-from-alert"},
        {"post", "/api/maintenance/equipment/{equipment_id}/plans/preview", "/api/maintenance/equipment/1/plans/preview"},
        {"post", "/api/sync/bulk", "/api/sync/bulk"},
    };
    for (const auto& c : cases) {
        // Slashes inside a key are written "~1" in a JSON pointer, so "/api/sync/bulk" is looked
        // up as "/paths/~1api~1sync~1bulk/post/requestBody" and so on. Left unescaped, each slash
        // would start a new level.
        const Json::json_pointer at("/paths/" + std::regex_replace(c.document_path, std::regex("/"), "~1") + "/" + c.method +
                                    "/requestBody/content/application~1json/schema");
        ASSERT_TRUE(doc.contains(at)) << c.document_path;
        const Json& schema = doc[at];
        // With an empty list the loop below would send nothing and the case would pass without
        // testing anything.
        ASSERT_FALSE(schema.value("required", Json::array()).empty()) << c.document_path;
        // Leaves out one required key at a time and fills in the rest, so a body with two required
        // keys is sent twice.
        for (const auto& key : schema["required"]) {
            Json body = Json::object();
            for (const auto& k : schema["required"])
                if (k != key) body[k.get<std::string>()] = plausible.at(k.get<std::string>());
            auto reply = post(c.target, body, {bearer(user.token)});
            // Either refusal status will do, but a 404 or a 500 will not: the body has to be what
            // is refused.
            EXPECT_TRUE(reply.status == 400 || reply.status == 422)
                << c.document_path << " without " << key << ": " << reply.status << " " << reply.body;
        }
    }
    // Uploads are forms; a write that reads nothing shows no body.
    const Json& plans = doc["paths"]["/api/maintenance/plans"]["post"]["requestBody"]["content"];
    // Plans can be sent in two ways, so both content types must stand side by side.
    EXPECT_TRUE(plans.contains("application/json") && plans.contains("multipart/form-data"));
    const Json& manual = doc["paths"]["/api/maintenance/equipment/{equipment_id}/manual/upload"]["post"]["requestBody"]["content"];
    EXPECT_EQ(manual["multipart/form-data"]["schema"]["properties"]["files"]["items"]["format"], "binary");
    // An operation that reads nothing has no requestBody key at all, not an empty one.
    EXPECT_FALSE(doc["paths"]["/api/warehouse/quotations/{quotation_id}/select"]["put"].contains("requestBody"));
}

// Describing leaves the readers reading: the same shape refuses a bad body afterwards.
TEST_F(OpenApiTest, DescribingDoesNotChangeReading) {
    (void)schemas::body_schema<schemas::read_work_order_create>();
    // Runs right after a description of the same reader. If describing mode were still on, the
    // empty object would be accepted and nothing would throw.
    EXPECT_THROW(schemas::read_work_order_create(Json::object()), http::ValidationError);
    // A reader that was not described beforehand must refuse as well, so the state is not left
    // behind for others.
    EXPECT_THROW(schemas::read_purchase_order_status(Json::object()), http::ValidationError);
    // A description whose read fails for another reason passes the failure on and leaves
    // reading as it was.
    EXPECT_THROW(schemas::BodyReader::describe([](const Json&) { throw std::runtime_error("x"); }), std::runtime_error);
    // Follows a description that ended in an exception, so it shows that the describing state is
    // undone on that way out too.
    EXPECT_THROW(schemas::read_time_log(Json::object()), http::ValidationError);
    (void)schemas::body_schema<schemas::read_payroll>();
    // The same check for another reader, again straight after its description.
    EXPECT_THROW(schemas::read_payroll(Json::object()), http::ValidationError);
}

// The main resources' answers are described, so every API test that reads one checks it
// against its description (ApiTest::check_documented_answer).
TEST_F(OpenApiTest, MainResourcesHaveAnswerSchemas) {
    // Looks only for the presence of a schema on the 200 answer; whether replies fit it is left to
    // the tests that read those routes.
    const Json doc = document();
    const std::vector<std::pair<std::string, std::string>> routes{
        {"get", "/api/maintenance/api/equipment"},
        {"get", "/api/maintenance/equipment/{equipment_id}"},
        {"post", "/api/maintenance/equipment/{equipment_id}/horimeter"},
        {"get", "/api/maintenance/api/work-orders"},
        {"get", "/api/maintenance/api/work-orders/{work_order_id}"},
        {"get", "/api/maintenance/plans"},
        {"get", "/api/maintenance/api/plans/{plan_id}"},
        {"get", "/api/warehouse/materials/{material_id}"},
        {"get", "/api/warehouse/stock-movements"},
        {"get", "/api/warehouse/purchase-orders"},
        {"get", "/api/warehouse/purchase-orders/{order_id}"},
        {"get", "/api/hr/employees"},
        {"get", "/api/hr/employees/{employee_id}"},
        {"get", "/api/reports/kpis/mttr"},
    };
    for (const auto& [method, path] : routes) {
        // The pointer escapes the path's slashes as "~1" and ends at the JSON schema of the 200
        // answer, so an operation that has only a summary does not pass.
        const Json::json_pointer at("/paths/" + std::regex_replace(path, std::regex("/"), "~1") + "/" + method +
                                    "/responses/200/content/application~1json/schema");
        EXPECT_TRUE(doc.contains(at)) << method << " " << path;
    }
}

// The checker the answers go through finds what a drift looks like.
TEST_F(OpenApiTest, SchemaCheckerFindsDrift) {
    // A small schema with one trait of each kind: a plain type, a vocabulary, a type that allows
    // null, and a key, cost, that may be left out.
    const Json row = {{"type", "object"},
                      {"properties",
                       {{"id", {{"type", "integer"}}},
                        {"status", {{"type", "string"}, {"enum", {"Aberta", "Fechada"}}}},
                        {"cost", {{"type", {"number", "null"}}}}}},
                      {"required", {"id", "status"}}};
    struct Case {
        Json value;
        bool passes;
    };
    // Each failing object departs from the schema in one respect, and the empty array fails
    // because a row must be an object.
    const std::vector<Case> cases{
        {{{"id", 1}, {"status", "Aberta"}, {"cost", nullptr}}, true},
        {{{"id", 1.0}, {"status", "Aberta"}, {"cost", 2}}, true},  // an integral number is an integer
        {{{"id", 1}}, false},                                       // a key the description promises
        {{{"id", "1"}, {"status", "Aberta"}}, false},               // a type
        {{{"id", 1}, {"status", "Outra"}}, false},                  // a vocabulary
        {{{"id", 1}, {"status", "Aberta"}, {"cost", "x"}}, false},
        {Json::array(), false},
    };
    // The schema contains no references, so an empty object is enough as the document.
    for (const auto& c : cases)
        EXPECT_EQ(schema_errors(c.value, row, Json::object()).empty(), c.passes) << dump_json(c.value);
    // A list checks its rows; a keyword the checker does not know is a failure, not a pass.
    EXPECT_FALSE(schema_errors(Json::array({{{"id", 1}}}), {{"type", "array"}, {"items", row}}, Json::object()).empty());
    EXPECT_FALSE(schema_errors(Json(1), {{"oneOf", Json::array()}}, Json::object()).empty());
}

TEST_F(OpenApiTest, QueryParametersCarryTypesAndDefaults) {
    const Json doc = document();
    // Inline parameters are indexed by name, so the checks do not depend on their order. Entries
    // that are only a "$ref" have no name and are skipped.
    Json by_name = Json::object();
    for (const auto& p : doc["paths"]["/api/maintenance/api/work-orders"]["get"]["parameters"])
        if (p.contains("name")) by_name[p["name"].get<std::string>()] = p;
    // The whole schema is compared, so an extra keyword would fail as well as a changed default.
    EXPECT_EQ(by_name["limit"]["schema"], Json({{"type", "integer"}, {"default", 100}}));
    EXPECT_EQ(by_name["skip"]["in"], "query");
    // A parameter without a default must not show one, not even null.
    EXPECT_EQ(by_name["status"]["schema"], Json({{"type", "string"}}));
    // Taken by position: the path parameter has to be the first entry of the list.
    auto one = doc["paths"]["/api/maintenance/api/work-orders/{work_order_id}"]["get"]["parameters"][0];
    EXPECT_EQ(one["in"], "path");
    EXPECT_EQ(one["schema"]["type"], "integer");
}

// The docs page lists every operation of the document (its link names the operation the
// explorer opens), with the summary escaped as text.
TEST_F(OpenApiTest, DocsPageListsEveryOperation) {
    const Json doc = document();
    // Unlike the document, the page is requested here with an administrator's token.
    auto page = get("/api/docs", {bearer(admin_token()), {"Accept", "text/html"}});
    ASSERT_EQ(page.status, 200);
    size_t listed = 0;
    std::vector<std::string> missing;
    for (const auto& [path, methods] : doc["paths"].items()) {
        for (const auto& [method, op] : methods.items()) {
            ++listed;
            // The link is built from the operation's first tag and its id, in the form
            // "#/tag/operationId". An operation without tags has nothing to link by, so each needs
            // at least one.
            const std::string link = "href=\"#/" + op["tags"][0].get<std::string>() + "/" + op["operationId"].get<std::string>() + "\"";
            if (page.body.find(link) == std::string::npos) missing.push_back(method + " " + path);
        }
    }
    // A floor on the count, since an empty or cut-off document would pass the loops without
    // testing much.
    EXPECT_GT(listed, 100u);
    // gtest evaluates the streamed text only when the check fails, and then the list holds at
    // least one entry, so front() is valid.
    EXPECT_TRUE(missing.empty()) << missing.size() << " ausentes, a primeira: " << missing.front();
    size_t ops = 0;
    // Counts the entries on the page by their class. Moving one character past each match keeps
    // find() from returning the same one forever. The total must equal the number of operations,
    // which also catches repeated or surplus entries that the link search would miss.
    for (size_t at = 0; (at = page.body.find("class=\"zorv-api-op\"", at)) != std::string::npos; ++at) ++ops;
    EXPECT_EQ(ops, listed);
    EXPECT_NE(page.body.find("Login: devolve o token de acesso"), std::string::npos);
}

}  // namespace
}  // namespace zorv::testing
