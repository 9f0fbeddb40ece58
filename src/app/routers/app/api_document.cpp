// The API document for integrators and the page that shows it.
#include "app/application.hpp"
#include "app/context.hpp"
#include "app/routers/routers.hpp"
#include "app/services/openapi.hpp"
#include "app/services/page_context.hpp"

namespace zorv::routers {

namespace {

http::Response document(Context& c) { return c.json(openapi::document(c.app.routes(), c.app.settings().app_version)); }

http::Response docs_page(Context& c) { return c.page("admin/api_docs.html", pages::page_context(c, c.user(), "admin")); }

}  // namespace

void add_api_document_routes(http::Router& r) {
    // Public: it shows what the route table already tells any caller (which paths exist and
    // whom they refuse), no data.
    r.get("/api/openapi.json", http::Access::Public, document, {.summary = "Este documento (OpenAPI 3.1)"});
    r.get("/api/docs", http::Access::Page, docs_page);
}

}  // namespace zorv::routers
