// Plans generated for an equipment from its newest manual or from the standard lists:
// stored as ordinary plans of the tenant, materials linked only when registered in the
// tenant's warehouse, and driving the preventive engine.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/services/printing/pdf.hpp"
#include "app/services/stored_files.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The two items are written differently on purpose of coverage: the first holds its data in
// attributes, with "250h" and a quantity, the second in child elements, with a bare 500 and no
// quantity. Both use a namespace prefix that the reader has to cope with.
const char* kXmlManual = R"(<?xml version="1.0" encoding="UTF-8"?>
<fab:manual xmlns:fab="urn:fabricante:manual">
  <fab:item name="Filtro de óleo" reference="FILTRO-OLEO" interval="250h" quantity="2"/>
  <fab:part><fab:name>Filtro hidráulico</fab:name><fab:reference>HF-6177</fab:reference><fab:hours>500</fab:hours></fab:part>
</fab:manual>)";

// Gives each test a file folder of its own and an application that uses it, so uploaded manuals
// never mix between tests.
class PlanGenerationTest : public MaintenanceApiTest {
protected:
    void SetUp() override {
        MaintenanceApiTest::SetUp();
        // The process id, the schema and the ending of the SQLite folder's name keep runs apart.
        // If that name has no underscore, find_last_of returns npos, npos + 1 wraps to 0 and the
        // whole name is used.
        root_ = fs::temp_directory_path() /
                ("zorv_plan_generation_" + std::to_string(getpid()) + "_" + schema_ +
                 sqlite_dir_.substr(sqlite_dir_.find_last_of('_') + 1));
        // Clears what an interrupted run with the same name may have left behind.
        fs::remove_all(root_);
        fs::create_directories(root_ / "data");
        settings_.data_dir = (root_ / "data").string();
        // Built again on the same database, and after data_dir is set, so that the application
        // starts with the new folder.
        app_ = std::make_unique<Application>(settings_, app_database_);
    }
    void TearDown() override {
        fs::remove_all(root_);
        MaintenanceApiTest::TearDown();
    }
    // Writes the multipart body by hand. The line break before the closing boundary belongs to the
    // boundary, so the stored file gets exactly the bytes of content. The file name is not escaped
    // and must not contain a double quote.
    Reply upload(int64_t id, const std::string& filename, const std::string& content) {
        const std::string boundary = "----zorvBoundaryPlanGen";
        std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary +
                           "--\r\n";
        auto req = http::Request::make("POST", "/api/maintenance/equipment/" + std::to_string(id) + "/manual/upload", body);
        req.client = "127.0.0.1";
        req.headers.add("Content-Type", "multipart/form-data; boundary=" + boundary);
        req.headers.add("Authorization", "Bearer " + token_a_);
        // raw sends the request as built, which is why the client address and the token are set
        // above.
        return raw(std::move(req));
    }
    Reply generate(int64_t id, const Json& body) {
        return a("POST", "/api/maintenance/equipment/" + std::to_string(id) + "/plans/generate", body);
    }
    // The folder depends on both tenant and equipment. Tests use it to age, replace or plant files
    // without an upload.
    fs::path manuals(int64_t tenant, int64_t id) {
        return stored_files::folder(root_.string(), stored_files::kManuals, TenantId(tenant), id);
    }
    int64_t material(int64_t tenant, const std::string& code, const std::string& name, const std::string& reference) {
        return insert(models::materials, {{"code", code}, {"name", name}, {"reference", reference}, {"unit", "un"},
                                          {"current_stock", 5.0}, {"minimum_stock", 0.0}, {"maximum_stock", 100.0},
                                          {"tenant_id", tenant}});
    }
    // The stored plans of the equipment with their material ids, in id order.
    db::Result plans_of(int64_t equipment) {
        auto s = session();
        // Id order is creation order. Tests rely on it to take row 0 as the 250 hour plan and row
        // 1 as the 500 hour one.
        return s.query("SELECT * FROM maintenance_plans WHERE equipment_id = ? ORDER BY id", {equipment});
    }
    // Pairs of material id and quantity in the order they were linked. An empty list means that
    // the plan has no linked material.
    std::vector<std::pair<int64_t, double>> materials_of(int64_t plan) {
        auto s = session();
        std::vector<std::pair<int64_t, double>> out;
        for (const auto& r : s.query("SELECT material_id, quantity FROM maintenance_plan_materials WHERE plan_id = ? "
                                     "ORDER BY id",
                                     {plan}))
            out.emplace_back(r["material_id"].int_or(0), r["quantity"].double_or(0));
        return out;
    }
    fs::path root_;
};

