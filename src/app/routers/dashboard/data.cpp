// JSON routes of the dashboard: {"success": true, "data": ...}.
#include "app/context.hpp"
#include "app/routers/dashboard/routes.hpp"
#include "app/services/dashboard.hpp"

namespace zorv::routers::dashboard_routes {

namespace {

http::Response ok(Context& c, Json data) { return c.json(Json{{"success", true}, {"data", std::move(data)}}); }

http::Response metrics(Context& c) {
    int64_t tenant = c.current_tenant();
    return ok(c, dashboard::metrics(c.db(), tenant, local_now()));
}

// The chart routes report a database failure in the answer instead of failing.
http::Response chart(Context& c, dashboard::StatusChart which) {
    int64_t tenant = c.current_tenant();
    try {
        return ok(c, dashboard::status_chart(c.db(), tenant, which));
    } catch (const db::DatabaseError& e) {
        c.db().rollback();
        return c.json(Json{{"success", false}, {"error", e.what()}});
    }
}

http::Response os_by_status(Context& c) { return chart(c, dashboard::StatusChart::WorkOrders); }
http::Response equipment_by_status(Context& c) { return chart(c, dashboard::StatusChart::Equipment); }

http::Response recent_activities(Context& c) {
    int64_t tenant = c.current_tenant();
    return ok(c, dashboard::recent_activities(c.db(), tenant, local_now()));
}

http::Response equipment_status(Context& c) {
    int64_t tenant = c.current_tenant();
    return ok(c, dashboard::equipment_status(c.db(), tenant));
}

http::Response system_alerts(Context& c) {
    int64_t tenant = c.current_tenant();
    return ok(c, dashboard::system_alerts(c.db(), tenant, local_now()));
}

http::Response performance_data(Context& c) {
    c.current_tenant();
    return ok(c, dashboard::performance_data());
}

}  // namespace

void add_data_routes(http::Router& r) {
    r.get("/metrics", metrics);
    r.get("/charts/os-by-status", os_by_status);
    r.get("/charts/equipment-by-status", equipment_by_status);
    r.get("/recent-activities", recent_activities);
    r.get("/equipment-status", equipment_status);
    r.get("/alerts", system_alerts);
    r.get("/performance-data", performance_data);
}

}  // namespace zorv::routers::dashboard_routes
