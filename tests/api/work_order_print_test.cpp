// The printed work order, read back as text.
#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

// Prints work orders through the HTTP route and judges the PDF by its extracted text, so the tests
// depend on wording and order, not on layout. A test stores its rows through the fixture, print_ok
// fetches the file and checks its headers, and pdf_text turns the bytes into UTF-8 for searching.
// Bytes that cannot be loaded as a PDF become an empty string, which would satisfy a check that
// some text is absent. For that reason the printing tests also demand text that must be present.
std::string pdf_text(const std::string& bytes) {
    poppler::byte_array data(bytes.begin(), bytes.end());
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
    if (!doc) return "";
    std::string out;
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> p(doc->create_page(i));
        // Raw order keeps the text in the order of the page's content stream, and the comparison
        // of task positions further down relies on it. The UTF-8 result is a byte array without a
        // terminator, so its size is passed along with the data.
        auto utf8 = p->text(p->page_rect(), poppler::page::raw_order_layout).to_utf8();
        out.append(utf8.data(), utf8.size());
        out += "\n";
    }
    return out;
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // The search resumes after the end of a match, so overlapping matches count once: "aa" in
    // "aaa" gives 1. The needle must not be empty, because the position would then stop advancing.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

class WorkOrderPrintTest : public MaintenanceApiTest {
protected:
    // The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value. After a failed status the body still goes through pdf_text, so the caller's
    // own text checks usually fail as well.
    std::string print_ok(int64_t work_order) {
        auto r = a("GET", "/api/maintenance/api/work-orders/" + std::to_string(work_order) + "/print");
        EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_EQ(r.header("Content-Type"), "application/pdf");
        EXPECT_EQ(r.header("Content-Disposition"),
                  "attachment; filename=ordem_servico_" + std::to_string(work_order) + ".pdf");
        return pdf_text(r.body);
    }
};

