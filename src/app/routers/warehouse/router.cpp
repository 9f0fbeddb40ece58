#include "app/routers/routers.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/services/page_context.hpp"

namespace zorv::routers {

namespace warehouse_routes {

http::Response warehouse_page(Context& c, const std::string& template_name) {
    return c.page(template_name, pages::page_context(c, c.user(), "warehouse"));
}


}  // namespace warehouse_routes

http::Router warehouse() {
    http::Router r;
    // First: a material code may read like the last segment of a material route.
    warehouse_routes::add_purchase_request_routes(r);
    warehouse_routes::add_material_routes(r);
    warehouse_routes::add_stock_routes(r);
    warehouse_routes::add_notification_routes(r);
    warehouse_routes::add_supplier_routes(r);
    warehouse_routes::add_purchase_order_routes(r);
    warehouse_routes::add_inventory_routes(r);
    warehouse_routes::add_fueling_routes(r);
    return r;
}

}  // namespace zorv::routers
