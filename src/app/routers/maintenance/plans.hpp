#pragma once
// Maintenance plans, their documents, the work order generated from a plan and the
// schedule lists.
#include "app/http/router.hpp"

namespace zorv::routers::maintenance_routes {
void add_plan_routes(http::Router& r);
}  // namespace zorv::routers::maintenance_routes
