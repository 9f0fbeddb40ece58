#pragma once
// Work orders, time logs, history and filter options of the maintenance area.
#include "app/http/router.hpp"

namespace zorv::routers::maintenance_routes {
void add_work_order_routes(http::Router& r);
}  // namespace zorv::routers::maintenance_routes
