#pragma once
// The home page figures: counts over the tenant's equipment, work orders and
// materials, the two status charts, the activity feed, the equipment list and the
// system alerts. Every function reads only and takes the clock from its caller, so
// "now" and "today" are whatever the caller says (the routes pass local_now()).
#include <cstdint>
#include <string>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"
#include "app/utils/time.hpp"

namespace zorv::dashboard {

// Elapsed time from `then` to `now` in words: "Há 3 dias", "Há 2 horas", "Há 5 minutos"
// (whole days first, then whole hours once past 3600 seconds, then whole minutes).
// A time after `now` reads as no time elapsed.
std::string relative_time(DateTime then, DateTime now);

// The figures of the metrics cards.
Json metrics(db::Session& db, TenantId tenant, DateTime now);

// {"labels": [status...], "data": [count...]} grouped by the status column of
// work orders or of equipment.
enum class StatusChart { WorkOrders, Equipment };
Json status_chart(db::Session& db, TenantId tenant, StatusChart which);

// Up to 10 activities, newest first, merged from work orders, stock movements,
// fuellings, new equipment and low-stock materials.
Json recent_activities(db::Session& db, TenantId tenant, DateTime now);

// Every equipment with its shown status and colour.
Json equipment_status(db::Session& db, TenantId tenant);

// Overdue maintenance and low stock alerts, each only when it counts something.
Json system_alerts(db::Session& db, TenantId tenant, DateTime now);

// The (still empty) monthly efficiency and availability chart.
Json performance_data();

// What the page itself renders before its script asks for the live figures.
Json page_metrics(db::Session& db, TenantId tenant);
// The page's five newest work orders: the context keys, plus "number" and "equipment_label"
// (prefix · name, empty when the order has no equipment) for what the page shows.
Json recent_maintenance(db::Session& db, TenantId tenant);
Json page_alerts();

}  // namespace zorv::dashboard
