#pragma once
// The printed purchase order ("PEDIDO DE COMPRA"): header, supplier, summary, the
// selected quotation, the order lines and the signature block, on A4.
#include <optional>
#include <string>
#include <vector>

#include "app/database/session.hpp"

namespace zorv::printing {

struct PurchaseOrderLine {
    std::string material;  // the material's name, or its identifier when it is missing
    double quantity = 0;
    double unit_price = 0;
    double total = 0;
};

struct PurchaseOrderQuote {
    std::string supplier_name;
    double total = 0;
    std::string delivery_days;  // empty when none
    std::string payment_terms;
    std::string notes;
};

// Everything the document prints, dates already as dd/mm/yyyy and missing texts empty.
struct PurchaseOrderDocument {
    std::string number;
    std::string date;
    std::string status;
    std::string request_number;
    std::string supplier_name, supplier_cnpj, supplier_phone, supplier_email, supplier_address;
    double total = 0;
    std::string delivery_date;
    std::string payment_terms;
    std::string notes;
    std::optional<PurchaseOrderQuote> quotation;
    std::vector<PurchaseOrderLine> lines;
};

// Gathers the document of a tenant's order: its supplier and request only when they are
// the tenant's, the first selected quotation and the lines with their materials' names.
PurchaseOrderDocument load_purchase_order_document(db::Session& db, TenantId tenant, const db::Row& order);

std::string render_purchase_order(const PurchaseOrderDocument& doc);

// A quantity in plain decimal notation ("3.0", "2.5", never an exponent).
std::string plain_quantity(double value);

}  // namespace zorv::printing
