#pragma once
// The printed work order sheet.
#include "app/http/router.hpp"

namespace zorv::routers::maintenance_routes {
void add_print_routes(http::Router& r);
}  // namespace zorv::routers::maintenance_routes
