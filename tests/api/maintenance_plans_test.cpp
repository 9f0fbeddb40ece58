// Maintenance plans: creation (JSON and multipart, all or nothing), documents, change,
// deletion, the work order generated from a plan and the schedule lists.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "app/startup.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

// Two path shapes hang off this base: "/plans" serves the list, creation, deletion and documents,
// while "/api/plans/{id}" serves the detail and the change of one plan.
const std::string kBase = "/api/maintenance";

// Adds to the two tenants a private folder on disk, an application that uses it, and one equipment
// and one material per tenant, so that each test has both an own and a foreign id at hand.
class PlanTest : public MaintenanceApiTest {
protected:
    void SetUp() override {
        MaintenanceApiTest::SetUp();
        // Documents are written beside the data folder: each test gets a working
        // directory of its own, so runs never see each other's files.
        static std::atomic<int> counter{0};
        // The process id separates runs that go on at the same time, and the counter separates
        // tests within one process: the first test of process 4242 gets zorv_plan_docs_4242_1.
        work_dir_ = std::filesystem::temp_directory_path() /
                    ("zorv_plan_docs_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
        // A process id can come round again, so a folder left by an earlier run is cleared before
        // use.
        std::filesystem::remove_all(work_dir_);
        // The setting points to "appdata", while the documents land in its sibling "data", which
        // is where documents_dir looks.
        settings_.data_dir = (work_dir_ / "appdata").string();
        // The application is built anew because the data folder has just changed. This has to come
        // after the setting and before the first request of the test.
        app_ = std::make_unique<Application>(settings_, app_database_);
        equipment_ = make_equipment(tenant_a_, "EX-01");
        other_equipment_ = make_equipment(tenant_b_, "CB-09");
        oil_ = make_material(tenant_a_, "M0001", "Óleo 15W40", 40);
        foreign_material_ = make_material(tenant_b_, "M0002", "Graxa", 10);
    }
    Json plan_body(Json extra = Json::object()) {
        Json body = {{"name", "Troca de óleo 250h"}, {"equipment_id", equipment_}, {"type", "Preventiva"},
                     {"interval_type", "Horímetro"}, {"interval_value", 250}};
        // Keys in extra replace those of the same name and others are added, so {"name", ""}
        // yields a plan with an empty name and the rest intact.
        body.update(extra);
        return body;
    }
    void TearDown() override {
        MaintenanceApiTest::TearDown();
        // Removes the whole tree, uploads included, once the base class has finished its own
        // teardown.
        std::filesystem::remove_all(work_dir_);
    }
    // Mirrors the layout the application writes: plan 7 of tenant 3 is kept in
    // data/plan_documents/tenant_3/7. Without a tenant it means tenant A.
    std::filesystem::path documents_dir(int64_t plan, std::optional<int64_t> tenant = std::nullopt) {
        return work_dir_ / "data" / "plan_documents" / ("tenant_" + std::to_string(tenant.value_or(tenant_a_))) /
               std::to_string(plan);
    }
    // Builds the form by hand so that a test controls each byte. File names go in unescaped, which
    // lets a test send folders, ".." or nothing as a name. An empty token means the user of tenant
    // A.
    Reply multipart(const std::string& data, const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& token = "") {
        const std::string boundary = "----zorvplano";
        std::string body;
        // An empty string leaves the data field out altogether, which is a different case from a
        // field with bad content.
        if (!data.empty())
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + data + "\r\n";
        for (const auto& [name, content] : files)
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"documents\"; filename=\"" + name +
                    "\"\r\nContent-Type: application/pdf\r\n\r\n" + content + "\r\n";
        // The last delimiter ends in two more dashes, which closes the form. Each delimiter in the
        // body is the boundary of the header with "--" in front.
        body += "--" + boundary + "--\r\n";
        http::Request req = http::Request::make("POST", kBase + "/plans", body);
        req.headers.add("Content-Type", "multipart/form-data; boundary=" + boundary);
        req.headers.add("Authorization", "Bearer " + (token.empty() ? token_a_ : token));
        return raw(std::move(req));
    }
    std::filesystem::path work_dir_;
    int64_t equipment_ = 0, other_equipment_ = 0, oil_ = 0, foreign_material_ = 0;
};

TEST_F(PlanTest, CreationStoresActionsAndMaterials) {
    // The first action has a blank description and the second has spaces around its text, to show
    // that the one is dropped and the other trimmed. The second also gives no action_type.
    Json body = plan_body({{"priority", "Alta"},
                           {"estimated_hours", 2.5},
                           {"actions", {{{"description", "   "}},
                                        {{"description", "  Verificar nível de óleo  "}},
                                        {{"description", "Trocar filtro"}, {"action_type", "Troca"}}}},
                           {"materials", {{{"material_id", oil_}, {"quantity", 20}}}}});
    auto r = a("POST", kBase + "/plans", body);
    ASSERT_EQ(r.status, 200) << r.body;
    int64_t id = r.json()["id"];
    EXPECT_EQ(r.json()["name"], "Troca de óleo 250h");
    EXPECT_EQ(r.json()["documents_saved"], Json::array());

    auto detail = a("GET", kBase + "/api/plans/" + std::to_string(id)).json();
    EXPECT_EQ(detail["equipment_name"], "Escavadeira EX-01");
    EXPECT_EQ(detail["priority"], "Alta");
    EXPECT_EQ(detail["estimated_hours"], 2.5);
    EXPECT_EQ(detail["is_active"], true);
    // Three actions were sent and two remain. The numbering starts after the blank one is dropped,
    // so the second action sent has sequence_order 1.
    ASSERT_EQ(detail["actions"].size(), 2u);
    EXPECT_EQ(detail["actions"][0]["description"], "Verificar nível de óleo");
    // This is the default type, as the action was sent without one.
    EXPECT_EQ(detail["actions"][0]["action_type"], "Inspeção");
    EXPECT_EQ(detail["actions"][0]["sequence_order"], 1);
    EXPECT_EQ(detail["actions"][1]["action_type"], "Troca");
    ASSERT_EQ(detail["materials"].size(), 1u);
    EXPECT_EQ(detail["materials"][0]["material_name"], "Óleo 15W40");
    EXPECT_EQ(detail["materials"][0]["quantity"], 20.0);
    // The request gave no unit. The answer is "un" although make_material stored "L", so the unit
    // is not taken from the material.
    EXPECT_EQ(detail["materials"][0]["unit"], "un");
    // Tells from the row itself that the plan belongs to the tenant of the token, since the body
    // named none.
    EXPECT_EQ(row(models::maintenance_plans, id)->operator[]("tenant_id").int_or(0), tenant_a_);
}

// Sends one faulty plan after another and counts the rows only at the end, so a single partial
// write by one of these requests makes the test fail.
TEST_F(PlanTest, ARefusedCreationStoresNothing) {
    struct Case {
        Json body;
        std::string detail;
    };
    // Each body is wrong in one respect. In the third case a valid material comes before the
    // faulty one, so storing materials one by one without undoing them would leave a row. A
    // material of another tenant gets the same message as an id that does not exist, which gives
    // nothing away about it.
    const std::vector<Case> cases{
        {plan_body({{"materials", {{{"material_id", oil_}, {"quantity", 0}}}}}), "Quantidade inválida para material " + std::to_string(oil_)},
        {plan_body({{"materials", {{{"material_id", oil_}, {"quantity", "muito"}}}}}), "Quantidade inválida para material " + std::to_string(oil_)},
        {plan_body({{"materials", {{{"material_id", oil_}, {"quantity", 1}}, {{"quantity", 1}}}}}), "Material sem 'material_id'"},
        {plan_body({{"materials", {{{"material_id", 99999}, {"quantity", 1}}}}}), "Material id 99999 não encontrado"},
        {plan_body({{"materials", {{{"material_id", foreign_material_}, {"quantity", 1}}}}}),
         "Material id " + std::to_string(foreign_material_) + " não encontrado"},
        {plan_body({{"name", ""}}), "'name' e 'equipment_id' são obrigatórios"},
        {Json{{"name", "Sem equipamento"}}, "'name' e 'equipment_id' são obrigatórios"},
        {plan_body({{"cor", "azul"}}), "Campo desconhecido no plano: 'cor'"},
        {plan_body({{"interval_value", "quinhentas"}}), "Valor inválido para o campo 'interval_value'"},
    };
    for (const auto& c : cases) {
        Json body = c.body;
        // A valid action goes with each faulty body, so that a refusal that came too late would
        // show up in the count of actions.
        body["actions"] = {{{"description", "Inspecionar"}}};
        auto r = a("POST", kBase + "/plans", body);
        EXPECT_EQ(r.status, 400) << body.dump() << r.body;
        EXPECT_EQ(r.json()["detail"], c.detail);
    }
    // The fixture's body has an interval_type, so it has to be erased to test a plan without one.
    Json no_interval = plan_body();
    no_interval.erase("interval_type");
    EXPECT_EQ(a("POST", kBase + "/plans", no_interval).status, 400);

    // A plan for an equipment of another tenant is refused.
    auto foreign = a("POST", kBase + "/plans", plan_body({{"equipment_id", other_equipment_}}));
    // A foreign equipment answers 404, whereas a foreign material in the cases above answers 400.
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.json()["detail"], "Equipamento não encontrado");

