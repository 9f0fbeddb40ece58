// Materials: creation with replay, duplicate detection and generated codes; changes,
// lookups, labels and the stock reports, each confined to the request tenant.
#include <regex>

#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// The stock figures come from material(), which writes to the table, while create() goes through
// the route and its rules. Tests that need stock or costs use the first, because creation ignores
// those fields.
class MaterialsTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // Two tenants, each with a user and a token. The second one owns the rows that must stay
        // out of the first one's answers.
        auto mine = tenant_with_user("011", "Terraplenagem Sul", "almox");
        auto theirs = tenant_with_user("012", "Mineração Leste", "outro");
        tenant_ = mine.tenant, user_ = mine.user, token_ = mine.token;
        other_tenant_ = theirs.tenant, other_token_ = theirs.token;
    }
    std::string token_for(int64_t user_id) { return session_token(user_id); }
    Reply as(const std::string& method, const std::string& path, const Json& body = nullptr,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
        // headers is a copy, so adding the token does not touch the caller's list. This lets a
        // test keep one key list and pass it to several calls.
        headers.push_back(bearer(token_));
        return call(method, path, body, headers);
    }
    Reply create(const Json& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
        return as("POST", "/api/warehouse/materials", body, std::move(headers));
    }
    // A material stored directly, with the stock figures a test needs.
    int64_t material(const std::string& code, double stock, double average_cost = 0, double unit_price = 0,
                     double minimum = 0, std::optional<int64_t> tenant = std::nullopt, bool active = true) {
        auto s = session();
        int64_t id = s.insert(models::materials, {{"code", code},
                                                  {"name", "Material " + code},
                                                  {"unit", "UN"},
                                                  {"current_stock", stock},
                                                  {"minimum_stock", minimum},
                                                  {"maximum_stock", 100.0},
                                                  {"average_cost", average_cost},
                                                  {"unit_price", unit_price},
                                                  {"is_active", active},
                                                  {"tenant_id", tenant.value_or(tenant_)}});
        // Without the commit the row would stay inside this session's transaction and the requests
        // that follow would not find it.
        s.commit();
        return id;
    }
    // Has no code on purpose: creating it twice in one tenant leads to the duplicate search. Tests
    // that want a second material add a code or change the unit.
    static Json filter() { return Json{{"name", "Filtro de ar"}, {"unit", "UN"}, {"minimum_stock", 2}, {"maximum_stock", 10}}; }

    int64_t tenant_ = 0, other_tenant_ = 0, user_ = 0;
    std::string token_, other_token_;
};

