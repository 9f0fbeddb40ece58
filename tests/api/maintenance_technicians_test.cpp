// Technicians: validation, the shared list, changes and deactivate-instead-of-delete;
// the equipment technical profile.
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

// Drives the technician routes and the equipment technical-profile routes by request, then
// compares the status, the JSON and the number of rows left in the tables. The technician tests
// start from one valid body and override single keys, so a refusal can be put down to the key that
// changed. Rows the API would refuse, or that belong to another tenant, go in through the fixture
// instead. The profile test follows one stored profile from its first view, through an edit of the
// equipment, to an explicit rebuild. The expected counts hold only if each test starts with these
// tables empty.
const std::string kApi = "/api/maintenance/api/technicians";

class TechnicianTest : public MaintenanceApiTest {
protected:
    // update() replaces top-level keys and adds new ones: technician({{"hourly_rate", 0}}) keeps
    // the name, function and phone and turns 85.5 into 0. It cannot take a key away, so the cases
    // for missing fields write their bodies out in full.
    Json technician(Json extra = Json::object()) {
        Json body = {{"name", "Rafael Souza"}, {"function", "Mecânico"}, {"hourly_rate", 85.5}, {"phone", "11 99999-0000"}};
        body.update(extra);
        return body;
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A refused creation
    // therefore does not stop the test, and an answer object without an id yields 0.
    int64_t create_ok(Json body) {
        auto r = a("POST", kApi, body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("id", int64_t{0});
    }
};

TEST_F(TechnicianTest, CreationValidatesFunctionAndRate) {
    auto r = a("POST", kApi, technician({{"hr_matricula", 50012}, {"specialties", "Hidráulica"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    auto t = r.json();
    EXPECT_EQ(t["name"], "Rafael Souza");
    EXPECT_EQ(t["hourly_rate"], 85.5);
    EXPECT_EQ(t["hr_matricula"], 50012);
    EXPECT_EQ(t["is_active"], true);
    EXPECT_EQ(t["email"], nullptr);
    EXPECT_TRUE(t["created_at"].is_string());

    // field is the key expected after "body" in the error's loc; msg must match to the letter.
    struct Case {
        Json body;
        std::string field;
        std::string msg;
    };
    const std::vector<Case> cases{
        {technician({{"function", "Soldador"}}), "function",
         "Function must be one of ['Ajudante de manutenção', 'Mecânico', 'Eletricista', 'Técnico']"},
        {technician({{"hourly_rate", 0}}), "hourly_rate", "Hourly rate must be greater than 0"},
        {technician({{"hourly_rate", -10}}), "hourly_rate", "Hourly rate must be greater than 0"},
        {Json{{"function", "Técnico"}, {"hourly_rate", 50}}, "name", "Field required"},
        {Json{{"name", "Ana"}, {"hourly_rate", 50}}, "function", "Field required"},
        {Json{{"name", "Ana"}, {"function", "Técnico"}}, "hourly_rate", "Field required"},
    };
    for (const auto& c : cases) {
        auto refused = a("POST", kApi, c.body);
        // ASSERT, because the lines below index into a list that only a refusal carries.
        ASSERT_EQ(refused.status, 422) << c.body.dump() << refused.body;
        auto detail = refused.json()["detail"];
        // Each body breaks one rule, so a second entry would mean that a valid field was refused
        // as well.
        ASSERT_EQ(detail.size(), 1u) << refused.body;
        EXPECT_EQ(detail[0]["loc"], Json::array({"body", c.field}));
        EXPECT_EQ(detail[0]["msg"], c.msg);
    }
    // Only the technician created at the top is stored; the six refused bodies left no row behind.
    EXPECT_EQ(count("technicians"), 1);
}

TEST_F(TechnicianTest, ChangesCheckOnlyWhatIsSent) {
    // A technician stored with a function outside today's list keeps it when only the
    // phone changes.
    int64_t legacy = insert(models::technicians, {{"name", "Zé"}, {"function", "Soldador"}, {"hourly_rate", 40.0}});
    // The body holds only the phone, so the stored "Soldador" must come back unchanged instead of
    // causing a 422.
    auto phone = a("PUT", kApi + "/" + std::to_string(legacy), {{"phone", "21 3333-4444"}});
    ASSERT_EQ(phone.status, 200) << phone.body;
    EXPECT_EQ(phone.json()["function"], "Soldador");
    EXPECT_EQ(phone.json()["phone"], "21 3333-4444");

    // Once the function is sent it is checked, even on a row whose stored function is already
    // outside the list.
    auto bad = a("PUT", kApi + "/" + std::to_string(legacy), {{"function", "Pintor"}});
    EXPECT_EQ(bad.status, 422);
    auto rate = a("PUT", kApi + "/" + std::to_string(legacy), {{"hourly_rate", 0}});
    EXPECT_EQ(rate.status, 422);
    EXPECT_EQ(rate.json()["detail"][0]["msg"], "Hourly rate must be greater than 0");
    // One change may both deactivate the technician and move it from the old function to a listed
    // one.
    auto off = a("PUT", kApi + "/" + std::to_string(legacy), {{"is_active", false}, {"function", "Eletricista"}});
    EXPECT_EQ(off.json()["is_active"], false);
    EXPECT_EQ(off.json()["function"], "Eletricista");

    auto missing = a("PUT", kApi + "/99999", {{"phone", "1"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["detail"], "Técnico não encontrado");
    EXPECT_EQ(a("GET", kApi + "/99999").status, 404);
}

TEST_F(TechnicianTest, DeletingATechnicianWithWorkOrdersDeactivatesIt) {
    int64_t linked = create_ok(technician());
    int64_t free = create_ok(technician({{"name", "Ana Lima"}, {"function", "Eletricista"}}));
    // The technician list is shared: a work order of another tenant counts too.
    int64_t eq = make_equipment(tenant_b_, "CB-01");
    // The order is already "Fechada", so a closed work order is enough to keep its technician from
    // being removed.
    make_work_order(tenant_b_, eq, "100000", {{"status", "Fechada"}, {"technician_id", linked}});

    auto deactivated = a("DELETE", kApi + "/" + std::to_string(linked));
    ASSERT_EQ(deactivated.status, 200) << deactivated.body;
    EXPECT_EQ(deactivated.json()["message"], "Técnico desativado com sucesso (possui ordens de serviço associadas)");
    auto deleted = a("DELETE", kApi + "/" + std::to_string(free));
    EXPECT_EQ(deleted.json()["message"], "Técnico excluído com sucesso");
    // Two technicians were created and one row remains: the linked one was only deactivated, the
    // free one is gone.
    EXPECT_EQ(count("technicians"), 1);

    // Both addresses must leave out the deactivated technician, the only row still in the table.
    for (const char* path : {"/active", "/list/active"}) {
        auto r = a("GET", kApi + path);
        EXPECT_EQ(r.status, 200) << path << r.body;
        EXPECT_TRUE(r.json().empty()) << path;
    }
    // Without a parameter the list hides inactive technicians; active_only=false is needed to see
    // the row again.
    EXPECT_TRUE(a("GET", kApi).json().empty());
    auto all = a("GET", kApi + "?active_only=false").json();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["is_active"], false);
    EXPECT_EQ(a("DELETE", kApi + "/99999").status, 404);
}

TEST_F(TechnicianTest, ListsAreSharedAndShort) {
    create_ok(technician());
    create_ok(technician({{"name", "Bia"}, {"function", "Técnico"}, {"hourly_rate", 60}}));
    auto brief = b("GET", kApi + "/active").json();
    ASSERT_EQ(brief.size(), 2u);
    // Bia was created second but comes first, so the order is not that of creation. Comparing the
    // whole object also proves that the short form has just these four keys; the id is copied from
    // the answer and so is not itself tested.
    EXPECT_EQ(brief[0], (Json{{"id", brief[0]["id"]}, {"name", "Bia"}, {"function", "Técnico"}, {"hourly_rate", 60.0}}));
    // Skipping one of two rows leaves one, although the limit would allow five.
    EXPECT_EQ(b("GET", kApi + "?skip=1&limit=5").json().size(), 1u);
    EXPECT_EQ(get(kApi).status, 401);
}

class TechnicalProfileTest : public MaintenanceApiTest {};

TEST_F(TechnicalProfileTest, BuiltOnFirstViewAndRebuiltOnRequest) {
    // Model and category are not given, so the summary must show "N/D" for both, while the
    // equipment in the same answer keeps its null model.
    int64_t eq = make_equipment(tenant_a_, "EX-01", {{"manufacturer", "Fabricante X"}, {"year", 2019}});
    std::string path = "/api/maintenance/equipment/" + std::to_string(eq) + "/technical-profile";
    auto first = a("GET", path);
    ASSERT_EQ(first.status, 200) << first.body;
    auto summary = first.json()["profile"]["summary"];
    EXPECT_EQ(summary["name"], "Escavadeira EX-01");
    EXPECT_EQ(summary["prefix"], "EX-01");
    EXPECT_EQ(summary["model"], "N/D");
    EXPECT_EQ(summary["manufacturer"], "Fabricante X");
    EXPECT_EQ(summary["year"], 2019);
    EXPECT_EQ(summary["category"], "N/D");
    EXPECT_EQ(first.json()["profile"]["components"]["hydraulic"][0], " bomba hidráulica");
    EXPECT_EQ(first.json()["profile"]["maintenance"]["preventive"]["frequency"]["by_hours"], Json::array({"250h", "500h"}));
    EXPECT_EQ(first.json()["profile"]["critical_points"].size(), 4u);
    EXPECT_EQ(first.json()["equipment"]["model"], nullptr);
    // The first GET stored the profile it built, which is what the later requests depend on.
    EXPECT_EQ(count("equipment_technical_profiles"), 1);

    {
        // Edits the equipment through the database, past the API, so no equipment route gets a
        // chance to refresh the profile. The commit must come before the next request for the
        // server to see the new model.
        auto s = session();
        s.update(models::equipments, eq, {{"model", "PC200"}});
        s.commit();
    }
    // The view serves the stored profile, so the new model does not appear until a rebuild is
    // requested.
    EXPECT_EQ(a("GET", path).json()["profile"]["summary"]["model"], "N/D");
    auto rebuilt = a("POST", path + "/generate");
    ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
    EXPECT_EQ(rebuilt.json()["message"], "Perfil técnico atualizado");
    EXPECT_EQ(rebuilt.json()["profile"]["summary"]["model"], "PC200");
    EXPECT_EQ(a("GET", path).json()["profile"]["summary"]["model"], "PC200");
    // The rebuild replaced the stored profile; a second row here would mean it had added one.
    EXPECT_EQ(count("equipment_technical_profiles"), 1);

    // The first two addresses name equipment of tenant_a_, the last an id that was not created.
    // All three must give the same 404 and text, so the answer does not reveal that the equipment
    // exists.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", path}, {"POST", path + "/generate"}, {"GET", "/api/maintenance/equipment/99999/technical-profile"}}) {
        auto r = b(method, target);
        EXPECT_EQ(r.status, 404) << method << target;
        EXPECT_EQ(r.json()["detail"], "Equipamento não encontrado");
    }
}

}  // namespace
}  // namespace zorv::testing