    // Sent through call rather than a(), because the test needs a Content-Type header that
    // announces JSON while no body is given.
    auto bad_json = call("POST", kBase + "/plans", nullptr, {bearer(token_a_), {"Content-Type", "application/json"}});
    EXPECT_EQ(bad_json.status, 400);
    EXPECT_EQ(bad_json.json()["detail"], "JSON inválido no corpo da requisição");

    // Zero is the right number because SetUp creates equipment and materials but no plan.
    EXPECT_EQ(count("maintenance_plans"), 0);
    EXPECT_EQ(count("maintenance_plan_actions"), 0);
    EXPECT_EQ(count("maintenance_plan_materials"), 0);
}

TEST_F(PlanTest, MultipartCreationStoresDocumentsUnderTheirBareNames) {
    // Only the last part of a name is kept, whether the folders are split by slashes or
    // backslashes. The names ".." and "" leave nothing usable, so those two files are skipped
    // without failing the request.
    auto r = multipart(plan_body().dump(), {{"manuais/../../segredo/manual.pdf", "%PDF-1 manual"},
                                            {"C:\\Docs\\checklist.pdf", "%PDF-1 checklist"},
                                            {"..", "nada"},
                                            {"", "vazio"}});
    ASSERT_EQ(r.status, 200) << r.body;
    int64_t id = r.json()["id"];
    EXPECT_EQ(r.json()["documents_saved"], Json::array({"manual.pdf", "checklist.pdf"}));
    // Reads the file from disk, past the routes, to prove that it lies in the folder of its tenant
    // and plan.
    std::ifstream in(documents_dir(id) / "manual.pdf");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "%PDF-1 manual");

    auto list = a("GET", kBase + "/plans/" + std::to_string(id) + "/documents").json();
    // The list comes back with checklist.pdf first although manual.pdf was uploaded first, so it
    // does not follow the order of upload.
    EXPECT_EQ(list, Json::array({{{"filename", "checklist.pdf"}, {"url", "/maintenance/plans/" + std::to_string(id) + "/documents/checklist.pdf"}},
                                 {{"filename", "manual.pdf"}, {"url", "/maintenance/plans/" + std::to_string(id) + "/documents/manual.pdf"}}}));

    auto file = a("GET", kBase + "/plans/" + std::to_string(id) + "/documents/manual.pdf");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "%PDF-1 manual");
    EXPECT_EQ(file.header("Content-Type"), "application/pdf");
    EXPECT_EQ(file.header("Content-Disposition"), "attachment; filename=\"manual.pdf\"");

    auto missing = a("GET", kBase + "/plans/" + std::to_string(id) + "/documents/faltando.pdf");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["detail"], "Arquivo não encontrado");
    // A name with folders never leaves the plan's folder.
    EXPECT_EQ(a("GET", kBase + "/plans/" + std::to_string(id) + "/documents/..%2F..%2F..%2Fzorv_pcm.db").status, 404);

    // Another tenant sees neither the list nor the files.
    EXPECT_EQ(b("GET", kBase + "/plans/" + std::to_string(id) + "/documents").json(), Json::array());
    // The list of a foreign plan is empty with no error, while one of its files answers 404.
    EXPECT_EQ(b("GET", kBase + "/plans/" + std::to_string(id) + "/documents/manual.pdf").status, 404);
    // A plan that does not exist also gives an empty list, so the answer does not tell it apart
    // from a foreign plan.
    EXPECT_EQ(a("GET", kBase + "/plans/99999/documents").json(), Json::array());
}

