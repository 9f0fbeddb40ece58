// The work order sheet's layout across pages, read back with poppler.
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

#include "app/services/printing/work_order_sheet.hpp"

namespace zorv::printing {
namespace {

// Renders a sheet with too many tasks for one page, loads the bytes through poppler and searches
// the text page by page. page_texts returns one string per page, in page order, or an empty list
// when the bytes do not load as a document, which the page count assertion then reports.
std::vector<std::string> page_texts(const std::string& bytes) {
    poppler::byte_array data(bytes.begin(), bytes.end());
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
    std::vector<std::string> out;
    if (!doc) return out;
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> p(doc->create_page(i));
        auto utf8 = p->text(p->page_rect(), poppler::page::raw_order_layout).to_utf8();
        out.emplace_back(utf8.data(), utf8.size());
    }
    return out;
}

TEST(WorkOrderSheetLayout, ALongTaskListContinuesOnAnotherPageWithTheSignaturesWhole) {
    WorkOrderSheet sheet;
    sheet.id = "42";
    sheet.date = "05/03/2024";
    sheet.assigned_to = "Manutenção";
    sheet.technician = "Não atribuído";
    sheet.equipment_prefix = "EX-01";
    sheet.equipment_name = "Escavadeira";
    sheet.type = "Preventiva";
    sheet.horimeter = "1300.0";
    sheet.location = "ZORV - Pátio Principal";
    sheet.description = "Revisão completa";
    std::vector<SheetTask> actions;
    // Odd numbers are "Inspeção" and even ones "Troca", so the input alternates and group_tasks
    // has to bring each kind together.
    for (int i = 1; i <= 70; ++i)
        actions.push_back({i % 2 ? "Inspeção" : "Troca", "Tarefa número " + std::to_string(i)});
    sheet.tasks = group_tasks(actions);
    sheet.materials = {{"M0007", "Óleo 15W40", 20, "L"}};

    auto pages = page_texts(render_work_order_sheet(sheet));
    ASSERT_GE(pages.size(), 2u);
    std::string all;
    for (const auto& p : pages) all += p + "\n";
    // The newline ends the number, so "1" cannot be matched by "10"; the one added after each page
    // covers a task that ends its page.
    for (int i = 1; i <= 70; ++i)
        EXPECT_NE(all.find("Tarefa número " + std::to_string(i) + "\n"), std::string::npos) << i;
    // The signature table is whole on one page: every row of it on the same page.
    size_t page_with_signatures = pages.size();
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i].find("EXECUTANTE") != std::string::npos) page_with_signatures = i;
    // pages.size() stands for "not found", so this stops the test before it indexes past the end.
    ASSERT_LT(page_with_signatures, pages.size());
    const std::string& last = pages[page_with_signatures];
    for (const char* cell : {"ENCARREGADO / DIR.", "RESPONSÁVEL OFICINA", "(Assinatura)", "___/___/______"})
        EXPECT_NE(last.find(cell), std::string::npos) << cell;
    // Grouping: every "Inspeção" task comes before the first "Troca" task.
    EXPECT_LT(all.find("Tarefa número 69"), all.find("Tarefa número 2\n"));
}

}  // namespace
}  // namespace zorv::printing