TEST_F(MaterialsTest, CreationGeneratesAnMCodeAndStartsEmpty) {
    auto body = filter();
    body["current_stock"] = 50;  // ignored at creation
    body["unit_price"] = 9.5;
    auto r = create(body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Material criado com sucesso");
    std::string code = r.json()["code"];
    // regex_match compares the whole text, so the code is an M followed by exactly 16 digits and
    // nothing else.
    EXPECT_TRUE(std::regex_match(code, std::regex("M[0-9]{16}"))) << code;

    auto m = as("GET", "/api/warehouse/materials/" + std::to_string(r.json()["id"].get<int64_t>())).json();
    EXPECT_EQ(m["code"], code);
    EXPECT_EQ(m["current_stock"], 0.0);
    // The 9.5 that was sent is dropped just like the stock.
    EXPECT_EQ(m["unit_price"], 0.0);
    EXPECT_EQ(m["average_cost"], 0.0);
    EXPECT_EQ(m["is_active"], true);
    EXPECT_EQ(m["tenant_id"], tenant_);
    // Starting with an empty stock, the creation books no movement.
    EXPECT_EQ(count("stock_movements"), 0);
}

TEST_F(MaterialsTest, SecondCreationWithoutCodeFindsTheFirst) {
    auto first = create(filter()).json();
    // Same name and unit in other letter case and with spaces: nothing is created.
    auto again = create({{"name", "  filtro DE AR "}, {"unit", "un"}, {"minimum_stock", 1}, {"maximum_stock", 5}});
    // The comparison trims the name and ignores letter case in name and unit, so "  filtro DE AR "
    // equals "Filtro de ar". The minimum and maximum sent differ from the first ones and play no
    // part.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["message"], "Material já existente");
    EXPECT_EQ(again.json()["id"], first["id"]);
    EXPECT_EQ(again.json()["code"], first["code"]);
    EXPECT_EQ(count("materials"), 1);
    // The same name with another unit is another material.
    EXPECT_EQ(create({{"name", "Filtro de ar"}, {"unit", "CX"}, {"minimum_stock", 1}, {"maximum_stock", 5}}).json()["message"],
              "Material criado com sucesso");
    // Another tenant's materials are not duplicates.
    auto other = call("POST", "/api/warehouse/materials", filter(), {bearer(other_token_)});
    EXPECT_EQ(other.json()["message"], "Material criado com sucesso");
    // The first one in UN, the one in CX and the other tenant's.
    EXPECT_EQ(count("materials"), 3);
}

TEST_F(MaterialsTest, DuplicatesAreFoundByReferenceBeforeNameAndUnit) {
    auto by_ref = create({{"name", "Filtro lubrificante"}, {"reference", "1R-0750"}, {"unit", "UN"}, {"minimum_stock", 1}, {"maximum_stock", 5}}).json();
    auto by_name = create(filter()).json();
    // Makes sure the two are really separate, otherwise the checks below could not tell which of
    // them was found.
    ASSERT_NE(by_ref["id"], by_name["id"]);
    // Name and unit of the second, reference of the first: the reference wins.
    auto r = create({{"name", "Filtro de ar"}, {"reference", " 1r-0750"}, {"unit", "UN"}, {"minimum_stock", 1}, {"maximum_stock", 5}});
    // The reference is compared in the same way as the name: " 1r-0750" finds "1R-0750".
    EXPECT_EQ(r.json()["message"], "Material já existente");
    EXPECT_EQ(r.json()["id"], by_ref["id"]);
    // An unknown reference falls back to name and unit.
    r = create({{"name", "FILTRO DE AR"}, {"reference", "9X-0001"}, {"unit", "UN"}, {"minimum_stock", 1}, {"maximum_stock", 5}});
    // The reference matches nothing, so the search goes on with name and unit and returns the
    // second material. A new reference alone therefore does not make a new material.
    EXPECT_EQ(r.json()["id"], by_name["id"]);
    // Both repeated requests were answered from what was stored.
    EXPECT_EQ(count("materials"), 2);
    // The duplicate answers are recorded for the caller under the derived key.
    EXPECT_GE(count("idempotency_records", "path = '/warehouse/materials' AND status_code = 200 AND user_id = ?", {user_}), 2);
}

TEST_F(MaterialsTest, GivenCodeIsCheckedButNeverDeduplicated) {
    auto first = create(filter()).json();
    auto with_code = filter();
    with_code["code"] = " FA-01 ";
    auto r = create(with_code);
    // Name and unit equal those of the first material, but a given code skips the duplicate
    // search. The code itself is stored without the spaces around it.
    EXPECT_EQ(r.json()["message"], "Material criado com sucesso");
    EXPECT_EQ(r.json()["code"], "FA-01");
    EXPECT_NE(r.json()["id"], first["id"]);

    // The same code again, in the same tenant.
    auto again = create(with_code);
    EXPECT_EQ(again.status, 400);
    // The check looks at the caller's own tenant and has a message of its own, unlike the clash
    // with another tenant further down.
    EXPECT_EQ(again.json()["detail"], "Código do material já existe para este tenant");
    // Another code with the same name and unit is yet another material.
    with_code["code"] = "FA-02";
    EXPECT_EQ(create(with_code).json()["code"], "FA-02");
    // The one with a generated code, FA-01 and FA-02.
    EXPECT_EQ(count("materials"), 3);

    // A code another tenant uses fails at the insert: 400 with the failure's text.
    auto other = call("POST", "/api/warehouse/materials", Json{{"code", "FA-01"}, {"name", "X"}, {"unit", "UN"}, {"minimum_stock", 1}, {"maximum_stock", 2}},
                      {bearer(other_token_)});
    // The check within the tenant finds nothing here, yet the code must be unique across tenants,
    // so the insert fails. The text comes from that failure, so the test requires only that there
    // is one.
    EXPECT_EQ(other.status, 400);
    EXPECT_FALSE(other.json()["detail"].get<std::string>().empty());
    EXPECT_EQ(count("materials", "tenant_id = ?", {other_tenant_}), 0);
}

TEST_F(MaterialsTest, KeyedCreationIsReplayedWithStatus201) {
    // Kept as a list so that create() can take it whole, while the calls with another token or
    // path take key.front().
    std::vector<std::pair<std::string, std::string>> key{{"X-Idempotency-Key", "mat-1"}};
    auto first = create(filter(), key);
    ASSERT_EQ(first.status, 200);
    // Same key, same normalised fields, another raw body (so the request-level layer
    // does not answer): the route's own replay answers the first body with 201.
    auto replay = create({{"name", "FILTRO DE AR "}, {"unit", "un"}, {"minimum_stock", 3}, {"maximum_stock", 10}}, key);
    // minimum_stock is 3 instead of 2, which changes the raw body but not the comparison, so it is
    // not among the compared fields. The status tells the two kinds of answer apart: 200 for the
    // first run, 201 for the replay.
    EXPECT_EQ(replay.status, 201);
    EXPECT_EQ(replay.json(), first.json());
    // Through the page prefix, where the request-level layer does not apply.
    auto page_prefix = call("POST", "/warehouse/materials", filter(), {bearer(token_), key.front()});
    EXPECT_EQ(page_prefix.status, 201);
    EXPECT_EQ(page_prefix.json(), first.json());
    EXPECT_EQ(count("materials"), 1);
    // Requests under both prefixes share one record, because the stored path leaves out "/api". A
    // record for each prefix would let the page prefix run the creation again.
    EXPECT_EQ(count("idempotency_records", "key = 'mat-1' AND path = '/warehouse/materials' AND user_id = ?", {user_}), 1);

    // Other normalised fields under the same key run again (and find the duplicate).
    auto changed = filter();
    // The location is one of the compared fields, so the request no longer matches the record and
    // is not replayed. It reaches the duplicate search, where name and unit still match.
    changed["location"] = "Prateleira 3";
    EXPECT_EQ(create(changed, key).json()["message"], "Material já existente");
    // Another user of the tenant with the same key does not get this user's answer.
    auto colleague = token_for(make_user("colega", "Senha!123", tenant_));
    auto theirs = call("POST", "/warehouse/materials", filter(), {bearer(colleague), key.front()});
    // 200 and not 201: the key belongs to the user who sent it. The colleague shares the tenant,
    // so the creation runs and finds the existing material.
    EXPECT_EQ(theirs.status, 200);
    EXPECT_EQ(theirs.json()["message"], "Material já existente");
}

TEST_F(MaterialsTest, FuelCategorySynonymsAndActiveFlag) {
    // The fields are Json because the cases mix null, text, numbers and booleans. In the input a
    // null means that the field is not sent at all.
    struct Case {
        Json category;
        Json status;
        Json stored_category;
        bool active;
    };
    const std::vector<Case> cases{
        {"FUELS", nullptr, "Combustível", true},
        {" combustíveis ", "Ativo", "Combustível", true},
        {"Combustivel", "true", "Combustível", true},
        {"fuel", 1, "Combustível", true},
        {"diesel", "inativo", "diesel", false},
        {"Filtros", false, "Filtros", false},
        {nullptr, "", nullptr, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own code, C1 onwards. Name and unit are the same every time, so
        // without a code the second case would be answered with the first material.
        Json body = {{"code", "C" + std::to_string(++n)}, {"name", "Item"}, {"unit", "L"}, {"minimum_stock", 0}, {"maximum_stock", 1}};
        if (!c.category.is_null()) body["category"] = c.category;
        if (!c.status.is_null()) body["status"] = c.status;
        auto r = create(body);
        ASSERT_EQ(r.status, 200) << r.body;
        auto m = as("GET", "/api/warehouse/materials/" + std::to_string(r.json()["id"].get<int64_t>())).json();
        // The fuel synonyms are stored under one name regardless of case, spaces or accent. Other
        // categories stay as sent: "diesel" is not turned into fuel.
        EXPECT_EQ(m["category"], c.stored_category) << dump_json(c.category);
        // Leaving the status out or sending it empty gives an active material. An update treats
        // null differently, as the test on updates shows.
        EXPECT_EQ(m["is_active"], c.active) << dump_json(c.status);
    }
}

TEST_F(MaterialsTest, InactiveMaterialsAreListedOnlyWhereAsked) {
    auto active = material("A1", 5);
    auto inactive = material("I1", 5, 0, 0, 0, std::nullopt, false);
    material("B1", 5, 0, 0, 0, other_tenant_);
    // Keeps the order of the reply, so the comparisons below check the order of the materials as
    // well as which ones are listed.
    auto ids = [](const Json& list) {
        std::vector<int64_t> out;
        for (const auto& m : list) out.push_back(m["id"]);
        return out;
    };
    using V = std::vector<int64_t>;
    // The default differs between routes: /materials and /inventory/materials leave inactive ones
    // out, /materials/all and /stock include them. The parameter turns the default round in either
    // direction.
    EXPECT_EQ(ids(as("GET", "/api/warehouse/materials").json()), (V{active}));
    EXPECT_EQ(ids(as("GET", "/api/warehouse/materials/all").json()), (V{active, inactive}));
    EXPECT_EQ(ids(as("GET", "/api/warehouse/materials/all?include_inactive=false").json()), (V{active}));
    EXPECT_EQ(ids(as("GET", "/api/warehouse/inventory/materials").json()), (V{active}));
    EXPECT_EQ(ids(as("GET", "/api/warehouse/inventory/materials?include_inactive=true").json()), (V{active, inactive}));
    EXPECT_EQ(ids(as("GET", "/api/warehouse/stock").json()), (V{active, inactive}));

    auto list = as("GET", "/api/warehouse/materials").json();
    // Compares the whole object, so a field added to this short list would make the test fail.
    EXPECT_EQ(list[0], (Json{{"id", active}, {"code", "A1"}, {"name", "Material A1"}, {"unit", "UN"}}));
    auto full = as("GET", "/api/warehouse/materials/all").json()[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : full.items()) keys.push_back(k);
    // The names are collected in the order of the reply, so moving a field fails here just like
    // adding or removing one.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "name", "description", "unit", "unit_price", "minimum_stock",
                                               "maximum_stock", "current_stock", "location", "is_active", "category", "reference"}));
    // A value that cannot be read as a boolean is refused and does not fall back to the default.
    EXPECT_EQ(as("GET", "/api/warehouse/materials/all?include_inactive=talvez").status, 422);
}