TEST_F(PlanTest, DocumentsGoWithTheirPlanAndNeverPassToAnotherTenant) {
    auto created = multipart(dump_json(plan_body()), {{"segredo.pdf", "%PDF-1 de A"}});
    ASSERT_EQ(created.status, 200) << created.body;
    int64_t id = created.json()["id"];
    // Asserted before the deletion, or the check that the folder is gone would also pass if it had
    // never been written.
    ASSERT_TRUE(std::filesystem::exists(documents_dir(id) / "segredo.pdf"));
    ASSERT_EQ(a("DELETE", kBase + "/plans/" + std::to_string(id)).status, 200);
    EXPECT_FALSE(std::filesystem::exists(documents_dir(id)));

    // The next plan, in another tenant, gets an id of its own and no file of the first.
    auto next = multipart(dump_json(plan_body({{"equipment_id", other_equipment_}})), {}, token_b_);
    ASSERT_EQ(next.status, 200) << next.body;
    int64_t next_id = next.json()["id"];
    // The id of the deleted plan is not handed out again, so a new plan cannot inherit anything
    // stored under the old number.
    EXPECT_NE(next_id, id);
    EXPECT_EQ(b("GET", kBase + "/plans/" + std::to_string(next_id) + "/documents").json(), Json::array());
    EXPECT_EQ(b("GET", kBase + "/plans/" + std::to_string(next_id) + "/documents/segredo.pdf").status, 404);
}

