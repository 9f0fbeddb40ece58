/*
 * Declares the function that puts the auth routes on a router.
 */
#pragma once
#include "app/http/router.hpp"

namespace zorv::routers::admin_routes {
void add_auth_routes(http::Router& r);
}
