// Suppliers and purchase requests: unique names and CNPJs per tenant, the stock
// justification rule, "RC" numbering across tenants and under concurrency, the request's
// line, status changes and eligibility, each confined to the request tenant.
#include <set>
#include <thread>

#include "purchasing_fixture.hpp"

namespace zorv::testing {
namespace {

using PurchaseSuppliersTest = PurchaseApiTest;

// Spaces around the name and the CNPJ are removed before storing and before comparing, so the
// reply shows the trimmed values and a name with trailing blanks counts as a duplicate.
TEST_F(PurchaseSuppliersTest, NamesAreTrimmedAndUniqueWithinTheTenant) {
    auto r = a("POST", "/api/suppliers", {{"name", "  Rolamentos Sul "}, {"cnpj", " 12.345.678/0001-90 "}, {"phone", "5133330000"},
                                           {"rating", 4.5}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto s = r.json();
    EXPECT_EQ(s["name"], "Rolamentos Sul");
    EXPECT_EQ(s["cnpj"], "12.345.678/0001-90");
    EXPECT_EQ(s["is_active"], true);
    EXPECT_EQ(s["rating"], 4.5);
    EXPECT_EQ(s["tenant_id"], tenant_a_);
    EXPECT_FALSE(s["created_at"].is_null());

    // Duplicates answer 409 and a missing name 400. A name made of blanks, a body without the key
    // and an empty body are all treated as the same missing name.
    struct Case {
        Json body;
        int status;
        const char* detail;
    } cases[] = {
        {{{"name", "Rolamentos Sul  "}}, 409, "Fornecedor com esse nome já existe neste tenant"},
        {{{"name", "Outro"}, {"cnpj", "12.345.678/0001-90 "}}, 409, "Fornecedor com esse CNPJ já existe neste tenant"},
        {{{"name", "   "}}, 400, "Nome do fornecedor é obrigatório"},
        {{{"cnpj", "1"}}, 400, "Nome do fornecedor é obrigatório"},
        {Json::object(), 400, "Nome do fornecedor é obrigatório"},
    };
    for (const auto& c : cases) {
        auto refused = a("POST", "/api/suppliers", c.body);
        EXPECT_EQ(refused.status, c.status) << c.body.dump();
        EXPECT_EQ(refused.json()["detail"], c.detail) << c.body.dump();
    }
    // Another tenant may use the same name and CNPJ.
    EXPECT_EQ(b("POST", "/api/suppliers", {{"name", "Rolamentos Sul"}, {"cnpj", "12.345.678/0001-90"}}).status, 200);
    // Empty CNPJs are stored as null and never collide.
    for (const char* name : {"Sem CNPJ 1", "Sem CNPJ 2"}) {
        auto without = a("POST", "/api/suppliers", {{"name", name}, {"cnpj", "  "}});
        ASSERT_EQ(without.status, 200) << without.body;
        EXPECT_TRUE(without.json()["cnpj"].is_null());
    }
    // Three rows are the first supplier and the two without a CNPJ. The five refused bodies added
    // nothing, and the other tenant's namesake is outside the filter.
    EXPECT_EQ(count("suppliers", "tenant_id = ?", {tenant_a_}), 3);
}

TEST_F(PurchaseSuppliersTest, BodyKeysAreColumnsOfTheTableOnly) {
    // Identity columns are never taken from the body.
    auto r = a("POST", "/api/suppliers", {{"name", "Peças Norte"}, {"id", 999}, {"tenant_id", tenant_b_}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The keys are ignored, not refused: the request succeeds with an id and a tenant chosen by
    // the server.
    EXPECT_NE(r.json()["id"], 999);
    EXPECT_EQ(r.json()["tenant_id"], tenant_a_);
    // A key that is no column fails the request.
    auto unknown = a("POST", "/api/suppliers", {{"name", "Peças Leste"}, {"website", "x"}});
    // An unknown key is not reported as a validation error but ends in a 500.
    EXPECT_EQ(unknown.status, 500);
    // Values of the wrong kind are refused by the validation layer, all at once.
    auto typed = a("POST", "/api/suppliers", {{"name", 12}, {"rating", "muito bom"}});
    ASSERT_EQ(typed.status, 422);
    // Both wrong values, the number as a name and the text as a rating, are listed in one reply,
    // so a form can mark them together.
    EXPECT_EQ(typed.json()["detail"].size(), 2u);
    // Only the first supplier was stored; neither the 500 nor the 422 left a row.
    EXPECT_EQ(count("suppliers"), 1);
}

TEST_F(PurchaseSuppliersTest, ListsAndLookupsShowOnlyTheTenantsSuppliers) {
    int64_t active = make_supplier(tenant_a_, "Hidráulica Centro", {{"contact_person", "Bruno"}, {"email", "b@h.com"}});
    // The inactive supplier separates the default list from the one asked for with
    // active_only=false.
    make_supplier(tenant_a_, "Inativa", {{"is_active", false}});
    int64_t foreign = make_supplier(tenant_b_, "De Outro Tenant");

    auto list = a("GET", "/suppliers").json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], active);
    EXPECT_EQ(list[0]["contact_person"], "Bruno");
    EXPECT_TRUE(list[0].contains("address"));
    // Without the parameter only active suppliers are listed. With false the inactive one joins,
    // which makes two, but never the foreign one.
    EXPECT_EQ(a("GET", "/suppliers?active_only=false").json().size(), 2u);
    EXPECT_EQ(a("GET", "/suppliers?active_only=false&skip=1&limit=5").json().size(), 1u);

    // The inventory route has a shorter shape and calls contact_person "contact". Comparing the
    // whole JSON also catches extra fields and extra suppliers.
    EXPECT_EQ(a("GET", "/inventory/suppliers").json(),
              Json::parse(R"([{"id":)" + std::to_string(active) + R"(,"name":"Hidráulica Centro","contact":"Bruno","email":"b@h.com"}])"));
    EXPECT_EQ(a("GET", "/api/suppliers/" + std::to_string(active)).json()["name"], "Hidráulica Centro");
    // A supplier of another tenant gets a plain "not found", so the reply does not reveal that the
    // id exists.
    auto missing = a("GET", "/api/suppliers/" + std::to_string(foreign));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["detail"], "Fornecedor não encontrado");
    // This call carries no token, and the API answers 401, where the pages below redirect instead.
    EXPECT_EQ(call("GET", std::string(kApi) + "/suppliers").status, 401);
}

TEST_F(PurchaseSuppliersTest, PagesNeedALogin) {
    for (const char* page : {"/warehouse/suppliers", "/warehouse/purchase_requests", "/warehouse/purchase_orders"}) {
        // A browser without a login is sent to the login page by a 302, not given a bare error.
        auto anon = get(page, {{"Accept", "text/html"}});
        EXPECT_EQ(anon.status, 302) << page;
        EXPECT_EQ(anon.header("Location"), "/admin/login") << page;
        // Pages read the token from the auth_token cookie, because a browser opening a page sends
        // no bearer header.
        auto logged = get(page, {{"Accept", "text/html"}, {"Cookie", "auth_token=" + token_a_}});
        EXPECT_EQ(logged.status, 200) << page << logged.body.substr(0, 300);
    }
}

using PurchaseRequestsTest = PurchaseApiTest;

TEST_F(PurchaseRequestsTest, StockAboveTheMinimumNeedsAJustification) {
    // A justification is needed only when stock is strictly above the minimum: 12 over 10 asks for
    // one, 10 over 10 does not. An empty text counts as none.
    struct Case {
        double stock, minimum;
        Json justification;
        int status;
    } cases[] = {
        {12, 10, nullptr, 422}, {12, 10, "", 422}, {12, 10, "Obra nova em março", 201}, {10, 10, nullptr, 201}, {3, 10, nullptr, 201},
    };
    int n = 0;
    for (const auto& c : cases) {
        int64_t m = make_material(tenant_a_, "J" + std::to_string(++n), c.stock, c.minimum);
        Json body = {{"requester", "Carlos"}, {"material_id", m}, {"quantity", 2}};
        // For a null justification the key is left out, so these cases test a body without the
        // field.
        if (!c.justification.is_null()) body["stock_justification"] = c.justification;
        auto r = a("POST", "/purchase-requests", body);
        EXPECT_EQ(r.status, c.status) << body.dump() << r.body;
        // This 422 holds an object with the message and the stock figures, not the usual list of
        // refusals. The fixed 12.0 and 10.0 fit because both refused cases use those amounts.
        if (c.status == 422)
            EXPECT_EQ(r.json(), Json::parse(R"({"detail":{"message":"Existe saldo em estoque acima do mínimo. Favor justificar o motivo desta nova requisição.","current_stock":12.0,"minimum_stock":10.0,"requires_justification":true}})"));

        // The stock check tells the form beforehand.
        auto check = a("GET", "/materials/" + std::to_string(m) + "/stock-check").json();
        // The flag depends on the stock alone, so it is also true for the case that was accepted
        // with a justification.
        EXPECT_EQ(check["requires_justification"], c.stock > c.minimum);
        // Looking a material up by code must give the same JSON as the stock check by id.
        EXPECT_EQ(a("GET", "/materials/by-code/J" + std::to_string(n)).json(), check);
    }
    // Three of the five cases are accepted, each with one line. The refused ones leave neither a
    // request nor a stray line.
    EXPECT_EQ(count("purchase_requests"), 3);
    EXPECT_EQ(count("purchase_request_items"), 3);

    auto check = a("GET", "/materials/by-code/J1").json();
    EXPECT_EQ(check, Json::parse(R"({"material_id":)" + std::to_string(check["material_id"].get<int64_t>()) +
                                 R"(,"code":"J1","description":"Descrição J1","unit":"UN","current_stock":12.0,"minimum_stock":10.0,"requires_justification":true})"));
    // Another tenant's material is not found, by id or by code.
    int64_t foreign = make_material(tenant_b_, "B1", 0, 0);
    // The material exists, but only for tenant_b_, so both lookups have to filter by tenant.
    for (const std::string& path : {"/materials/" + std::to_string(foreign) + "/stock-check", std::string("/materials/by-code/B1")}) {
        auto r = a("GET", path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.json()["detail"], "Material não encontrado");
    }
    auto r = a("POST", "/purchase-requests", {{"requester", "Carlos"}, {"material_id", foreign}, {"quantity", 1}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["detail"], "Material não encontrado");
    // The refused request for a foreign material left the count where it was.
    EXPECT_EQ(count("purchase_requests"), 3);
}

TEST_F(PurchaseRequestsTest, NumbersFollowTheHighestIdAcrossTenants) {
    // Only the requester is sent. The request gets its default status and priority, and without a
    // material it has no line and a total of zero.
    auto first = a("POST", "/purchase-requests", {{"requester", "Carlos"}});
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.json()["number"], "RC000001");
    EXPECT_EQ(first.json()["status"], "Pendente");
    EXPECT_EQ(first.json()["priority"], "Normal");
    EXPECT_EQ(first.json()["total_value"], 0.0);
    EXPECT_EQ(count("purchase_request_items"), 0);

    // The newest request belongs to another tenant and is number 41.
    make_request(tenant_b_, "RC000041");
    // The next number is read from the number of the newest row, whatever its tenant: 41 + 1 = 42,
    // although this is only the third row. Orders differ here, as they count from the highest id.
    // A null priority is accepted as well.
    EXPECT_EQ(a("POST", "/purchase-requests", {{"requester", "Carlos"}, {"priority", nullptr}}).json()["number"], "RC000042");
    make_request(tenant_b_, "RC999999");
    // Six digits are a minimum width, not a limit: 999999 + 1 gives seven digits instead of being
    // cut or starting over.
    EXPECT_EQ(a("POST", "/purchase-requests", {{"requester", "Carlos"}, {"priority", "Urgente"}}).json()["number"], "RC1000000");

    // A newest number that is not RC and digits fails and stores nothing.
    make_request(tenant_b_, "REQ-7");
    // Counted after the odd row is added, so the comparison below covers only the failed request.
    int64_t before = count("purchase_requests");
    EXPECT_EQ(a("POST", "/purchase-requests", {{"requester", "Carlos"}}).status, 500);
    EXPECT_EQ(count("purchase_requests"), before);
}

TEST_F(PurchaseRequestsTest, TheLineIsPricedFromTheMaterialAndStoredWithItsRequest) {
    // The last argument is the unit price, which the line must take over, since the body sends
    // none.
    int64_t m = make_material(tenant_a_, "F1", 0, 5, 25.5);
    // The body also carries a department and a supplier_id. Neither is stored, and the reply shows
    // both as null, while the cost center is kept.
    auto r = a("POST", "/purchase-requests", {{"requester", "Carlos"}, {"material_id", m}, {"quantity", 3}, {"cost_center", "CC-10"},
                                               {"department", "não usado"}, {"supplier_id", 77}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto req = r.json();
    // Price times quantity: 25.5 x 3 = 76.5. With a single line, the request's total equals the
    // line's.
    EXPECT_EQ(req["total_value"], 76.5);
    EXPECT_EQ(req["cost_center"], "CC-10");
    EXPECT_TRUE(req["department"].is_null());
    EXPECT_TRUE(req["supplier_id"].is_null());
    auto s = session();
    // The reply does not contain the line, so it is read from the table through its request id.
    auto line = s.query("SELECT material_id, quantity, unit_price, total_price, tenant_id FROM purchase_request_items WHERE purchase_request_id = ?",
                        {req["id"].get<int64_t>()});
    ASSERT_EQ(line.size(), 1u);
    // The fallback 0 differs from the expected values here and below, so a null column fails the
    // check.
    EXPECT_EQ(line.front()["material_id"].int_or(0), m);
    EXPECT_EQ(line.front()["quantity"].double_or(0), 3.0);
    EXPECT_EQ(line.front()["unit_price"].double_or(0), 25.5);
    EXPECT_EQ(line.front()["total_price"].double_or(0), 76.5);
    // The line carries its own tenant id, which has to match that of its request.
    EXPECT_EQ(line.front()["tenant_id"].int_or(0), tenant_a_);
}

TEST_F(PurchaseRequestsTest, BadLinesAndBodiesStoreNothing) {
    int64_t m = make_material(tenant_a_, "F1", 0, 5, 10);
    // Bodies are kept as raw text so that they are sent exactly as written, including one that is
    // an array and not an object. "inf" and "NaN" do parse as numbers and are refused for not
    // being finite, whereas "três" does not parse at all and gets a different message.
    struct Case {
        std::string body;
        int status;
        const char* msg;  // first refusal's message, when 422
    } cases[] = {
        {R"({"requester":"C","material_id":)" + std::to_string(m) + R"(,"quantity":0})", 422, "Quantidade deve ser maior que zero"},
        {R"({"requester":"C","material_id":)" + std::to_string(m) + R"(,"quantity":-2})", 422, "Quantidade deve ser maior que zero"},
        {R"({"requester":"C","material_id":)" + std::to_string(m) + R"(,"quantity":"inf"})", 422, "Input should be a finite number"},
        {R"({"requester":"C","material_id":)" + std::to_string(m) + R"(,"quantity":"NaN"})", 422, "Input should be a finite number"},
        {R"({"requester":"C","material_id":)" + std::to_string(m) + R"(,"quantity":"três"})", 422,
         "Input should be a valid number, unable to parse string as a number"},
        {R"({"requester":"C","material_id":"abc","quantity":1})", 422, "Input should be a valid integer, unable to parse string as an integer"},
        {R"({"requester":5})", 422, "Input should be a valid string"},
        {R"({"priority":"Alta"})", 500, nullptr},  // without requester
        {R"([1])", 422, "Input should be a valid dictionary or object to extract fields from"},
    };
    for (const auto& c : cases) {
        auto r = a_text("POST", "/purchase-requests", c.body);
        EXPECT_EQ(r.status, c.status) << c.body << " " << r.body;
        // Only a 422 has a list of refusals to index into. The case without a requester answers
        // 500 and has no expected message, so its status alone is compared.
        if (c.msg && r.status == 422) EXPECT_EQ(r.json()["detail"][0]["msg"], c.msg) << c.body;
    }
    // Neither a request nor a line may remain, even where the request's own fields were valid and
    // only the quantity was refused.
    EXPECT_EQ(count("purchase_requests"), 0);
    EXPECT_EQ(count("purchase_request_items"), 0);
}

TEST_F(PurchaseRequestsTest, ApprovalIsStampedAndStatusesAreFreeText) {
    int64_t id = a("POST", "/purchase-requests", {{"requester", "Carlos"}}).json()["id"];
    std::string path = "/purchase-requests/" + std::to_string(id);

    // The approver is recorded only for "Aprovada". With any other status the name sent is
    // ignored, so a rejection leaves both approval fields null.
    auto rejected = a("PUT", path + "/status", {{"status", "Rejeitada"}, {"approved_by", "Ninguém"}}).json();
    EXPECT_EQ(rejected["status"], "Rejeitada");
    EXPECT_TRUE(rejected["approved_date"].is_null());
    EXPECT_TRUE(rejected["approved_by"].is_null());

    // "Aprovada" sets the approver from the body and the date on the server, since the body sends
    // no date.
    auto approved = a("PUT", path + "/status", {{"status", "Aprovada"}, {"approved_by", "Diretoria"}}).json();
    EXPECT_EQ(approved["status"], "Aprovada");
    EXPECT_EQ(approved["approved_by"], "Diretoria");
    EXPECT_FALSE(approved["approved_date"].is_null());

    // Another status keeps the approval; any text is stored.
    auto bought = a("PUT", path + "/status", {{"status", "Em cotação"}}).json();
    EXPECT_EQ(bought["status"], "Em cotação");
    EXPECT_EQ(bought["approved_by"], "Diretoria");
    EXPECT_EQ(a("GET", path).json()["status"], "Em cotação");

    // A body without a status ends in a 500, not in a validation error.
    EXPECT_EQ(a("PUT", path + "/status", Json::object()).status, 500);
    // The other tenant cannot approve the request, and cannot read it either.
    auto foreign = b("PUT", path + "/status", {{"status", "Aprovada"}});
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.json()["detail"], "Requisição não encontrada");
    EXPECT_EQ(b("GET", path).json()["detail"], "Requisição não encontrada");
    // Read last, to show that neither the empty body nor the foreign approval changed the status.
    EXPECT_EQ(a("GET", path).json()["status"], "Em cotação");
}

TEST_F(PurchaseRequestsTest, TheListIsTheTenantsFilteredByExactStatus) {
    make_request(tenant_a_, "RC000001", "Pendente");
    make_request(tenant_a_, "RC000002", "Aprovada");
    make_request(tenant_b_, "RC000003", "Aprovada");
    // Three requests are stored, two of them for this tenant.
    auto all = a("GET", "/purchase-requests").json();
    ASSERT_EQ(all.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : all[0].items()) keys.push_back(k);
    // The names are compared in order, so this fixes the layout of a list entry; the request's
    // lines are not part of it.
    EXPECT_EQ(keys, (std::vector<std::string>{"requester", "department", "justification", "priority", "supplier_id", "cost_center",
                                              "stock_justification", "id", "number", "status", "total_value", "requested_date",
                                              "approved_date", "approved_by"}));
    auto approved = a("GET", "/purchase-requests?status=Aprovada").json();
    ASSERT_EQ(approved.size(), 1u);
    EXPECT_EQ(approved[0]["number"], "RC000002");
    // The filter compares the status exactly, including case.
    EXPECT_EQ(a("GET", "/purchase-requests?status=aprovada").json().size(), 0u);
    // A limit that is not a number is refused, not replaced by a default.
    EXPECT_EQ(a("GET", "/purchase-requests?limit=abc").status, 422);
}

// The page lists requests a page at a time, newest first, by period; a list of orders
// asks for the numbers of the requests it names.
TEST_F(PurchaseRequestsTest, TheListIsBoundedByDayNewestFirstOrByIds) {
    // Inserts the row directly, because the test needs exact request dates.
    auto dated = [&](int64_t tenant, const char* number, const char* when, const char* status = "Pendente") {
        return insert(models::purchase_requests, {{"number", number}, {"requester", "Compras"}, {"status", status},
                                                  {"requested_date", *parse_datetime(when)}, {"tenant_id", tenant}});
    };
    // The dates sit at the edges of days and months: the last microsecond of February, the first
    // instant of March, the last second of March and the first instant of April.
    int64_t first = dated(tenant_a_, "RC000001", "2026-02-28T23:59:59.999999");
    int64_t second = dated(tenant_a_, "RC000002", "2026-03-01T00:00:00", "Aprovada");
    dated(tenant_a_, "RC000003", "2026-03-15T12:30:00");
    dated(tenant_a_, "RC000004", "2026-03-31T23:59:59", "Aprovada");
    dated(tenant_a_, "RC000005", "2026-04-01T00:00:00");
    // This date falls inside March, so a query that forgot the tenant would return it in the March
    // cases.
    int64_t theirs = dated(tenant_b_, "RC000006", "2026-03-10T08:00:00");
    using V = std::vector<std::string>;
    // The default order is oldest first, and newest_first reverses it before skip and limit apply:
    // from 5, 4, 3, 2, 1 skipping one and taking two leaves 4 and 3. Both bounds include their
    // whole day, so from and to on March 15 find the request of 12:30. Ids are returned in list
    // order, not in the order asked, and a foreign id is dropped silently.
    struct Case {
        std::string query;
        V expected;
    } cases[] = {
        {"from=2026-03-01&to=2026-03-31", V{"RC000002", "RC000003", "RC000004"}},
        {"from=2026-03-01&to=2026-03-31&newest_first=true", V{"RC000004", "RC000003", "RC000002"}},
        {"from=2026-03-01&to=2026-03-31&status=Aprovada", V{"RC000002", "RC000004"}},
        {"to=2026-02-28", V{"RC000001"}},
        {"from=2026-04-01", V{"RC000005"}},
        {"from=2026-03-15&to=2026-03-15", V{"RC000003"}},
        // A day that cannot be read leaves its bound open.
        {"from=ontem&to=2026-02-28", V{"RC000001"}},
        {"newest_first=true&skip=1&limit=2", V{"RC000004", "RC000003"}},
        {"ids=" + std::to_string(second) + "," + std::to_string(first) + "," + std::to_string(theirs), V{"RC000001", "RC000002"}},
    };
    for (const auto& c : cases) EXPECT_EQ(a("GET", "/purchase-requests?" + c.query).column<std::string>("number"), c.expected) << c.query;
    // Builds the ids 1 to 501, a well-formed list that is refused only for its length.
    std::string many = "1";
    for (int i = 2; i <= 501; ++i) many += "," + std::to_string(i);
    // One unreadable or empty entry refuses the whole list, unlike an unreadable day, which is
    // ignored.
    for (const std::string& bad : {std::string("1,dois"), std::string("1,,2"), many})
        EXPECT_EQ(a("GET", "/purchase-requests?ids=" + bad).status, 422) << bad.substr(0, 20);
}

TEST_F(PurchaseRequestsTest, AnApprovedRequestIsEligibleUntilItHasAnOrder) {
    int64_t pending = make_request(tenant_a_, "RC000001", "Pendente");
    int64_t approved = make_request(tenant_a_, "RC000002", "Aprovada");
    int64_t supplier = make_supplier(tenant_a_, "Rolamentos Sul");
    auto eligibility = [&](int64_t id) { return a("GET", "/purchase-requests/" + std::to_string(id) + "/eligible-for-order").json(); };

    // A request that is not approved is not eligible even though it has no order yet. The reply
    // states both facts, so the page can tell the reasons apart.
    EXPECT_EQ(eligibility(pending), Json::parse(R"({"request_id":)" + std::to_string(pending) +
                                                R"(,"eligible":false,"status":"Pendente","has_existing_order":false,"existing_order_id":null})"));
    EXPECT_EQ(eligibility(approved)["eligible"], true);
    // Creating the order is the only change between the two checks, so the switch to not eligible
    // comes from it.
    int64_t order = order_for(approved, supplier)["id"];
    auto after = eligibility(approved);
    EXPECT_EQ(after["eligible"], false);
    EXPECT_EQ(after["has_existing_order"], true);
    // The reply names the order that takes up the request, which lets the page link to it.
    EXPECT_EQ(after["existing_order_id"], order);

    auto foreign = b("GET", "/purchase-requests/" + std::to_string(approved) + "/eligible-for-order");
    // This route words its refusal as "Requisição de compra não encontrada", not as the request's
    // own routes do.
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.json()["detail"], "Requisição de compra não encontrada");
}

TEST_F(PurchaseRequestsTest, SimultaneousCreationsGetDistinctNumbersAndKeepTheirLines) {
    int64_t m = make_material(tenant_a_, "F1", 0, 5, 2.0);
    int64_t mb = make_material(tenant_b_, "F2", 0, 5, 2.0);
    // Gives 8 x 5 = 40 requests, half of them for each tenant.
    constexpr int kThreads = 8, kEach = 5;
    // One inner vector per thread, so the threads never append to the same one.
    std::vector<std::vector<Reply>> replies(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    replies[t].push_back(t % 2 ? a("POST", "/purchase-requests", {{"requester", "A"}, {"material_id", m}, {"quantity", 1}})
                                               : b("POST", "/purchase-requests", {{"requester", "B"}, {"material_id", mb}, {"quantity", 1}}));
            });
        // Joining first ensures that all replies are in place before they are checked.
        for (auto& th : threads) th.join();
    }
    std::set<std::string> numbers;
    for (const auto& list : replies)
        for (const auto& r : list) {
            ASSERT_EQ(r.status, 201) << r.body;
            numbers.insert(r.json()["number"].get<std::string>());
        }
    // A repeated number would collapse in the set and bring the size below 40.
    EXPECT_EQ(numbers.size(), size_t{kThreads * kEach});
    // The set sorts as text, which matches numeric order while all numbers have six digits. With
    // 40 distinct numbers, a first of 1 and a last of 40 leave no room for gaps.
    EXPECT_EQ(*numbers.begin(), "RC000001");
    EXPECT_EQ(*numbers.rbegin(), "RC000040");
    // Each request has its one line, so none was lost when creations overlapped.
    EXPECT_EQ(count("purchase_request_items"), kThreads * kEach);
}

}  // namespace
}  // namespace zorv::testing
