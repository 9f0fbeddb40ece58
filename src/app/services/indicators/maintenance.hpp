#pragma once
// Maintenance indicators of a tenant: MTTR and MTBF, availability, utilization, exceeded
// quota, maintenance costs and their breakdown, technician productivity, backlog and fuel
// consumption. Each answers the JSON the report routes send and reads only the given
// tenant's rows, in a few queries whatever the fleet's size.
#include <optional>
#include <string>

#include "app/services/indicators/common.hpp"

namespace zorv::indicators {

// Closed work orders with both times, completed in the period: mean repair hours.
Json mttr(db::Session& db, TenantId tenant, const Period& period);
// The schemas of mttr's and mtbf's answers, for the API document.
Json mttr_schema();
Json mtbf_schema();
// Mean hours between consecutive corrective closures (of one equipment when given).
Json mtbf(db::Session& db, TenantId tenant, const Period& period, std::optional<int64_t> equipment_id);
// group_by "equipment" labels by prefix; anything else by category.
Json mttr_grouped(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by);
Json mtbf_grouped(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by);

// Availability: end defaults to now, start to 30 days before the end.
Json availability(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by);
Json availability_details(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by,
                          const std::string& label);
// year, month: 0 or absent count as absent; week: a week key "YYYY-Www".
Json utilization(db::Session& db, TenantId tenant, std::optional<int64_t> year, std::optional<int64_t> month,
                 const std::optional<std::string>& week, const std::string& group_by);
Json exceeded_quota(db::Session& db, TenantId tenant, int64_t year, int64_t month,
                    const std::optional<std::string>& category);

// Costs of closed work orders per month ("month") or per equipment ("equipment"); null for
// any other grouping.
Json maintenance_costs(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by);

struct BreakdownQuery {
    std::string equipment;  // prefix
    std::optional<int64_t> year, month;
    std::optional<std::string> start_date, end_date;
};
Json maintenance_costs_breakdown(db::Session& db, TenantId tenant, const BreakdownQuery& q);

Json technician_productivity(db::Session& db, TenantId tenant, const Period& period);
// Open work orders now, and those still open per month of creation in `year`.
Json backlog(db::Session& db, TenantId tenant, int64_t year);

// Fuellings per equipment ("equipment"), model ("model") or category ("category").
Json fuel_consumption(db::Session& db, TenantId tenant, const Period& period, const std::string& group_by);

// The small JSON summaries of the report pages.
Json maintenance_summary(db::Session& db, TenantId tenant, const Period& label_only);
Json warehouse_summary(db::Session& db, TenantId tenant, const Period& label_only);

}  // namespace zorv::indicators
