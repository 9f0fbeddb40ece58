// Received bodies the server must answer without following them: JSON nested without
// bound, batches inside batches, and texts carrying NUL characters.
#include "app/models/equipment.hpp"
#include "app/services/accounts.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

class ReceivedInputTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        tenant_ = make_tenant("031", "Mineração Leste");
        auto s = session();
        token_ = accounts::create_session_token(make_user("op", "Senha!123", tenant_), s).token;
    }
    Reply send(const std::string& method, const std::string& path, std::string body) {
        http::Request req = http::Request::make(method, path);
        req.client = "127.0.0.1";
        req.headers.add("Authorization", "Bearer " + token_);
        req.headers.add("Content-Type", "application/json");
        req.body = std::move(body);
        return raw(std::move(req));
    }
    int64_t tenant_ = 0;
    std::string token_;
};

TEST_F(ReceivedInputTest, DeepNestingIsRefusedLikeAnyMalformedBody) {
    const std::string deep(1'000'000, '[');
    const std::string deep_objects = [] {
        std::string s;
        for (int i = 0; i < 200'000; ++i) s += "{\"a\":";
        return s;
    }();
    for (const char* path : {"/api/sync/bulk", "/api/maintenance/api/equipment", "/api/warehouse/stock-movements",
                             "/api/warehouse/materials"}) {
        SCOPED_TRACE(path);
        int malformed = send("POST", path, "{").status;
        EXPECT_GE(malformed, 400);
        EXPECT_EQ(send("POST", path, deep).status, malformed);
        EXPECT_EQ(send("POST", path, deep_objects).status, malformed);
        // Closed, so valid JSON apart from its depth.
        EXPECT_EQ(send("POST", path, deep + std::string(1'000'000, ']')).status, malformed);
    }
    EXPECT_EQ(send("POST", "/api/sync/bulk", deep).json()["detail"][0]["type"], "json_invalid");
}

TEST_F(ReceivedInputTest, NestingUpToTheLimitIsStillRead) {
    std::string within = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
    auto ok = send("POST", "/api/sync/bulk", R"({"requests": [], "extra": )" + within + "}");
    EXPECT_EQ(ok.status, 200) << ok.body;
    std::string over = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_EQ(send("POST", "/api/sync/bulk", R"({"requests": [], "extra": )" + over + "}").status, 422);
    // Brackets inside texts are not nesting.
    std::string text = "\"" + std::string(10'000, '[') + "\"";
    EXPECT_EQ(send("POST", "/api/sync/bulk", R"({"requests": [], "extra": )" + text + "}").status, 200);
}

TEST_F(ReceivedInputTest, BatchesInsideBatchesAsDeepAsJsonAllows) {
    // Each level is an object, its list and its item: the deepest batch the limit lets in.
    Json batch = {{"requests", Json::array()}};
    int levels = 0;
    while ((levels + 2) * 3 < static_cast<int>(kMaxJsonDepth)) {
        batch = {{"requests", Json::array({{{"method", "POST"}, {"url", "/api/sync/bulk"}, {"data", batch}}})}};
        ++levels;
    }
    auto r = send("POST", "/api/sync/bulk", dump_json(batch));
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
    EXPECT_EQ(r.json()["success"], 1);
}

TEST_F(ReceivedInputTest, TextsWithNulAreRefusedOnBothDatabases) {
    const std::string nul_code = std::string("N") + '\0' + "UL";
    Json material = {{"code", nul_code}, {"name", "Filtro"}, {"unit", "UN"}, {"minimum_stock", 1}, {"maximum_stock", 10}};
    auto r = send("POST", "/api/warehouse/materials", dump_json(material));
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.json()["detail"][0]["loc"], Json::array({"body", "code"}));
    EXPECT_EQ(count("materials"), 0);
    // Keys and texts deep in a body too; the escaped form is the same character.
    EXPECT_EQ(send("POST", "/api/warehouse/materials", R"({"code": "M1", "name": "Filtro", "unit": "UN", "extra": [{"a\u0000": 1}]})").status, 422);
    EXPECT_EQ(send("POST", "/api/maintenance/api/equipment", R"({"name": "Escavadeira\u0000", "code": "E1"})").status, 422);
    EXPECT_EQ(count("materials"), 0);
    EXPECT_EQ(count("equipments"), 0);
    // Routes that read their body themselves refuse it too.
    int64_t equipment = 0;
    {
        auto s = session();
        equipment = s.insert(models::equipments, {{"name", "Pá carregadeira"}, {"prefix", "PC-1"}, {"current_horimeter", 10.0},
                                                  {"tenant_id", tenant_}});
        s.commit();
    }
    EXPECT_EQ(send("POST", "/api/maintenance/equipment/" + std::to_string(equipment) + "/horimeter",
                   R"({"new_value": 20, "notes": "troca\u0000"})")
                  .status,
              422);
    EXPECT_EQ(count("horimeter_logs"), 0);
    EXPECT_EQ(send("POST", "/api/maintenance/plans", R"({"name": "Plano\u0000", "equipment_id": 1})").status, 422);
    EXPECT_EQ(count("maintenance_plans"), 0);
    // The same body without the NUL goes through.
    material["code"] = "NUL";
    auto fine = send("POST", "/api/warehouse/materials", dump_json(material));
    EXPECT_LT(fine.status, 300) << fine.body;
}

}  // namespace
}  // namespace zorv::testing
