#pragma once
// The API document (OpenAPI 3.1) of the JSON routes, written from the route table: each
// route under /api with its path and query parameters, who may call it, the headers that
// apply to it, the body it reads and the answer it gives, as its registration states them.
// Pages are left out.
#include <string>
#include <vector>

#include "app/http/router.hpp"
#include "app/utils/json.hpp"

namespace zorv::openapi {

Json document(const http::RouteTable& routes, const std::string& version);

// The routes the document describes: under /api, not pages; the first registration of a
// method and path (a later one is never reached).
std::vector<http::RouteTable::Listed> described_routes(const http::RouteTable& routes);

// The schemas of the common refusals, by name in the document's components.
Json error_schemas();

}  // namespace zorv::openapi
