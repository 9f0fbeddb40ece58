/*
 * Builds the dashboard's router: the HTML page route first, then the JSON data routes.
 */
#include "app/routers/dashboard/routes.hpp"
#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router dashboard() {
    http::Router r;
    dashboard_routes::add_page_routes(r);
    dashboard_routes::add_data_routes(r);
    return r;
}

}  // namespace zorv::routers
