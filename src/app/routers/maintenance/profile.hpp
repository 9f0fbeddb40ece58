#pragma once
// The equipment technical profile routes.
#include "app/http/router.hpp"

namespace zorv::routers::maintenance_routes {
void add_profile_routes(http::Router& r);
}  // namespace zorv::routers::maintenance_routes
