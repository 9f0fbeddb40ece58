#pragma once
#include "app/http/router.hpp"

namespace zorv::routers::maintenance_routes {
// The equipment registry: lists, creation, change, deletion, CNPJ lookup, manuals.
void add_equipment_routes(http::Router& r);
// Hour-meter readings, the merged history and weekly hours.
void add_reading_routes(http::Router& r);
// The preventive alert lists and the work order raised from an alert.
void add_alert_routes(http::Router& r);
}  // namespace zorv::routers::maintenance_routes
