#pragma once
// The dashboard's page and the JSON routes that fill its cards.
#include "app/http/router.hpp"

namespace zorv::routers::dashboard_routes {

void add_page_routes(http::Router& r);
void add_data_routes(http::Router& r);

}  // namespace zorv::routers::dashboard_routes
