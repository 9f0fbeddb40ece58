#pragma once
// The reports router's groups of routes, one file per concern.
#include "app/http/router.hpp"

namespace zorv::routers::reports_routes {

void add_assistant_routes(http::Router& r);
void add_construction_report_routes(http::Router& r);
void add_maintenance_indicator_routes(http::Router& r);
void add_report_pages(http::Router& r);
void add_warehouse_indicator_routes(http::Router& r);

}  // namespace zorv::routers::reports_routes
