#pragma once
// One router per area; the application mounts them in its table.
#include "app/http/router.hpp"

namespace zorv::routers {

http::Router dashboard();
http::Router admin();
http::Router maintenance();
http::Router warehouse();
http::Router tool_crib_api();
http::Router tool_crib_pages();
http::Router reports();
http::Router hr();
http::Router construction();
http::Router sync();
// The application's own routes: "/", health, version, favicon, offline page, static files.
http::Router application_routes();
// GET /api/openapi.json and its page /api/docs.
void add_api_document_routes(http::Router& r);

}  // namespace zorv::routers
