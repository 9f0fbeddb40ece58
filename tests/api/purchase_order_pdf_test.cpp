// The printed purchase order, read back as text: its sections, money and dates as
// printed, the download name, and only the tenant's own supplier on it.
#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>

#include "purchasing_fixture.hpp"

namespace zorv::testing {
namespace {

// Prints purchase orders through the API and checks the PDF as a reader would see it. print_ok
// fetches the document, checks status and headers, and hands the bytes to read_pdf, which reduces
// them to a page count and one flat line of text; the tests then search that line for substrings.
// Orders come from order_row, which writes the table directly, or from the API when quotations
// have to be added and selected.
struct PdfText {
    int pages = 0;
    std::string text;
};

// Bytes that do not load as a PDF give zero pages and empty text rather than an error.
PdfText read_pdf(const std::string& bytes) {
    poppler::byte_array data(bytes.begin(), bytes.end());
    // load_from_data returns a raw pointer that the caller owns, so the unique_ptr frees it on
    // every path; the same holds for create_page below.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
    PdfText out;
    if (!doc) return out;
    out.pages = doc->pages();
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> p(doc->create_page(i));
        // Raw order follows the order in which the text was written to the page, not its position,
        // so the words of a wrapped cell stay together instead of mixing with the neighbouring
        // cell. The result is a byte array, so its size is passed along.
        auto utf8 = p->text(p->page_rect(), poppler::page::raw_order_layout).to_utf8();
        out.text.append(utf8.data(), utf8.size());
        out.text += "\n";
    }
    // Words a cell wrapped are read back on one line.
    std::string flat;
    for (char c : out.text) {
        if (c == '\n' || c == '\r') c = ' ';
        // Runs of spaces shrink to one, so "Rolamentos", a line break and "Sul" read as
        // "Rolamentos Sul". Expected strings must therefore hold single spaces only.
        if (c == ' ' && !flat.empty() && flat.back() == ' ') continue;
        flat += c;
    }
    out.text = flat;
    return out;
}

bool has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

class PurchaseOrderPdfTest : public PurchaseApiTest {
protected:
    // Uses EXPECT because a function that returns a value cannot contain an ASSERT. After a failed
    // status the body is still parsed, and its first 300 characters appear in the message.
    PdfText print_ok(int64_t order) {
        auto r = a("GET", "/purchase-orders/" + std::to_string(order) + "/pdf");
        EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
        EXPECT_EQ(r.header("Content-Type"), "application/pdf");
        EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=pedido_compra_" + std::to_string(order) + ".pdf");
        return read_pdf(r.body);
    }
    // Inserts the row without the checks of the POST route. The number is built from the request
    // id, so request 7 gives PC900007 and orders of different requests never share a number.
    int64_t order_row(int64_t request, int64_t supplier, double total, Values extra = {}) {
        extra.emplace_back("number", "PC" + std::to_string(900000 + request));
        extra.emplace_back("purchase_request_id", request);
        extra.emplace_back("supplier_id", supplier);
        extra.emplace_back("total_value", total);
        extra.emplace_back("created_by", "Sistema");
        extra.emplace_back("tenant_id", tenant_a_);
        return insert(models::purchase_orders, extra);
    }
};

TEST_F(PurchaseOrderPdfTest, AnOrderWithoutQuotationOrLinesHasItsThreeTablesAndTheSignatures) {
    int64_t supplier = make_supplier(tenant_a_, "Rolamentos Sul",
                                     {{"cnpj", "12.345.678/0001-90"}, {"phone", "(51) 3333-0000"}, {"email", "vendas@rsul.com.br"},
                                      {"address", "Av. Industrial, 100"}});
    int64_t request = make_request(tenant_a_, "RC000041");
    int64_t order = order_row(request, supplier, 1234.5,
                              {{"created_at", *parse_datetime("2024-03-05T10:00:00")},
                               {"delivery_date", *parse_datetime("2024-04-01T00:00:00")},
                               {"payment_terms", "28 dias"}, {"status", "Enviado"}});
    auto pdf = print_ok(order);
    EXPECT_EQ(pdf.pages, 1);
    // The number is matched only by its start because the rest depends on the request id. Amounts
    // are expected in Brazilian form, 1234.5 as "R$ 1.234,50", and dates as day/month/year.
    for (const char* expected :
         {"PEDIDO DE COMPRA", "Pedido Nº:", "PC900", "Data:", "05/03/2024", "Status:", "Enviado", "Requisição Nº:", "RC000041",
          "Fornecedor", "Nome:", "Rolamentos Sul", "CNPJ:", "12.345.678/0001-90", "Telefone:", "(51) 3333-0000", "E-mail:",
          "vendas@rsul.com.br", "Endereço:", "Av. Industrial, 100", "Resumo do Pedido", "Valor Total:", "R$ 1.234,50", "Entrega:",
          "01/04/2024", "Condições Pagamento:", "28 dias", "Observações:", "SOLICITANTE", "APROVADOR", "RESPONSÁVEL COMPRAS",
          "(Assinatura)", "___/___/______"})
        EXPECT_TRUE(has(pdf.text, expected)) << expected << "\n" << pdf.text;
    // With no quotation and no item rows, both sections are left out together with their titles.
    EXPECT_FALSE(has(pdf.text, "Cotação Selecionada"));
    EXPECT_FALSE(has(pdf.text, "Itens do Pedido"));

    // Small amounts keep the leading zero; the file name is the identifier, not the number.
    int64_t small = order_row(make_request(tenant_a_, "RC000042"), supplier, 0.5);
    EXPECT_TRUE(has(print_ok(small).text, "R$ 0,50"));
}

TEST_F(PurchaseOrderPdfTest, TheSelectedQuotationAndTheLinesArePrinted) {
    int64_t supplier = make_supplier(tenant_a_, "Rolamentos Sul");
    int64_t other = make_supplier(tenant_a_, "Hidráulica Centro");
    int64_t order = order_for(make_request(tenant_a_, "RC000001"), supplier)["id"];
    std::string base = "/purchase-orders/" + std::to_string(order);
    // The order gets two quotations, and the one selected later is neither the first stored nor
    // the cheapest (12500.75 against 900), so it can be printed only because it is selected.
    a("POST", base + "/quotations", quotation(supplier, 900, "Rolamentos Sul"));
    Json chosen = quotation(other, 12500.75, "Hidráulica Centro Ltda");
    // The ampersand and angle brackets must come out literally, not be taken as markup or dropped.
    chosen["notes"] = "Frete incluso & seguro <total>";
    int64_t q = a("POST", base + "/quotations", chosen).json()["id"];
    a("PUT", "/quotations/" + std::to_string(q) + "/select");

    int64_t filter = make_material(tenant_a_, "F1", 0, 0);
    // The line total is stored, not computed on insert: 2.5 x 1000.0 = 2500.0. The quantity prints
    // with a point, "2.5", while money uses a comma.
    insert(models::purchase_order_items, {{"purchase_order_id", order}, {"material_id", filter}, {"quantity", 2.5}, {"unit_price", 1000.0},
                                          {"total_price", 2500.0}, {"tenant_id", tenant_a_}});
    // A line whose material is not the tenant's prints the identifier.
    int64_t foreign_material = make_material(tenant_b_, "B1", 0, 0);
    // The row is valid for this tenant, only its material is foreign; the other tenant's
    // description, "Material B1", must stay off the page.
    insert(models::purchase_order_items, {{"purchase_order_id", order}, {"material_id", foreign_material}, {"quantity", 3.0},
                                          {"unit_price", 0.5}, {"total_price", 1.5}, {"tenant_id", tenant_a_}});

    auto pdf = print_ok(order);
    for (const std::string& expected :
         {std::string("Cotação Selecionada"), std::string("Hidráulica Centro Ltda"), std::string("R$ 12.500,75"),
          std::string("Prazo Entrega (dias):"), std::string("10"), std::string("30 dias"), std::string("Frete incluso & seguro <total>"),
          std::string("Itens do Pedido"), std::string("Material"), std::string("Quantidade"), std::string("Preço Unitário"),
          std::string("Material F1"), std::string("2.5"), std::string("R$ 1.000,00"), std::string("R$ 2.500,00"),
          std::to_string(foreign_material), std::string("R$ 0,50"), std::string("R$ 1,50")})
        EXPECT_TRUE(has(pdf.text, expected)) << expected << "\n" << pdf.text;
    EXPECT_FALSE(has(pdf.text, "Material B1"));
}

TEST_F(PurchaseOrderPdfTest, AnotherTenantsSupplierIsNeverPrinted) {
    // An order that names another tenant's supplier (as stored before suppliers were
    // checked) prints an empty supplier, never that supplier's details.
    int64_t foreign = make_supplier(tenant_b_, "Beta Peças", {{"cnpj", "99.999.999/0001-99"}, {"phone", "(11) 9999-9999"}});
    // A direct insert is the way to get this state, since the POST route answers 404 for a foreign
    // supplier.
    int64_t order = order_row(make_request(tenant_a_, "RC000001"), foreign, 10);
    auto pdf = print_ok(order);
    for (const char* secret : {"Beta Peças", "99.999.999/0001-99", "(11) 9999-9999"}) EXPECT_FALSE(has(pdf.text, secret)) << secret;
    // The JSON view hides the foreign supplier in the same way, with a null name.
    EXPECT_TRUE(a("GET", "/purchase-orders/" + std::to_string(order)).json()["supplier_name"].is_null());
}

TEST_F(PurchaseOrderPdfTest, LongNotesWrapAndContinueOnTheNextPage) {
    int64_t supplier = make_supplier(tenant_a_, "Rolamentos Sul");
    std::string notes;
    // 900 numbered pieces are more than one page holds, and the numbers make it possible to see
    // where text was lost.
    for (int i = 0; i < 900; ++i) notes += "item" + std::to_string(i) + " & <b>x</b> ";
    int64_t order = order_row(make_request(tenant_a_, "RC000001"), supplier, 10, {{"notes", notes}});
    auto pdf = print_ok(order);
    EXPECT_GE(pdf.pages, 2);
    // The first and last pieces show that neither end of the notes was cut, and "SOLICITANTE"
    // shows that the signatures are still printed with notes this long.
    for (const char* expected : {"item0 & <b>x</b>", "item899 & <b>x</b>", "SOLICITANTE"})
        EXPECT_TRUE(has(pdf.text, expected)) << expected;
}

}  // namespace
}  // namespace zorv::testing
