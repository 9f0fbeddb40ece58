// Plans proposed from manuals: the PDF text and XML readers, the standard materials and
// manuals that cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/services/plan_generator.hpp"
#include "app/services/printing/pdf.hpp"

namespace zorv::plan_generator {
namespace {

namespace fs = std::filesystem;

// Each test gets a directory named after the process, so test processes running side by side do
// not share files. TearDown removes it with all its contents.
class ManualFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("zorv_plan_gen_" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::string& content) {
        // Binary mode keeps the PDF bytes unchanged. The temporary stream is closed at the end of
        // this statement, so the file is complete before its path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }
    // A PDF of the project's own drawing surface, one page per list of lines.
    static std::string pdf(const std::vector<std::vector<std::string>>& pages) {
        printing::Canvas canvas;
        for (const auto& lines : pages) {
            canvas.add_page();
            // Starts near the top and goes down 18 points per line, since y grows upwards in PDF.
            // Nothing breaks a long list onto another page.
            double y = 780;
            for (const auto& line : lines) {
                canvas.text(60, y, line, printing::Font::Helvetica, 11);
                y -= 18;
            }
            // A page without lines gets a grey box: it has something drawn but no text, like a
            // scanned page.
            if (lines.empty()) canvas.fill_rect(60, 400, 300, 200, printing::colors::light_grey);
        }
        return canvas.finish();
    }
    fs::path dir_;
};

// One heading and two materials below it, shared by the plain text test and the PDF test so that
// both readers must give the same result.
const std::vector<std::string> kExampleLines{"Revisão 250 horas", "- Filtro de óleo P/N: 1R-0750 1 un",
                                             "Óleo do motor 15,5 L"};

// An ASSERT here leaves only this helper, not the calling test. It is needed before the two items
// are read by index.
void expect_example_materials(const MaterialsByInterval& m) {
    ASSERT_EQ(m.at(250).size(), 2u) << m.at(250).dump();
    const Json& filter = m.at(250)[0];
    // The name loses the list dash, while the description keeps the line as written.
    EXPECT_EQ(filter["name"], "Filtro de óleo P/N: 1R-0750 1 un");
    EXPECT_EQ(filter["description"], "- Filtro de óleo P/N: 1R-0750 1 un");
    EXPECT_EQ(filter["reference"], "1R-0750");
    EXPECT_EQ(filter["quantity"], 1.0);
    EXPECT_EQ(filter["unit"], "un");
    const Json& oil = m.at(250)[1];
    EXPECT_EQ(oil["name"], "Óleo do motor 15,5 L");
    // A material without a part number has a null reference, not an empty string.
    EXPECT_TRUE(oil["reference"].is_null());
    // The decimal comma is understood, and the unit is stored in lower case.
    EXPECT_EQ(oil["quantity"], 15.5);
    EXPECT_EQ(oil["unit"], "l");
    // at() would throw if the key were absent: the text reader returns an entry for 500 even when
    // it found nothing for it.
    EXPECT_TRUE(m.at(500).empty());
}

TEST(PlanTextExtraction, ExampleLinesGiveTheTwoMaterialsOfThe250HourService) {
    std::string text;
    // The indentation and the blank lines must not change what is read.
    for (const auto& l : kExampleLines) text += "  " + l + "\n\n";
    expect_example_materials(extract_from_text(text));
}

TEST(PlanTextExtraction, HeadingsReferencesAndQuantities) {
    struct Case {
        std::string text;
        int64_t interval;            // where the one material should land (0: none anywhere)
        std::string name, reference;  // reference "" = none
        double quantity;
        std::string unit;
    };
    // A heading applies to the lines below it until the next one, so after "500h" and "250 horas"
    // the filter lands in 250. A quantity counts only with a unit the reader knows: "10 litros"
    // does not match and falls back to 1 un, as does a line with no quantity.
    const std::vector<Case> cases{
        {"Serviço de 500h\nGraxa multiuso 2 kg", 500, "Graxa multiuso 2 kg", "", 2, "kg"},
        {"REVISÃO 250H\n• Filtro hidráulico Código: HF-6177 2 UN", 250, "Filtro hidráulico Código: HF-6177 2 UN",
         "HF-6177", 2, "un"},
        {"250 h\n3) Filtro de ar Part No 6I-2501", 250, "Filtro de ar Part No 6I-2501", "6I-2501", 1, "un"},
        {"250 horas\nÓleo hidráulico ref. AB/12_x 20l", 250, "Óleo hidráulico ref. AB/12_x 20l", "AB/12_x", 20, "l"},
        {"250 horas\nMangueira 2 m", 0, "", "", 0, ""},                      // no material word
        {"Filtro de óleo 1 un", 0, "", "", 0, ""},                          // before any heading
        {"2500 horas\nFiltro de óleo 1 un", 0, "", "", 0, ""},              // 2500 is not 250
        {"250 horímetro\nFiltro de óleo 1 un", 0, "", "", 0, ""},           // "h" must end a word
        {"500h\n250 horas\nFiltro de óleo 10 litros", 250, "Filtro de óleo 10 litros", "", 1, "un"},
    };
    for (const auto& c : cases) {
        auto m = extract_from_text(c.text);
        // Adding both intervals shows that the material is in the expected list and not in the
        // other one as well.
        size_t total = m.at(250).size() + m.at(500).size();
        if (c.interval == 0) {
            EXPECT_EQ(total, 0u) << c.text;
            continue;
        }
        ASSERT_EQ(total, 1u) << c.text;
        ASSERT_EQ(m.at(c.interval).size(), 1u) << c.text;
        const Json& item = m.at(c.interval)[0];
        EXPECT_EQ(item["name"], c.name) << c.text;
        if (c.reference.empty()) EXPECT_TRUE(item["reference"].is_null()) << c.text;
        else EXPECT_EQ(item["reference"], c.reference) << c.text;
        EXPECT_EQ(item["quantity"], c.quantity) << c.text;
        EXPECT_EQ(item["unit"], c.unit) << c.text;
    }
}

TEST(PlanTextExtraction, NameIsCutTo200Characters) {
    // The word "filtro" stands after the 200th character. The line still counts as a material, so
    // the word is looked for before the name is cut, and the description keeps the whole line.
    std::string longline = "- " + std::string(300, 'x') + " filtro";
    auto m = extract_from_text("250h\n" + longline);
    ASSERT_EQ(m.at(250).size(), 1u);
    EXPECT_EQ(m.at(250)[0]["name"].get<std::string>(), std::string(200, 'x'));
    EXPECT_EQ(m.at(250)[0]["description"], longline);
}

TEST(PlanXmlExtraction, NamespacedElementsAttributesAndChildren) {
    // Elements are recognised without regard to prefix or case, and their data may be in
    // attributes or in child elements. The interval may also come from the name, as in "Graxa 250
    // horas". It must match as a whole number, so 2500 and 1250h give nothing. A reference alone
    // is enough to make a material, but an interval with a quantity is not.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<m:manual xmlns:m="urn:fabricante:manual">
  <m:service>
    <m:Item name="Filtro de óleo" reference="FILTRO-OLEO" interval="250h" quantity="2"/>
    <m:part><m:name> Filtro hidráulico </m:name><m:hours>a cada 500</m:hours><m:details>Trocar junto</m:details>
      <m:unit>un</m:unit></m:part>
    <material reference="X-1" hours="1000 h" quantity="-3"/>
    <material name="Graxa 250 horas" quantity="nan"/>
    <material name="Óleo 2500" interval="2500"/>
    <material name="Óleo 1250h"/>
    <material interval="250h" quantity="4"/>
    <item name="Sem intervalo"/>
  </m:service>
</m:manual>)";
    auto m = extract_from_xml_text(xml);
    ASSERT_EQ(m[250].size(), 2u) << m[250].dump();
    EXPECT_EQ(m[250][0]["name"], "Filtro de óleo");
    EXPECT_EQ(m[250][0]["reference"], "FILTRO-OLEO");
    EXPECT_EQ(m[250][0]["quantity"], 2.0);
    EXPECT_EQ(m[250][0]["unit"], "un");
    EXPECT_EQ(m[250][1]["name"], "Graxa 250 horas");
    // The text "nan" would parse as a number, so the reader has to reject it explicitly to arrive
    // at the default of 1.
    EXPECT_EQ(m[250][1]["quantity"], 1.0);  // nan is no quantity
    ASSERT_EQ(m[500].size(), 1u) << m[500].dump();
    EXPECT_EQ(m[500][0]["name"], "Filtro hidráulico");
    EXPECT_EQ(m[500][0]["description"], "Trocar junto");
    EXPECT_EQ(m[500][0]["quantity"], 1.0);
    ASSERT_EQ(m[1000].size(), 1u);
    EXPECT_EQ(m[1000][0]["quantity"], 1.0);  // a negative quantity is no quantity
    // count() is used because operator[] would insert the key it is asked about.
    EXPECT_EQ(m.count(2500), 0u);
}

TEST(PlanXmlExtraction, UnreadableDocumentsGiveNothing) {
    // Apart from the empty text, each document has an item for 250h that would be found if it were
    // accepted. They are refused for being cut short, for nested entities, for an external DTD and
    // for an undefined entity.
    const std::vector<std::string> docs{
        "",
        "<manual><item name=\"Filtro\" interval=\"250h\">",  // truncated
        "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><m><item name=\"&c;\" interval=\"250h\"/></m>",
        "<?xml version=\"1.0\"?><!DOCTYPE m SYSTEM \"http://127.0.0.1:9/manual.dtd\"><m><item name=\"Filtro\" "
        "interval=\"250h\"/></m>",
        "<m><item name=\"&x;\" interval=\"250h\"/></m>",
    };
    // Unlike the text reader, which keeps its interval keys, this one returns a map with no keys
    // at all.
    for (const auto& d : docs) EXPECT_TRUE(extract_from_xml_text(d).empty()) << d;
}

TEST(PlanDefaults, MaterialsFollowTheIntervalAndTheCategory) {
    // The category is empty here. The name Escavadeira does not count in its place: hydraulic oil
    // stays at 20 below and rises to 30 only once the category itself says so.
    Equipment e{7, "Escavadeira", "EX-01", "Cat", "320", ""};
    auto m250 = default_materials(e, 250);
    ASSERT_EQ(m250.size(), 5u);
    // The make and model of the equipment are written into the description.
    EXPECT_EQ(m250[0]["description"], "Filtro de óleo do motor Cat 320");
    EXPECT_EQ(m250[1]["quantity"], 10);
    auto m500 = default_materials(e, 500);
    ASSERT_EQ(m500.size(), 8u);
    EXPECT_EQ(m500[7]["reference"], "OLEO-HIDRAULICO");
    EXPECT_EQ(m500[7]["quantity"], 20);

    struct Case {
        std::string category;
        int engine_oil, hydraulic_oil;
    };
    // Case is ignored, even for the accented capital in HIDRÁULICA, but accents are not:
    // "Caminhao" gets 20 of engine oil and "Caminhão" the usual 10.
    for (const auto& c : std::vector<Case>{{"Caminhao basculante", 20, 20},
                                           {"Caminhão basculante", 10, 20},
                                           {"ESCAVADEIRA", 10, 30},
                                           {"Perfuratriz HIDRÁULICA", 10, 30}}) {
        e.category = c.category;
        auto m = default_materials(e, 500);
        // The tests find the materials by position: 1 is the engine oil and 7 the hydraulic oil,
        // so a new entry placed before them shifts these checks.
        EXPECT_EQ(m[1]["quantity"], c.engine_oil) << c.category;
        EXPECT_EQ(m[7]["quantity"], c.hydraulic_oil) << c.category;
    }
    EXPECT_EQ(default_actions(250)[2]["description"], "Troca de óleo do motor");
    EXPECT_EQ(default_actions(500)[3]["description"], "Verificação de sistema hidráulico (mangueiras, conexões)");
}

// The tag follows the name in parentheses and is left out, parentheses included, when it is empty.
// These plans carry no materials.
TEST(PlanDefaults, InternetPlansAreNamedAfterTheEquipment) {
    auto plans = generate_plans_via_internet({3, "Escavadeira", "EX-01", "", "", ""});
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_EQ(plans[0]["name"], "Preventiva 250h — Escavadeira (EX-01)");
    EXPECT_EQ(plans[1]["name"], "Preventiva 500h — Escavadeira (EX-01)");
    EXPECT_EQ(plans[1]["interval_value"], 500);
    EXPECT_TRUE(plans[0]["materials"].empty());
    EXPECT_EQ(plans[0]["description"],
              "Planos gerados automaticamente via heurística/IA (sem garantia de fabricante). Inclui lubrificação e "
              "trocas básicas.");
    EXPECT_EQ(generate_plans_via_internet({3, "Trator", "", "", "", ""})[0]["name"], "Preventiva 250h — Trator");
}

TEST_F(ManualFiles, PdfOfTheExampleLinesIsRead) {
    // The materials are on the second page, so reading must go past the first, and the extension
    // in capitals must still be taken as PDF.
    auto path = write("revisao.PDF", pdf({{"Manual de manutenção"}, kExampleLines}));
    expect_example_materials(extract_materials_from_document(path));
    auto plans = generate_plans_from_manual({1, "Escavadeira", "EX-01", "", "", ""}, path);
    EXPECT_EQ(plans[0]["description"],
              "Planos gerados automaticamente a partir de manual do fabricante anexado. Fonte: revisao.PDF. "
              "(Materiais extraídos do documento)");
    // The fallback is decided per plan: the manual has materials for 250 hours only, so the
    // 500-hour plan takes the eight standard ones and says so.
    EXPECT_EQ(plans[1]["description"],
              "Planos gerados automaticamente a partir de manual do fabricante anexado. Fonte: revisao.PDF. "
              "(Materiais heurísticos)");
    EXPECT_EQ(plans[1]["materials"].size(), 8u);
}

TEST_F(ManualFiles, UnreadableManualsFallBackToTheStandardMaterials) {
    std::string good = pdf({kExampleLines});
    // The .txt holds lines that would give a material if they were read, so it is the file type
    // that leads to the fallback. The last path is not written at all, and a file that does not
    // exist must give plans too instead of an error.
    std::vector<fs::path> files{
        write("digitalizado.pdf", pdf({{}})),                      // an image-only page
        write("cortado.pdf", good.substr(0, good.size() / 3)),     // truncated
        write("lixo.pdf", std::string(4096, '\x07')),               // not a PDF
        write("manual.txt", "Revisão 250 horas\nFiltro de óleo 1 un"),
        dir_ / "ausente.pdf",
    };
    for (const auto& f : files) {
        auto plans = generate_plans_from_manual({1, "Escavadeira", "", "", "", ""}, f);
        ASSERT_EQ(plans.size(), 2u) << f;
        // Five is the size of the standard 250-hour list; the good PDF would have given two.
        EXPECT_EQ(plans[0]["materials"].size(), 5u) << f;
        EXPECT_TRUE(plans[0]["description"].get<std::string>().ends_with(" (Materiais heurísticos)")) << f;
    }
}

TEST_F(ManualFiles, PdfTextStopsAtThePageLimit) {
    // Five pages past the limit, with the only heading and material on the last one.
    std::vector<std::vector<std::string>> pages(kMaxPdfPages + 5, std::vector<std::string>{"Página de texto"});
    pages.back() = {"Revisão 250 horas", "Filtro de óleo 1 un"};
    auto path = write("grande.pdf", pdf(pages));
    auto text = pdf_text(path);
    // Reaching the limit does not refuse the document: the text of the pages before it is still
    // returned.
    EXPECT_NE(text.find("Página de texto"), std::string::npos);
    EXPECT_EQ(text.find("Revisão"), std::string::npos);
}

}  // namespace
}  // namespace zorv::plan_generator