TEST_F(PlanTest, AFolderLeftBehindIsOutOfReachOfAnotherTenant) {
    auto created = multipart(dump_json(plan_body()), {{"segredo.pdf", "%PDF-1 de A"}});
    ASSERT_EQ(created.status, 200) << created.body;
    int64_t id = created.json()["id"];
    // The id now names a row of the other tenant (a database whose table still reuses ids),
    // while the first plan's folder is still there, as is a folder of the earlier layout.
    {
        // The block ends the session before the requests below run.
        auto s = session();
        // Changes the owner directly in the table, past the routes, so the row moves to tenant B
        // while the folder of tenant A stays where it was.
        s.exec("UPDATE maintenance_plans SET tenant_id = ?, equipment_id = ? WHERE id = ?", {tenant_b_, other_equipment_, id});
        s.commit();
    }
    // The earlier layout has no tenant part: plan_documents/7 instead of
    // plan_documents/tenant_3/7.
    auto legacy = work_dir_ / "data" / "plan_documents" / std::to_string(id);
    std::filesystem::create_directories(legacy);
    std::ofstream(legacy / "antigo.pdf") << "%PDF-1 antigo";
    const std::string docs = kBase + "/plans/" + std::to_string(id) + "/documents";
    // Tenant B owns the row now, yet sees neither the old tenant's file nor the one in the folder
    // without a tenant.
    EXPECT_EQ(b("GET", docs).json(), Json::array());
    EXPECT_EQ(b("GET", docs + "/segredo.pdf").status, 404);
    EXPECT_EQ(b("GET", docs + "/antigo.pdf").status, 404);
    // The file still lies in the folder of tenant A, but the row is no longer theirs, so it is
    // refused as well.
    EXPECT_EQ(a("GET", docs + "/segredo.pdf").status, 404);
    // Deleting the row takes both folders of its id away.
    ASSERT_EQ(b("DELETE", kBase + "/plans/" + std::to_string(id)).status, 200);
    EXPECT_FALSE(std::filesystem::exists(legacy));
    EXPECT_FALSE(std::filesystem::exists(documents_dir(id, tenant_b_)));
    // The deletion works for the tenant that owns the row, so a folder of the same id under
    // another tenant is left alone.
    EXPECT_TRUE(std::filesystem::exists(documents_dir(id) / "segredo.pdf"));
}