TEST_F(WorkOrderPrintTest, ACorrectiveOrderPrintsTheGeneralTasksAndNoMaterials) {
    int64_t eq = make_equipment(tenant_a_, "EX-01");
    // The angle brackets and the ampersand must reach the page literally, neither dropped as
    // markup nor shown as entities. The fixed opening date is what prints as 05/03/2024.
    int64_t wo = make_work_order(tenant_a_, eq, "987654",
                                 {{"description", "Ruído <forte> & vazamento"},
                                  {"created_at", *parse_datetime("2024-03-05T10:00:00")}});
    std::string text = print_ok(wo);
    for (const char* expected :
         {"ORDEM DE INTERVENÇÃO", "Identificação da Unidade de Equipamento", "PREFIXO", "Nº Chassi", "EX-01",
          "Escavadeira EX-01", "Tipo de Intervenção", "Tipo: Corretiva", "Centro Planejamento: ZORV",
          "Dados sobre o Equipamento", "Horímetro atual: 0", "Localização: ZORV - Pátio Principal",
          "Intervenção/Serviço Solicitado", "Descrição: Ruído <forte> & vazamento", "Lista de Tarefas",
          "Subcategoria", "Trocar filtro de óleo do motor", "Verificar o nível de óleo do motor", "05/03/2024",
          "Manutenção", "Não atribuído", "EXECUTANTE", "ENCARREGADO / DIR.", "RESPONSÁVEL OFICINA",
          "(Assinatura)", "___/___/______"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    // No plan is linked to this order, so the built-in task list is printed, and its category
    // label appears twelve times.
    EXPECT_EQ(count_of(text, "Geral"), 12u);
    EXPECT_EQ(text.find("Materiais Necessários"), std::string::npos);
    // The internal id is printed, not the number.
    EXPECT_EQ(text.find("987654"), std::string::npos);
    EXPECT_NE(text.find("Nº: " + std::to_string(wo)), std::string::npos) << text;
}

TEST_F(WorkOrderPrintTest, APlanOrderGroupsItsTasksByTypeAndListsItsMaterials) {
    int64_t eq = make_equipment(tenant_a_, "EX-02", {{"location", "Obra Serra Azul"}, {"current_horimeter", 1300.0}});
    int64_t plan = make_plan(tenant_a_, eq, "Revisão 250h");
    // The sequence alternates the types: inspection, change, inspection. Printing by sequence
    // alone would give 1, 2, 3, while grouping by type gives 1, 3, 2.
    insert(models::maintenance_plan_actions, {{"plan_id", plan}, {"description", "Inspecionar mangueiras"},
                                              {"action_type", "Inspeção"}, {"sequence_order", 1}});
    insert(models::maintenance_plan_actions,
           {{"plan_id", plan}, {"description", "Trocar óleo do motor"}, {"action_type", "Troca"}, {"sequence_order", 2}});
    insert(models::maintenance_plan_actions, {{"plan_id", plan}, {"description", "Inspecionar esteiras"},
                                              {"action_type", "Inspeção"}, {"sequence_order", 3}});
    int64_t oil = make_material(tenant_a_, "M0007", "Óleo 15W40", 100);
    insert(models::maintenance_plan_materials, {{"plan_id", plan}, {"material_id", oil}, {"quantity", 20.0}, {"unit", "L"}});
    int64_t tech = insert(models::technicians, {{"name", "Rafael Souza"}, {"function", "Mecânico"}, {"hourly_rate", 85.0}});
    int64_t wo = make_work_order(tenant_a_, eq, "100000",
                                 {{"type", "Preventiva"}, {"technician_id", tech}, {"assigned_to", "Equipe Norte"}});
    // This row is the link between order and plan; the work order itself is created without naming
    // the plan.
    insert(models::stock_notifications,
           {{"work_order_id", wo}, {"equipment_id", eq}, {"maintenance_plan_id", plan}, {"tenant_id", tenant_a_}});

    std::string text = print_ok(wo);
    size_t hoses = text.find("Inspecionar mangueiras"), tracks = text.find("Inspecionar esteiras"),
           oil_change = text.find("Trocar óleo do motor");
    ASSERT_NE(hoses, std::string::npos) << text;
    ASSERT_NE(tracks, std::string::npos);
    ASSERT_NE(oil_change, std::string::npos);
    // Both inspections come before the oil change although the second has sequence 3 and the
    // change has 2. Within the group the sequence still decides.
    EXPECT_LT(hoses, tracks);
    EXPECT_LT(tracks, oil_change);
    // The plan's actions replace the general tasks instead of being added to them.
    EXPECT_EQ(text.find("Trocar filtro de óleo do motor"), std::string::npos);
    // The quantity is printed with two decimals and the hour meter with one. The technician's name
    // and the assigned team both appear, so neither hides the other.
    for (const char* expected : {"Materiais Necessários", "M0007", "Óleo 15W40", "20.00", "Rafael Souza", "Equipe Norte",
                                 "Localização: Obra Serra Azul", "Horímetro atual: 1300.0", "Tipo: Preventiva"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

TEST_F(WorkOrderPrintTest, APlanWithoutActionsPrintsTheGeneralTasks) {
    int64_t eq = make_equipment(tenant_a_, "EX-03");
    int64_t plan = make_plan(tenant_a_, eq, "Plano vazio");
    int64_t wo = make_work_order(tenant_a_, eq, "100000");
    // The plan is linked but has neither actions nor materials, so the task list falls back to the
    // general one and the materials section is left out.
    insert(models::stock_notifications,
           {{"work_order_id", wo}, {"equipment_id", eq}, {"maintenance_plan_id", plan}, {"tenant_id", tenant_a_}});
    std::string text = print_ok(wo);
    EXPECT_EQ(count_of(text, "Geral"), 12u);
    EXPECT_EQ(text.find("Materiais Necessários"), std::string::npos);
}

TEST_F(WorkOrderPrintTest, UnknownWorkOrdersAreNotFound) {
    int64_t eq = make_equipment(tenant_b_, "CB-01");
    int64_t other = make_work_order(tenant_b_, eq, "100000");
    // Another tenant's order and an id that was not created get the same status and message, so
    // the answer does not reveal that the first one exists.
    for (int64_t id : {other, int64_t{987654}}) {
        auto r = a("GET", "/api/maintenance/api/work-orders/" + std::to_string(id) + "/print");
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.json()["detail"], "Ordem de serviço não encontrada");
    }
}

}  // namespace
}  // namespace zorv::testing