TEST_F(PlanGenerationTest, NewestManualIsReadAndOnlyTheTenantsMaterialsAreLinked) {
    int64_t eq = make_equipment(tenant_a_, "EX-01");
    int64_t filter = material(tenant_a_, "M1", "Filtro de óleo", "FILTRO-OLEO");
    material(tenant_b_, "M2", "Filtro hidráulico", "HF-6177");  // another tenant's: never linked
    ASSERT_EQ(upload(eq, "antigo.pdf", "%PDF-1.4 sem texto").status, 200);
    ASSERT_EQ(upload(eq, "MANUAL.XML", kXmlManual).status, 200);
    // The two uploads come too close together to rely on their file times. Moving the PDF back two
    // hours makes the XML clearly the newest.
    fs::last_write_time(manuals(tenant_a_, eq) / "antigo.pdf", fs::file_time_type::clock::now() - std::chrono::hours(2));

    // The upper case is deliberate: the mode is accepted in any of the spellings used in these
    // tests, "MANUAL", "manual" and "Internet".
    auto r = generate(eq, {{"mode", "MANUAL"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Planos gerados com sucesso");
    // One plan for each interval found in the manual, 250 and 500 hours.
    EXPECT_EQ(r.json()["plans_created"], 2);

    auto plans = plans_of(eq);
    ASSERT_EQ(plans.size(), 2u);
    const std::string base = "Planos gerados automaticamente a partir de manual do fabricante anexado. Fonte: MANUAL.XML.";
    EXPECT_EQ(r.json()["plan_ids"], Json::array({plans.rows[0]["id"].int_or(0), plans.rows[1]["id"].int_or(0)}));
    EXPECT_EQ(plans.rows[0]["name"].text_or(), "Preventiva 250h — Escavadeira EX-01 (EX-01)");
    // The ending tells where the materials came from: this one when the manual named them,
    // "(Materiais heurísticos)" when the standard list was used.
    EXPECT_EQ(plans.rows[0]["description"].text_or(), base + " (Materiais extraídos do documento)");
    EXPECT_EQ(plans.rows[1]["description"].text_or(), base + " (Materiais extraídos do documento)");
    for (const auto& p : plans) {
        EXPECT_EQ(p["tenant_id"].int_or(0), tenant_a_);
        EXPECT_EQ(p["interval_type"].text_or(), "Horímetro");
        EXPECT_EQ(p["priority"].text_or(), "Normal");
        EXPECT_EQ(p["estimated_hours"].double_or(0), 4.0);
    }
    EXPECT_EQ(plans.rows[1]["interval_value"].int_or(0), 500);
    // The quantity 2.0 comes from quantity="2" in the manual, and the link from the registered
    // filter.
    EXPECT_EQ(materials_of(plans.rows[0]["id"].int_or(0)), (std::vector<std::pair<int64_t, double>>{{filter, 2.0}}));
    // The manual names HF-6177 for this plan, but it is registered only in the other tenant. The
    // plan is still created, just without a link.
    EXPECT_TRUE(materials_of(plans.rows[1]["id"].int_or(0)).empty());

    auto detail = a("GET", "/api/maintenance/api/plans/" + std::to_string(plans.rows[1]["id"].int_or(0)));
    ASSERT_EQ(detail.status, 200) << detail.body;
    ASSERT_EQ(detail.json()["actions"].size(), 4u);
    EXPECT_EQ(detail.json()["actions"][3]["description"], "Verificação de sistema hidráulico (mangueiras, conexões)");

    // Each call adds two more plans.
    ASSERT_EQ(generate(eq, {{"mode", "manual"}}).status, 200);
    // Generating again neither replaces nor reuses earlier plans: 2 + 2 = 4.
    EXPECT_EQ(plans_of(eq).size(), 4u);
}

TEST_F(PlanGenerationTest, ManualWithoutMaterialsLinksTheRegisteredStandardOnes) {
    int64_t eq = make_equipment(tenant_a_, "EX-02", {{"category", db::Value()}});
    int64_t oil = material(tenant_a_, "M1", "Óleo do motor", "");
    int64_t hydraulic = material(tenant_a_, "M2", "Qualquer nome", "FILTRO-HIDRAULICO");
    // A page with nothing but a grey rectangle has no text to read, like a scanned manual.
    printing::Canvas scanned;
    scanned.add_page();
    scanned.fill_rect(50, 50, 400, 600, printing::colors::light_grey);
    ASSERT_EQ(upload(eq, "digitalizado.pdf", scanned.finish()).status, 200);

    auto r = generate(eq, {{"mode", "manual"}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto plans = plans_of(eq);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_TRUE(plans.rows[0]["description"].text_or().ends_with(" (Materiais heurísticos)"));
    // The oil has no reference, so it was found by its name.
    EXPECT_EQ(materials_of(plans.rows[0]["id"].int_or(0)), (std::vector<std::pair<int64_t, double>>{{oil, 10.0}}));
    // The 500 hour plan has the oil as well and adds the filter. That one was found by its
    // reference, since its name says nothing about a filter.
    EXPECT_EQ(materials_of(plans.rows[1]["id"].int_or(0)),
              (std::vector<std::pair<int64_t, double>>{{oil, 10.0}, {hydraulic, 1.0}}));
}

TEST_F(PlanGenerationTest, HugeAndHostileManualsAnswerWithoutFailing) {
    int64_t eq = make_equipment(tenant_a_, "EX-03");
    // Entities nested in one another: a is 16 characters and each level repeats the one before 8
    // times, so d would grow to 16 × 8 × 8 × 8 = 8192 characters inside one attribute.
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<m><item name=\"&d;\" interval=\"250h\"/></m>";
    // 24u << 20 is 25,165,824 blanks, or 24 MiB, between a PDF header and its end marker, with no
    // objects inside.
    std::string huge = "%PDF-1.4\n" + std::string(24u << 20, ' ') + "\n%%EOF\n";
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"bomba.xml", bomb}, {"truncado.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog"}, {"enorme.pdf", huge}}) {
        // Empties the folder on each pass, so that the file under test is the only manual there is
        // to pick.
        fs::remove_all(manuals(tenant_a_, eq));
        fs::create_directories(manuals(tenant_a_, eq));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // generation reads it.
        std::ofstream(manuals(tenant_a_, eq) / name, std::ios::binary) << content;
        auto r = generate(eq, {{"mode", "manual"}});
        ASSERT_EQ(r.status, 200) << name << r.body;
        // Plans pile up over the passes, so the last row belongs to the file just tried. Its
        // ending shows that generation fell back on the standard materials.
        auto last = plans_of(eq).rows.back();
        EXPECT_TRUE(last["description"].text_or().ends_with(" (Materiais heurísticos)")) << name;
    }
}

TEST_F(PlanGenerationTest, Refusals) {
    int64_t eq = make_equipment(tenant_a_, "EX-04");
    int64_t other = make_equipment(tenant_b_, "EX-05");
    fs::create_directories(manuals(tenant_b_, other));
    std::ofstream(manuals(tenant_b_, other) / "m.xml") << kXmlManual;
    // An empty detail means that only the status is compared.
    struct Case {
        int64_t equipment;
        Json body;
        int status;
        std::string detail;
    };
    // The first case asks for another tenant's equipment, which does have a manual, and gets the
    // same answer as for one that doesn't exist. The last one leaves out the required mode.
    const std::vector<Case> cases{
        {other, {{"mode", "internet"}}, 404, "Equipamento não encontrado"},
        {eq, {{"mode", "web"}}, 400, "Modo inválido. Use 'manual' ou 'internet'."},
        {eq, {{"mode", "manual"}}, 400, "Nenhum manual anexado para este equipamento"},
        {eq, Json::object(), 422, ""},
    };
    for (const auto& c : cases) {
        auto r = generate(c.equipment, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << r.body;
        if (!c.detail.empty()) EXPECT_EQ(r.json()["detail"], c.detail) << c.body.dump();
    }
    // Now the folder exists but holds only a subfolder, which doesn't count as a manual. The
    // message differs from the one given above, when there was no folder yet.
    fs::create_directories(manuals(tenant_a_, eq) / "vazia");
    auto empty = generate(eq, {{"mode", "manual"}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.json()["detail"], "Nenhum manual disponível no diretório");
    // No refusal may leave a plan behind, in either tenant.
    EXPECT_TRUE(plans_of(eq).empty());
    EXPECT_TRUE(plans_of(other).empty());
}

TEST_F(PlanGenerationTest, GeneratedPlanRaisesItsWorkOrderAt250Hours) {
    int64_t eq = make_equipment(tenant_a_, "EX-06", {{"initial_horimeter", 0.0}, {"current_horimeter", 100.0}});
    auto r = generate(eq, {{"mode", "Internet"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // No material is registered in this test, so the standard list has nothing to link to.
    EXPECT_TRUE(materials_of(r.json()["plan_ids"][0].get<int64_t>()).empty());
    // The reading moves the meter from 100 to 260 hours. That passes the 250 hour plan but not the
    // 500 hour one, so exactly one order is expected below.
    auto reading = a("POST", "/api/maintenance/equipment/" + std::to_string(eq) + "/horimeter", {{"new_value", 260}});
    ASSERT_EQ(reading.status, 200) << reading.body;
    auto s = session();
    auto orders = s.query("SELECT title, type FROM work_orders WHERE equipment_id = ?", {eq});
    ASSERT_EQ(orders.size(), 1u) << reading.body;
    EXPECT_EQ(orders.rows[0]["type"].text_or(), "Preventiva");
}

TEST_F(PlanGenerationTest, PreviewShowsTheLinksWithoutSaving) {
    int64_t eq = make_equipment(tenant_a_, "EX-07");
    int64_t filter = material(tenant_a_, "M1", "Filtro de óleo", "FILTRO-OLEO");
    ASSERT_EQ(upload(eq, "manual.xml", kXmlManual).status, 200);
    auto r = a("POST", "/api/maintenance/equipment/" + std::to_string(eq) + "/plans/preview", {{"mode", "manual"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Kept in a variable because plans below is a reference into it.
    const Json body = r.json();
    const Json& plans = body["plans"];
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0]["materials"][0]["material_id"], filter);
    // The preview still lists a material that isn't registered, with a null id, whereas a saved
    // plan simply has no link for it.
    EXPECT_TRUE(plans[1]["materials"][0]["material_id"].is_null());
    // The preview must leave the plans table untouched.
    EXPECT_TRUE(plans_of(eq).empty());
}

}  // namespace
}  // namespace zorv::testing
