// The API document for integrators and the page that shows it.
#include <map>
#include <string>

#include "app/application.hpp"
#include "app/context.hpp"
#include "app/routers/routers.hpp"
#include "app/services/openapi.hpp"
#include "app/services/page_context.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers {

namespace {

http::Response document(Context& c) { return c.json(openapi::document(c.app.routes(), c.app.settings().app_version)); }

// The operations of the document, grouped by area in the document's order: the page lists them
// with its own markup, so it reads at once, and loads the interactive explorer only on demand.
Json operation_groups(const Json& doc) {
    Json groups = Json::array();
    std::map<std::string, size_t> at;
    for (const auto& [path, methods] : doc["paths"].items()) {
        for (const auto& [method, op] : methods.items()) {
            std::string tag = op.contains("tags") && !op["tags"].empty() ? op["tags"][0].get<std::string>() : "";
            auto [it, fresh] = at.try_emplace(tag, groups.size());
            if (fresh) groups.push_back({{"tag", tag}, {"operations", Json::array()}});
            groups[it->second]["operations"].push_back({{"method", text::upper(method)},
                                                        {"method_class", method},
                                                        {"path", path},
                                                        {"summary", op.value("summary", "")},
                                                        {"operation_id", op.value("operationId", "")}});
        }
    }
    for (auto& g : groups) g["count"] = g["operations"].size();
    return groups;
}

http::Response docs_page(Context& c) {
    Json ctx = pages::page_context(c, c.user(), "admin");
    ctx["api_groups"] = operation_groups(openapi::document(c.app.routes(), c.app.settings().app_version));
    return c.page("admin/api_docs.html", ctx);
}

}  // namespace

void add_api_document_routes(http::Router& r) {
    // Public: it shows what the route table already tells any caller (which paths exist and
    // whom they refuse), no data.
    r.get("/api/openapi.json", http::Access::Public, document, {.summary = "Este documento (OpenAPI 3.1)"});
    r.get("/api/docs", http::Access::Page, docs_page);
}

}  // namespace zorv::routers
