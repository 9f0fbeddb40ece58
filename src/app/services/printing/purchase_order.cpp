/*
 * Collects a purchase order from the database into a plain structure of mostly ready-to-print
 * strings, then lays that structure out as a PDF. Loading starts from the order's row and adds
 * supplier, request, selected quotation and lines, each through its own tenant-filtered query.
 * Rendering reads nothing but the structure, so it needs no database session. Related records that
 * are not found leave their fields empty; a missing quotation or an empty line list drops that
 * section from the page.
 */
#include "app/services/printing/purchase_order.hpp"

#include <cmath>
#include <cstdio>

#include "app/models/purchasing.hpp"
#include "app/services/printing/flow.hpp"
#include "app/utils/json.hpp"
#include "app/utils/text.hpp"

namespace zorv::printing {

namespace {

// Changes only the bottom; the other sides keep Padding's defaults of 3 on top and 6 left and
// right.
Padding bottom_padding(double bottom) {
    Padding p;
    p.bottom = bottom;
    return p;
}

// Escapes the text, since paragraphs read markup, and keeps the heading on the same page as the
// table that follows it.
Paragraph heading(const std::string& text) {
    return Paragraph{.markup = escape_markup(text), .font = Font::HelveticaBold, .size = 12, .space_after = 10,
                     .keep_with_next = true};
}

// White cells, black Helvetica 10, left aligned, 12 points below the text, a full grid.
Table info_table(std::vector<double> widths, std::vector<Row> rows) {
    Table t;
    t.widths = std::move(widths);
    t.rows = std::move(rows);
    t.background = colors::white;
    t.font = Font::Helvetica;
    t.size = 10;
    t.align = Align::Left;
    t.padding = bottom_padding(12);
    return t;
}

Table lines_table(const std::vector<PurchaseOrderLine>& lines) {
    Table t;
    // 17 cm in total, exactly the space between 2 cm margins on a 21 cm wide page.
    t.widths = {cm(8), cm(3), cm(3), cm(3)};
    t.rows.push_back(header_row({"Material", "Quantidade", "Preço Unitário", "Total"}));
    for (const auto& l : lines)
        t.rows.push_back(row({l.material, plain_quantity(l.quantity), text::money_brl(l.unit_price), text::money_brl(l.total)}));
    t.size = 9;
    t.align = Align::Left;
    t.padding = bottom_padding(6);
    // A long order continues on further pages, where the column titles print again.
    t.repeat_header = true;
    return t;
}

Table signature_table() {
    Table t;
    t.widths = {cm(5.3), cm(5.3), cm(5.3)};
    t.rows = {header_row({"SOLICITANTE", "APROVADOR", "RESPONSÁVEL COMPRAS"}), row({"", "", ""}),
              row({"(Assinatura)", "(Assinatura)", "(Assinatura)"}), row({"___/___/______", "___/___/______", "___/___/______"})};
    t.size = 10;
    t.align = Align::Center;
    t.padding = bottom_padding(12);
    return t;
}

std::string text_of(const db::Value& v) { return v.text_or(""); }

}  // namespace

// Uses format_number's text unless it contains an exponent, then writes the value out with six
// decimals and trims trailing zeros, keeping one digit after the point: 1e+16 ends as
// "10000000000000000.0". In that branch anything below half a millionth rounds to "0.0".
std::string plain_quantity(double value) {
    std::string s = format_number(value);
    if (s.find('e') == std::string::npos) return s;
    // The largest double has 309 digits before the point, so sign, point, six decimals and
    // terminator still fit.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    std::string fixed = buf;
    while (fixed.size() > 1 && fixed.back() == '0' && fixed[fixed.size() - 2] != '.') fixed.pop_back();
    return fixed;
}

// The order row must already be the tenant's, since tenant filters only the queries made here.
PurchaseOrderDocument load_purchase_order_document(db::Session& db, TenantId tenant, const db::Row& order) {
    PurchaseOrderDocument doc;
    doc.number = text_of(order["number"]);
    doc.date = db::br_date_or_empty(order["created_at"]);
    doc.status = text_of(order["status"]);
    doc.total = order["total_value"].double_or(0.0);
    doc.delivery_date = db::br_date_or_empty(order["delivery_date"]);
    doc.payment_terms = text_of(order["payment_terms"]);
    doc.notes = text_of(order["notes"]);

    int64_t order_id = order["id"].int_or(0);
    // An order without a supplier matches nothing, because comparing an id with NULL is not true
    // in SQL, and the supplier fields stay empty.
    if (auto s = db.query("SELECT name, cnpj, phone, email, address FROM suppliers WHERE id = ? AND tenant_id = ?",
                          {order["supplier_id"], tenant})
                     .first()) {
        doc.supplier_name = text_of((*s)["name"]);
        doc.supplier_cnpj = text_of((*s)["cnpj"]);
        doc.supplier_phone = text_of((*s)["phone"]);
        doc.supplier_email = text_of((*s)["email"]);
        doc.supplier_address = text_of((*s)["address"]);
    }
    if (auto r = db.query("SELECT number FROM purchase_requests WHERE id = ? AND tenant_id = ?", {order["purchase_request_id"], tenant})
                     .first())
        doc.request_number = text_of((*r)["number"]);
    // If several quotations are marked as selected, the one with the lowest id wins.
    if (auto q = db.query("SELECT supplier_name, total_value, delivery_time, payment_terms, notes FROM purchase_order_quotations "
                          "WHERE purchase_order_id = ? AND tenant_id = ? AND is_selected = ? ORDER BY id LIMIT 1",
                          {order_id, tenant, true})
                     .first()) {
        PurchaseOrderQuote quote;
        quote.supplier_name = text_of((*q)["supplier_name"]);
        quote.total = (*q)["total_value"].double_or(0.0);
        if (auto days = (*q)["delivery_time"].as_int()) quote.delivery_days = std::to_string(*days);
        quote.payment_terms = text_of((*q)["payment_terms"]);
        quote.notes = text_of((*q)["notes"]);
        doc.quotation = quote;
    }
    // The tenant test on materials belongs in the join condition. In WHERE it would remove order
    // lines whose material no longer exists, instead of leaving their name null.
    for (const auto& l : db.query("SELECT i.material_id, m.name, i.quantity, i.unit_price, i.total_price FROM purchase_order_items i "
                                  "LEFT JOIN materials m ON m.id = i.material_id AND m.tenant_id = i.tenant_id "
                                  "WHERE i.purchase_order_id = ? AND i.tenant_id = ? ORDER BY i.id",
                                  {order_id, tenant})) {
        PurchaseOrderLine line;
        auto name = l["name"].as_text();
        line.material = name ? *name : text_of(l["material_id"]);
        line.quantity = l["quantity"].double_or(0.0);
        line.unit_price = l["unit_price"].double_or(0.0);
        // The stored total is printed as it is, not recomputed from quantity and unit price.
        line.total = l["total_price"].double_or(0.0);
        doc.lines.push_back(std::move(line));
    }
    return doc;
}

// Adds the sections in reading order; render() then does the page layout. Table cells take plain
// text unless marked otherwise, so values go into them without escape_markup.
std::string render_purchase_order(const PurchaseOrderDocument& d) {
    Document doc(Margins::uniform(cm(2)));
    doc.add(Paragraph{.markup = "PEDIDO DE COMPRA", .font = Font::HelveticaBold, .size = 16, .align = Align::Center,
                      .space_after = 20});
    doc.add(Spacer{12});
    doc.add(info_table({cm(3), cm(6), cm(3), cm(4)},
                       {row({"Pedido Nº:", d.number, "Data:", d.date}), row({"Status:", d.status, "Requisição Nº:", d.request_number})}));
    doc.add(Spacer{14});

    doc.add(heading("Fornecedor"));
    doc.add(info_table({cm(3), cm(6), cm(3), cm(4)}, {row({"Nome:", d.supplier_name, "CNPJ:", d.supplier_cnpj}),
                                                      row({"Telefone:", d.supplier_phone, "E-mail:", d.supplier_email}),
                                                      row({"Endereço:", d.supplier_address, "", ""})}));
    doc.add(Spacer{14});

    doc.add(heading("Resumo do Pedido"));
    // These columns add up to 18 cm against a 17 cm frame, so the centred table reaches half a
    // centimetre past each margin.
    doc.add(info_table({cm(4), cm(8), cm(3), cm(3)},
                       {row({"Valor Total:", text::money_brl(d.total), "Entrega:", d.delivery_date}),
                        row({"Condições Pagamento:", d.payment_terms, "Observações:", d.notes})}));
    doc.add(Spacer{14});

    if (d.quotation) {
        const auto& q = *d.quotation;
        doc.add(heading("Cotação Selecionada"));
        doc.add(info_table({cm(4), cm(8), cm(3), cm(3)},
                           {row({"Fornecedor:", q.supplier_name, "Valor:", text::money_brl(q.total)}),
                            row({"Prazo Entrega (dias):", q.delivery_days, "Condições Pagamento:", q.payment_terms}),
                            row({"Observações:", q.notes, "", ""})}));
        doc.add(Spacer{14});
    }

    // Without lines, the heading and spacer are left out along with the table, so no title stands
    // over nothing.
    if (!d.lines.empty()) {
        doc.add(heading("Itens do Pedido"));
        doc.add(lines_table(d.lines));
        doc.add(Spacer{20});
    }

    doc.add(signature_table());
    return doc.render();
}

}  // namespace zorv::printing
