#pragma once
// Technicians: the labour page and the shared list of the maintenance workforce.
#include "app/http/router.hpp"

namespace zorv::routers::maintenance_routes {
void add_technician_routes(http::Router& r);
}  // namespace zorv::routers::maintenance_routes
