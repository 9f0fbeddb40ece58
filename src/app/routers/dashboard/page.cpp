// The home page of a logged-in user.
#include "app/context.hpp"
#include "app/routers/dashboard/routes.hpp"
#include "app/services/dashboard.hpp"
#include "app/services/page_context.hpp"

namespace zorv::routers::dashboard_routes {

namespace {

http::Response dashboard_page(Context& c) {
    Json ctx = pages::page_context(c, c.user(), "dashboard");
    // A logged-in user without a tenant sees no company's figures (no tenant has id 0).
    auto tenant = c.request_tenant();
    ctx["metrics"] = dashboard::page_metrics(c.db(), tenant.value_or(TenantId(0)));
    ctx["recent_maintenance"] = tenant ? dashboard::recent_maintenance(c.db(), *tenant) : Json::array();
    ctx["alerts"] = dashboard::page_alerts();
    ctx["critical_equipment"] = Json::array();
    return c.page("dashboard.html", std::move(ctx));
}

}  // namespace

void add_page_routes(http::Router& r) { r.get("/dashboard", http::Access::Page, dashboard_page); }

}  // namespace zorv::routers::dashboard_routes
