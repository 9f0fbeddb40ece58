/*
 * Builds the reports router by passing one empty router through the five route groups in turn and
 * returning it filled.
 */
#include "app/routers/reports/routes.hpp"
#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router reports() {
    http::Router r;
    reports_routes::add_construction_report_routes(r);
    reports_routes::add_maintenance_indicator_routes(r);
    reports_routes::add_warehouse_indicator_routes(r);
    reports_routes::add_report_pages(r);
    reports_routes::add_assistant_routes(r);
    return r;
}

}  // namespace zorv::routers
