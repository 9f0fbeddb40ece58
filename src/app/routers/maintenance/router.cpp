/*
 * Builds the maintenance router: each add function registers its own group of routes on the same
 * local Router, which is then returned by value. A new group has no effect until its add function
 * is called here.
 */
#include "app/routers/maintenance/equipment.hpp"
#include "app/routers/maintenance/plans.hpp"
#include "app/routers/maintenance/print.hpp"
#include "app/routers/maintenance/profile.hpp"
#include "app/routers/maintenance/technicians.hpp"
#include "app/routers/maintenance/work_orders.hpp"
#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router maintenance() {
    http::Router r;
    maintenance_routes::add_equipment_routes(r);
    maintenance_routes::add_reading_routes(r);
    maintenance_routes::add_alert_routes(r);
    maintenance_routes::add_work_order_routes(r);
    maintenance_routes::add_technician_routes(r);
    maintenance_routes::add_print_routes(r);
    maintenance_routes::add_plan_routes(r);
    maintenance_routes::add_profile_routes(r);
    return r;
}

}  // namespace zorv::routers
