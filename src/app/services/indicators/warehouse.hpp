#pragma once
// Warehouse indicators of a tenant: ABC classification of the stock value, turnover,
// coverage, inventory accuracy and storage cost. Materials are grouped by their full
// category ("Sem categoria" without one). Each reads only the tenant's rows, in a few
// queries.
#include <optional>

#include "app/services/indicators/common.hpp"

namespace zorv::indicators {

// A period whose absent bounds default to `days` before now and now; its label shows the
// bounds as sent or the ISO texts of the defaults.
struct DefaultedPeriod {
    DateTime start, end;
    std::string label;
};
DefaultedPeriod defaulted_period(const Period& given, int days, DateTime now);

Json abc_analysis(db::Session& db, TenantId tenant);
Json stock_turnover(db::Session& db, TenantId tenant, const DefaultedPeriod& period);
Json stock_turnover_grouped(db::Session& db, TenantId tenant, const DefaultedPeriod& period);
Json stock_coverage(db::Session& db, TenantId tenant, const DefaultedPeriod& period);
// The inventory with that id (0 or absent: the latest processed).
Json inventory_accuracy_grouped(db::Session& db, TenantId tenant, std::optional<int64_t> inventory_id);
Json storage_cost(db::Session& db, TenantId tenant, const DefaultedPeriod& period);

}  // namespace zorv::indicators

namespace zorv::indicators {

// Purchase requests with `requested_date` in the period (open bounds when absent).
Json stockout_rate(db::Session& db, TenantId tenant, const Period& period);
Json request_service_time(db::Session& db, TenantId tenant, const Period& period);
// Approved or bought requests with `approved_date` in the period, per supplier.
Json supplier_performance(db::Session& db, TenantId tenant, const Period& period);

}  // namespace zorv::indicators
