#pragma once
// The warehouse router's groups of routes, one file per concern.
#include "app/context.hpp"
#include "app/http/router.hpp"

namespace zorv::routers::warehouse_routes {

void add_material_routes(http::Router& r);
void add_stock_routes(http::Router& r);
void add_notification_routes(http::Router& r);
void add_supplier_routes(http::Router& r);
void add_purchase_request_routes(http::Router& r);
void add_purchase_order_routes(http::Router& r);
void add_inventory_routes(http::Router& r);
void add_fueling_routes(http::Router& r);

// `ensure_warehouse_access` then the page; without a logged-in user, to the login page.
http::Response warehouse_page(Context& c, const std::string& template_name);

}  // namespace zorv::routers::warehouse_routes