// A database and files of a release that kept uploads at data/{kind}/{id}: the start-up brings
// each folder to its row's tenant, so manuals and documents stay visible after the upgrade.
TEST_F(PlanTest, StartUpBringsFoldersOfTheEarlierLayoutToTheirTenant) {
    // The plan is created before the files are written, which makes manual.pdf newer than its row.
    // The start-up depends on that order to tell whose file it is.
    int64_t plan = a("POST", kBase + "/plans", plan_body()).json()["id"];
    namespace fs = std::filesystem;
    auto write = [](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    fs::path old_docs = work_dir_ / "data" / "plan_documents" / std::to_string(plan);
    write(old_docs / "manual.pdf", "%PDF-1 manual");
    // Left by an earlier row with the same id: older than the plan, it goes to nobody.
    write(old_docs / "antigo.pdf", "%PDF-1 antigo");
    // Sets the file's time back by 24 * 400 = 9600 hours, well before the plan was created.
    fs::last_write_time(old_docs / "antigo.pdf", fs::last_write_time(old_docs / "antigo.pdf") - std::chrono::hours(24 * 400));
    // Manuals are filed by the id of the equipment, documents by the id of the plan, so both kinds
    // need a move of their own.
    fs::path old_manuals = work_dir_ / "data" / "manuals" / std::to_string(equipment_);
    write(old_manuals / "catalogo.pdf", "%PDF-1 catalogo");
    // No plan has this id, so there is no tenant to move the folder to, and it is expected to stay
    // in place.
    fs::path no_row = work_dir_ / "data" / "plan_documents" / "999999";
    write(no_row / "solto.pdf", "%PDF-1 solto");

    for (int run = 0; run < 2; ++run) {  // a second start finds nothing more to move
        startup::run_all(*database_, settings_.files_root());
        const std::string docs = kBase + "/plans/" + std::to_string(plan) + "/documents";
        auto listed = a("GET", docs).json();
        // Only manual.pdf is listed. The assert stops the test here, as the checks below make
        // sense only with that one file.
        ASSERT_EQ(listed.size(), 1u) << listed.dump();
        EXPECT_EQ(a("GET", docs + "/manual.pdf").body, "%PDF-1 manual");
        EXPECT_EQ(a("GET", docs + "/antigo.pdf").status, 404);
        EXPECT_EQ(b("GET", docs + "/manual.pdf").status, 404);
        EXPECT_TRUE(fs::exists(documents_dir(plan) / "manual.pdf"));
        // The older file is set aside under "unclaimed" with the plan's id and is not deleted, so
        // it can still be found by hand.
        EXPECT_TRUE(fs::exists(work_dir_ / "data" / "plan_documents" / "unclaimed" / std::to_string(plan) / "antigo.pdf"));
        // With one file moved to the tenant and the other set aside, the old folder itself is gone
        // too.
        EXPECT_FALSE(fs::exists(old_docs));
        EXPECT_TRUE(fs::exists(work_dir_ / "data" / "manuals" / ("tenant_" + std::to_string(tenant_a_)) /
                               std::to_string(equipment_) / "catalogo.pdf"));
        EXPECT_FALSE(fs::exists(old_manuals));
        EXPECT_TRUE(fs::exists(no_row / "solto.pdf"));
    }
}

TEST_F(PlanTest, MultipartWithABadDataFieldIsRefused) {
    // The text is not valid JSON. The message names the form field, unlike the one for a bad JSON
    // body.
    auto r = multipart("{nome: x", {{"manual.pdf", "%PDF"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"], "Campo 'data' inválido no multipart");
    // Without a data field the plan is "{}", which lacks name and equipment.
    auto empty = multipart("", {{"manual.pdf", "%PDF"}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.json()["detail"], "'name' e 'equipment_id' são obrigatórios");
    // Both requests carried a file, and neither left a plan behind.
    EXPECT_EQ(count("maintenance_plans"), 0);
}

TEST_F(PlanTest, ListChangeAndDeletion) {
    // Two plans on one equipment, one of them inactive, and a third on another equipment let each
    // filter give a different list. The plan of tenant B must appear in none of them.
    int64_t active = make_plan(tenant_a_, equipment_, "Revisão 500h", {{"interval_value", 500}});
    int64_t inactive = make_plan(tenant_a_, equipment_, "Antigo", {{"is_active", false}});
    int64_t second_equipment = make_equipment(tenant_a_, "EX-02");
    int64_t other_plan = make_plan(tenant_a_, second_equipment, "Lubrificação");
    make_plan(tenant_b_, other_equipment_, "Plano de outra empresa");

    // Keeps the order of the answer, so the comparisons below check the order as well as the
    // content.
    auto names = [&](const std::string& query) {
        std::vector<std::string> out;
        for (const auto& p : a("GET", kBase + "/plans" + query).json()) out.push_back(p["name"]);
        return out;
    };
    using V = std::vector<std::string>;
    // Inactive plans are left out unless active_only=false is given. The plans come in the order
    // they were inserted.
    EXPECT_EQ(names(""), (V{"Revisão 500h", "Lubrificação"}));
    EXPECT_EQ(names("?active_only=false"), (V{"Revisão 500h", "Antigo", "Lubrificação"}));
    EXPECT_EQ(names("?equipment_id=" + std::to_string(second_equipment)), (V{"Lubrificação"}));
    // Skipping counts only the plans that pass the filter: one past "Revisão 500h" is
    // "Lubrificação", because the inactive "Antigo" between them takes no place.
    EXPECT_EQ(names("?skip=1&limit=1"), (V{"Lubrificação"}));
    auto first = a("GET", kBase + "/plans").json()[0];
    EXPECT_EQ(first["equipment_prefix"], "EX-01");
    // This plan counts in "Horímetro" and has no dates set, so there is no next execution to show.
    EXPECT_EQ(first["next_execution"], nullptr);
    EXPECT_TRUE(first["created_at"].is_string());

    std::string path = kBase + "/api/plans/" + std::to_string(active);
    // The tenant, the id and the actions in the body are passed over without an error and the rest
    // is applied. Creation is stricter, as it refuses an unknown field with 400.
    auto changed = a("PUT", path, {{"name", "Revisão 600h"}, {"interval_value", 600}, {"tenant_id", tenant_b_},
                                   {"id", 777}, {"actions", "ignorado"}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(changed.json()["name"], "Revisão 600h");
    EXPECT_EQ(changed.json()["interval_value"], 600);
    EXPECT_EQ(changed.json()["tenant_id"], tenant_a_);
    EXPECT_EQ(changed.json()["id"], active);
    // A change may not move the plan to an equipment of another tenant either.
    EXPECT_EQ(a("PUT", path, {{"equipment_id", other_equipment_}}).status, 404);

    // Gives the plan one action and one material, so that the zero counts after the deletion mean
    // something.
    insert(models::maintenance_plan_actions, {{"plan_id", active}, {"description", "Inspeção"}, {"action_type", "Inspeção"}});
    insert(models::maintenance_plan_materials, {{"plan_id", active}, {"material_id", oil_}, {"quantity", 2.0}});
    auto removed = a("DELETE", kBase + "/plans/" + std::to_string(active));
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.json()["message"], "Plano de manutenção deletado com sucesso");
    EXPECT_EQ(count("maintenance_plan_actions"), 0);
    EXPECT_EQ(count("maintenance_plan_materials"), 0);
    // Only the link between plan and material is removed. The material is stock that other plans
    // may use.
    EXPECT_EQ(count("materials", "id = ?", {oil_}), 1);

    // A plan that a material request points to stays.
    int64_t wo = make_work_order(tenant_a_, second_equipment, "100000");
    insert(models::stock_notifications, {{"work_order_id", wo}, {"equipment_id", second_equipment},
                                         {"maintenance_plan_id", other_plan}, {"tenant_id", tenant_a_}});
    // The request refers to the plan by id, so the deletion is refused with 400 and the row must
    // still be there.
    EXPECT_EQ(a("DELETE", kBase + "/plans/" + std::to_string(other_plan)).status, 400);
    EXPECT_EQ(count("maintenance_plans", "id = ?", {other_plan}), 1);
    (void)inactive;
}

// Tries each way to reach a plan of tenant A with the token of tenant B. Single plans answer 404,
// as if they did not exist, and lists simply come back empty.
TEST_F(PlanTest, APlanOfAnotherTenantIsNotFound) {
    int64_t plan = make_plan(tenant_a_, equipment_, "Revisão");
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", kBase + "/api/plans/" + std::to_string(plan)},
             {"PUT", kBase + "/api/plans/" + std::to_string(plan)},
             {"DELETE", kBase + "/plans/" + std::to_string(plan)}}) {
        // Only PUT needs a body, and it carries a new name so that the last check can show whether
        // the change went through.
        auto r = b(method, target, method == "PUT" ? Json{{"name", "Tomado"}} : Json(nullptr));
        EXPECT_EQ(r.status, 404) << method;
        EXPECT_EQ(r.json()["detail"], "Plano de manutenção não encontrado");
    }
    EXPECT_TRUE(b("GET", kBase + "/plans").json().empty());
    EXPECT_TRUE(b("GET", kBase + "/schedules/list").json().empty());
    EXPECT_TRUE(b("GET", kBase + "/schedules").json().empty());
    EXPECT_EQ(b("GET", kBase + "/api/schedules").json()["total"], 0);
    // The equipment does belong to tenant B, so the refusal can only come from the plan. The
    // message does not say which of the two was missing.
    auto gen = b("POST", kBase + "/generate-work-order", {{"plan_id", plan}, {"equipment_id", other_equipment_}});
    EXPECT_EQ(gen.status, 404);
    EXPECT_EQ(gen.json()["detail"], "Plano ou equipamento não encontrado");
    // Reads the row itself: neither the PUT nor the DELETE above had an effect.
    EXPECT_EQ(row(models::maintenance_plans, plan)->operator[]("name").text_or(), "Revisão");
}

TEST_F(PlanTest, GeneratingAWorkOrderRaisesAMaterialRequestEvenWithoutMaterials) {
    // Priority, hours and description are set on the plan because the work order is expected to
    // take them over.
    int64_t plan = make_plan(tenant_a_, equipment_, "Revisão 500h", {{"priority", "Alta"}, {"estimated_hours", 4.0},
                                                                     {"description", "Revisão completa"}});
    auto r = a("POST", kBase + "/generate-work-order", {{"plan_id", plan}, {"equipment_id", equipment_}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Ordem de serviço gerada com sucesso");
    auto wo = r.json()["work_order"];
    // Numbering starts at 100000 when there is no work order yet, and the second one below gets
    // 100001.
    EXPECT_EQ(wo["number"], "100000");
    EXPECT_EQ(wo["title"], "Manutenção Preventiva - Revisão 500h");
    EXPECT_EQ(wo["status"], "Aberta");
    auto stored = *row(models::work_orders, wo["id"].get<int64_t>());
    // The plan's own description follows its name after a blank line.
    EXPECT_EQ(stored["description"].text_or(),
              "Manutenção preventiva baseada no plano: Revisão 500h\n\nDescrição do plano: Revisão completa");
    EXPECT_EQ(stored["priority"].text_or(), "Alta");
    EXPECT_EQ(stored["type"].text_or(), "Preventiva");
    EXPECT_DOUBLE_EQ(stored["estimated_hours"].double_or(0), 4.0);
    // The request gave no due date, so the route has set one.
    EXPECT_FALSE(stored["due_date"].is_null());

    auto s = session();
    auto n = s.query("SELECT id, status, priority, message FROM stock_notifications WHERE work_order_id = ?", {wo["id"].get<int64_t>()});
    // Exactly one request per work order, even though this plan lists no materials.
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n.front()["status"].text_or(), "Pendente");
    EXPECT_EQ(n.front()["priority"].text_or(), "Alta");
    // The prefix appears twice because make_equipment builds the name from it: the name is
    // "Escavadeira EX-01" and the prefix follows in brackets.
    EXPECT_EQ(n.front()["message"].text_or(),
              "Solicitação automática de materiais para manutenção preventiva - Escavadeira EX-01 (EX-01). OS: 100000");
    EXPECT_EQ(s.query("SELECT id FROM stock_notification_items").size(), 0u);
    // Generating the order also marks the plan as executed, which is the date later schedules are
    // counted from.
    EXPECT_FALSE(s.find(models::maintenance_plans, plan, unscoped())->operator[]("last_execution_date").is_null());
    // Ends the reading session before insert opens another one to write.
    s.rollback();

    // With materials, one item per material with the stock of the moment.
    insert(models::maintenance_plan_materials, {{"plan_id", plan}, {"material_id", oil_}, {"quantity", 20.0}});
    auto again = a("POST", kBase + "/generate-work-order", {{"plan_id", plan}, {"equipment_id", equipment_}});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["work_order"]["number"], "100001");
    // The 20 needed come from the plan and the 40 available from the stock that SetUp gave the
    // oil. A count of 1 also shows that the first order, made without materials, added no item.
    EXPECT_EQ(count("stock_notification_items", "quantity_needed = ? AND quantity_available = ?", {20.0, 40.0}), 1);

    // Leaving out equipment_id is a malformed request and gives 422, in contrast to the 404 for an
    // id that is not found.
    EXPECT_EQ(a("POST", kBase + "/generate-work-order", {{"plan_id", plan}}).status, 422);
}

TEST_F(PlanTest, ScheduleListsComputeTheNextExecution) {
    auto jan1 = *parse_datetime("2023-01-01T08:00:00");
    struct Case {
        const char* interval_type;
        int value;
        std::optional<DateTime> last;
        std::optional<DateTime> planned;
        Json expected;
    };
    // With a last execution, the interval is added to it: two weeks after 1 January is the 15th,
    // ten days after is the 11th. "Horímetro" counts hours, so it yields no date, and the planned
    // date does not step in. The planned date is used only in the fifth case, where there is no
    // last execution, and with neither date the result is null.
    const std::vector<Case> cases{
        {"months", 3, jan1, std::nullopt, "2023-04-01T08:00:00"},
        {"weeks", 2, jan1, std::nullopt, "2023-01-15T08:00:00"},
        {"days", 10, jan1, std::nullopt, "2023-01-11T08:00:00"},
        {"Horímetro", 250, jan1, *parse_datetime("2023-06-01T00:00:00"), nullptr},
        {"days", 10, std::nullopt, *parse_datetime("2023-06-01T00:00:00"), "2023-06-01T00:00:00"},
        {"days", 10, std::nullopt, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, db::Value>> extra{{"interval_type", c.interval_type}, {"interval_value", c.value}};
        // A column is given only where the case has a value, so the other rows keep it unset.
        if (c.last) extra.emplace_back("last_execution_date", *c.last);
        if (c.planned) extra.emplace_back("next_execution_date", *c.planned);
        make_plan(tenant_a_, equipment_, std::string("Plano ") + c.interval_type, extra);
    }
    // This plan must not be listed, which is why the sizes below equal the number of cases.
    make_plan(tenant_a_, equipment_, "Inativo", {{"is_active", false}});
    auto list = a("GET", kBase + "/schedules/list").json();
    // Must be an assert, because the loop reads list[i] for each case and relies on the lists
    // keeping the order of insertion.
    ASSERT_EQ(list.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(list[i]["next_execution"], cases[i].expected) << i;
        EXPECT_EQ(list[i]["equipment_name"], "Escavadeira EX-01");
    }
    EXPECT_EQ(list[0]["last_execution"], "2023-01-01T08:00:00");

    auto short_list = a("GET", kBase + "/schedules").json();
    ASSERT_EQ(short_list.size(), cases.size());
    // Compares the whole object, so an extra field in the short list would fail the test as well.
    EXPECT_EQ(short_list[0], (Json{{"id", list[0]["id"]}, {"name", "Plano months"}, {"interval_type", "months"},
                                   {"interval_value", 3}, {"equipment_id", equipment_}}));

    auto overview = a("GET", kBase + "/api/schedules").json();
    EXPECT_EQ(overview["total"], cases.size());
    // Three months are shown as 90d, that is 30 days to the month, while the interval in hours
    // keeps its unit as 250h.
    EXPECT_EQ(overview["schedules"][0]["frequency"], "90d");
    EXPECT_EQ(overview["schedules"][3]["frequency"], "250h");
    EXPECT_EQ(overview["schedules"][0]["status"], "Ativo");
    // This overview shows a fixed text for the plan whose entry in the schedule list has the date
    // 2023-04-01.
    EXPECT_EQ(overview["schedules"][0]["next_execution"], "A calcular");
}

TEST_F(PlanTest, PagesNeedALogin) {
    for (const char* page : {"/maintenance/plans", "/maintenance/schedules"}) {
        // Sent without a token and as a browser would ask for a page. The answer is then a
        // redirect to the login.
        auto anonymous = get(page, {{"Accept", "text/html"}});
        EXPECT_EQ(anonymous.status, 302) << page;
        EXPECT_EQ(anonymous.header("Location"), "/admin/login");
    }
}

}  // namespace
}  // namespace zorv::testing