TEST_F(MaterialsTest, CreationFailuresStoreNothing) {
    auto r = create({{"unit", "UN"}, {"minimum_stock", 1}, {"maximum_stock", 2}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"], "Campo obrigatório: name");
    r = create({{"name", "Graxa"}, {"unit", "KG"}, {"minimum_stock", "muito"}, {"maximum_stock", 2}});
    EXPECT_EQ(r.status, 400);
    // The missing name and the unreadable minimum are both refused before anything is stored.
    EXPECT_EQ(count("materials"), 0);
    EXPECT_EQ(post("/api/warehouse/materials", filter()).status, 401);
}

TEST_F(MaterialsTest, UpdateWritesColumnsWithTheSameRules) {
    auto id = material("U1", 3);
    auto path = "/api/warehouse/materials/" + std::to_string(id);
    // Unlike creation, an update does write unit_price and current_stock. The id, the tenant and
    // the unknown column are passed over without an error, so a material cannot be moved to
    // another tenant this way.
    auto r = as("PUT", path, {{"category", "Fuel"}, {"status", "inativo"}, {"unit_price", 12.5}, {"current_stock", 8},
                              {"id", 999}, {"tenant_id", other_tenant_}, {"nao_existe", 1}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto m = r.json();
    EXPECT_EQ(m["id"], id);
    EXPECT_EQ(m["tenant_id"], tenant_);
    EXPECT_EQ(m["category"], "Combustível");
    EXPECT_EQ(m["is_active"], false);
    EXPECT_EQ(m["unit_price"], 12.5);
    EXPECT_EQ(m["current_stock"], 8.0);
    EXPECT_EQ(as("PUT", path, {{"status", "1"}}).json()["is_active"], true);
    // An explicit null switches the material off, whereas creating one without a status leaves it
    // active. Callers that do not mean to change the status have to leave the field out.
    EXPECT_EQ(as("PUT", path, {{"status", nullptr}}).json()["is_active"], false);
    // A value of the wrong kind fails when stored.
    EXPECT_EQ(as("PUT", path, {{"minimum_stock", "muitos"}}).status, 500);
    // The failed update left the earlier minimum of 0 in place.
    EXPECT_EQ(as("GET", path).json()["minimum_stock"], 0.0);

    auto foreign = "/api/warehouse/materials/" + std::to_string(material("X1", 1, 0, 0, 0, other_tenant_));
    // Reading, changing and printing a label for another tenant's material all answer like an id
    // that does not exist, so the reply does not tell whether the material is there.
    for (const auto& [method, p] : std::vector<std::pair<std::string, std::string>>{
             {"GET", foreign}, {"PUT", foreign}, {"GET", foreign + "/label"}, {"GET", "/api/warehouse/materials/424242"}}) {
        // Json(nullptr) gives both branches of the conditional the same type; the GET requests
        // carry no fields.
        auto miss = as(method, p, method == "PUT" ? Json{{"name", "x"}} : Json(nullptr));
        EXPECT_EQ(miss.status, 404) << method << " " << p;
        EXPECT_EQ(miss.json()["detail"], "Material não encontrado");
    }
}

TEST_F(MaterialsTest, SearchByExactCodeOfActiveMaterials) {
    material("PN-77", 4);
    material("PN-78", 4, 0, 0, 0, std::nullopt, false);
    material("PN-79", 4, 0, 0, 0, other_tenant_);
    auto r = as("GET", "/api/warehouse/materials/search?code=PN-77");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["code"], "PN-77");
    EXPECT_EQ(r.json()["current_stock"], 4.0);
    EXPECT_TRUE(r.json().contains("maximum_stock"));
    // One case for each condition: a mere beginning of the code, other letter case, an inactive
    // material and another tenant's material.
    for (const char* code : {"PN-7", "pn-77", "PN-78", "PN-79"}) {
        auto miss = as("GET", std::string("/api/warehouse/materials/search?code=") + code);
        EXPECT_EQ(miss.status, 200);
        // A code that is not found is a normal answer, 200 with null, so callers must test the
        // body and not the status. Leaving the parameter out is the error.
        EXPECT_EQ(miss.body, "null") << code;
    }
    EXPECT_EQ(as("GET", "/api/warehouse/materials/search").status, 422);
}

TEST_F(MaterialsTest, StockReportsValueAtTheEffectiveUnitCost) {
    material("V1", 4, 12.5, 0);    // average cost: 50
    material("V2", 4, 12.5, 10);   // unit price wins: 40
    material("V3", 2, 0, 0, 5);    // no cost, below minimum
    material("V4", 5, 0, 0, 5);    // at the minimum
    material("V5", 1, 100, 0, 5, std::nullopt, false);  // inactive: not valued
    auto value = as("GET", "/api/warehouse/reports/stock-value").json();
    // 4 × 12.5 = 50 and 4 × 10 = 40. V3 and V4 have no cost and add 0, and the inactive V5 would
    // have added 100.
    EXPECT_EQ(value["total_value"], 90.0);
    // Materials without a cost are listed too, with a value of 0.
    ASSERT_EQ(value["items"].size(), 4u);
    EXPECT_EQ(value["items"][0]["code"], "V1");
    EXPECT_EQ(value["items"][0]["unit_cost"], 12.5);
    EXPECT_EQ(value["items"][0]["total_value"], 50.0);
    EXPECT_EQ(value["items"][1]["code"], "V2");
    EXPECT_EQ(value["items"][1]["unit_cost"], 10.0);

    auto low = as("GET", "/api/warehouse/reports/low-stock").json();
    // Here a stock equal to the minimum already counts as low, so V4 is listed with a difference
    // of 0. The stock-metrics figure counts only what lies below the minimum.
    ASSERT_EQ(low.size(), 2u);
    EXPECT_EQ(low[0]["code"], "V3");
    // Minimum less stock: 5 - 2.
    EXPECT_EQ(low[0]["difference"], 3.0);
    EXPECT_EQ(low[1]["code"], "V4");
    EXPECT_EQ(low[1]["difference"], 0.0);

    auto stock = as("GET", "/api/warehouse/stock?low_stock_only=true").json();
    ASSERT_EQ(stock.size(), 3u);  // inactive ones too
    EXPECT_EQ(stock[0]["is_low_stock"], true);
    auto all = as("GET", "/api/warehouse/stock?skip=1&limit=1").json();
    // V1 is skipped and the limit stops after one, which leaves V2. Its unit price is 10, so the
    // next check can tell it from the average cost of 12.5.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["code"], "V2");
    EXPECT_EQ(all[0]["unit_price"], 12.5);  // the average cost, as the stock screen shows it

    // Added only now, because with no stock it would change the entries counted in the reports
    // above.
    material("V6", 0);
    auto in_stock = as("GET", "/api/warehouse/inventory/stock").json();
    // V1 to V5, including the inactive V5; V6 is left out for having no stock.
    EXPECT_EQ(in_stock.size(), 5u);
    for (const auto& m : in_stock) EXPECT_GT(m["current_stock"].get<double>(), 0.0);
}

TEST_F(MaterialsTest, LabelIsAPdfNamedAfterTheCode) {
    auto id = material("ETQ-9", 1);
    auto r = as("GET", "/api/warehouse/materials/" + std::to_string(id) + "/label");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    EXPECT_EQ(r.header("Content-Disposition"), "inline; filename=etiqueta_ETQ-9.pdf");
    // A PDF begins with these four characters, so this shows that the body is the document itself
    // and not an error text under a PDF content type.
    EXPECT_EQ(r.body.rfind("%PDF", 0), 0u);
    // Codes written before any check on them: line breaks and quotes stay out of the header.
    auto odd = material("X\r\nSet-Cookie: a=\"b\"", 1);
    auto o = as("GET", "/api/warehouse/materials/" + std::to_string(odd) + "/label");
    ASSERT_EQ(o.status, 200);
    // The line break is removed in both forms. In the quoted name each quote becomes an
    // underscore, since it would end the name early. The second form, meant for names outside
    // plain ASCII, keeps the quotes as %22 and encodes the colon, the spaces and the equals sign
    // as well.
    EXPECT_EQ(o.header("Content-Disposition"),
              "inline; filename=\"etiqueta_XSet-Cookie: a=_b_.pdf\"; filename*=UTF-8''etiqueta_XSet-Cookie%3A%20a%3D%22b%22.pdf");
    // A line break left in the name would end the header, and the rest of the code would be read
    // as a header of its own.
    EXPECT_FALSE(o.headers.has("Set-Cookie"));
}

TEST_F(MaterialsTest, PagesNeedALogin) {
    for (const char* page : {"/warehouse/materials", "/warehouse/stock"}) {
        auto anon = get(page, {{"Accept", "text/html"}});
        EXPECT_EQ(anon.status, 302) << page;
        EXPECT_EQ(anon.header("Location"), "/admin/login");
        // The pages take the token from the auth_token cookie, which a browser sends by itself
        // when a page is opened, whereas the data requests above send it in a header.
        auto logged = get(page, {{"Accept", "text/html,application/xhtml+xml"}, {"Cookie", "auth_token=" + token_}});
        EXPECT_EQ(logged.status, 200) << page << logged.body.substr(0, 300);
        EXPECT_NE(logged.header("Content-Type").find("text/html"), std::string::npos);
    }
    // Without the HTML Accept header the same path answers the data.
    EXPECT_EQ(get("/warehouse/materials").status, 401);
}

}  // namespace
}  // namespace zorv::testing
