// The home page of a logged-in user.
#include "app/context.hpp"
#include "app/routers/dashboard/routes.hpp"
#include "app/services/dashboard.hpp"
#include "app/services/page_context.hpp"

namespace zorv::routers::dashboard_routes {

namespace {

http::Response dashboard_page(Context& c) {
    auto user = pages::page_user(c);
    if (!user) return pages::login_redirect();
    Json ctx = pages::page_context(c, *user, "dashboard");
    // A logged-in user without a tenant sees no company's figures.
    auto tenant = c.tenant();
    ctx["metrics"] = dashboard::page_metrics(c.db(), tenant.value_or(0));
    ctx["recent_maintenance"] = tenant ? dashboard::recent_maintenance(c.db(), *tenant) : Json::array();
    ctx["alerts"] = dashboard::page_alerts();
    ctx["critical_equipment"] = Json::array();
    return c.page("dashboard.html", std::move(ctx));
}

}  // namespace

void add_page_routes(http::Router& r) { r.get("/dashboard", dashboard_page); }

}  // namespace zorv::routers::dashboard_routes
