// Materials, stock, inventory counts, fuelling, purchase requests and the tool crib.
#include "app/areas/area.hpp"
#include "app/settings.hpp"
#include "app/models/purchasing.hpp"
#include "app/models/tool_crib.hpp"
#include "app/models/warehouse.hpp"

namespace zorv::areas {

// Builds the Area value that describes the warehouse part of the application: its tables, its
// schema migrations and its navigation menu. The function mostly fills in data, and the only
// behaviour it carries is the lambda of migration 5, which runs when that migration is applied to
// a connection. The tables are pointers to the model definitions, so the Area refers to those
// objects and does not copy them. Each call builds a fresh Area and returns it by value.
Area warehouse() {
    using migrations::add_columns;
    Area a;
    a.name = "warehouse";
    a.tables = {&models::materials, &models::stock_notifications, &models::stock_notification_items,
                &models::stock_movements, &models::fuelings, &models::suppliers, &models::purchase_requests,
                &models::purchase_request_items, &models::purchase_orders, &models::purchase_order_items,
                &models::purchase_order_quotations, &models::purchase_order_quotation_items, &models::quotations,
                &models::quotation_items, &models::inventory_history, &models::inventory_history_items, &models::tool_loans};
    a.migrations = {
        add_columns(3, models::purchase_requests, {"cost_center"}),
        // One order per request. A database that already holds two orders of one request
        // keeps working without the rule (creation still looks before it writes).
        {5, "purchase_orders.ix_purchase_orders_purchase_request_id",
         [](db::Connection& conn) {
             // Creating a unique index fails when two rows share a value, for example two orders
             // with purchase_request_id 12. The exception stops here, so the lambda returns
             // normally and the console line is the only trace of the missing index. Orders whose
             // purchase_request_id is NULL don't collide, since both databases treat NULLs as
             // distinct in a unique index.
             try {
                 conn.exec_script("CREATE UNIQUE INDEX IF NOT EXISTS ix_purchase_orders_purchase_request_id ON "
                                  "purchase_orders (purchase_request_id)");
             } catch (const std::exception& e) {
                 console(std::string("⚠️ Índice único de pedidos por requisição não criado: ") + e.what());
             }
         },
         true},
        // What the indicators read at warehouse size.
        migrations::add_indexes(7, "indicator indexes of stock_movements and fuelings",
                                {{&models::stock_movements, "ix_stock_movements_tenant_type_date"},
                                 {&models::stock_movements, "ix_stock_movements_tenant_equipment"},
                                 {&models::fuelings, "ix_fuelings_tenant_equipment"}}),
    };
    a.navigation = pages::NavArea{"warehouse",
        "Almoxarifado",
        "box-seam",
        {
            {"Materiais", "/warehouse/materials", "box-seam"},
            {"Estoque", "/warehouse/stock", "boxes"},
            {"Fornecedores", "/warehouse/suppliers", "truck"},
            {"Requisições de compra", "/warehouse/purchase_requests", "clipboard-check"},
            {"Pedidos de compra", "/warehouse/purchase_orders", "cart-check"},
            {"Inventário", "/warehouse/inventory", "upc-scan"},
            {"Abastecimento", "/warehouse/fueling", "fuel-pump"},
            {"Ferramentaria", "/warehouse/tool-crib", "wrench-adjustable"},
        }};
    return a;
}

}  // namespace zorv::areas
