// The indicator routes: each reads its query values, computes for the request tenant and
// answers the figures.
#include <date/date.h>

#include "app/context.hpp"
#include "app/routers/reports/routes.hpp"
#include "app/services/indicators/maintenance.hpp"

namespace zorv::routers::reports_routes {

namespace ind = indicators;

namespace {

ind::Period period(Context& c) { return ind::read_period(c.query("start_date"), c.query("end_date")); }
std::string group_by(Context& c, const std::string& fallback) { return c.query_or("group_by", fallback); }

int64_t required_int(Context& c, const std::string& name, std::vector<http::FieldError>& errors) {
    auto v = c.query_int(name);
    if (!v) errors.push_back(http::missing_field(Json::array({"query", name})));
    return v.value_or(0);
}

http::Response mttr(Context& c) { return c.json(ind::mttr(c.db(), c.tenant(), period(c))); }

http::Response mtbf(Context& c) {
    auto equipment_id = c.query_int("equipment_id");
    return c.json(ind::mtbf(c.db(), c.tenant(), period(c), equipment_id));
}

http::Response mttr_grouped(Context& c) {
    return c.json(ind::mttr_grouped(c.db(), c.tenant(), period(c), group_by(c, "equipment")));
}

http::Response mtbf_grouped(Context& c) {
    return c.json(ind::mtbf_grouped(c.db(), c.tenant(), period(c), group_by(c, "equipment")));
}

http::Response availability(Context& c) {
    return c.json(ind::availability(c.db(), c.tenant(), period(c), group_by(c, "category")));
}

http::Response availability_details(Context& c) {
    return c.json(
        ind::availability_details(c.db(), c.tenant(), period(c), group_by(c, "class"), c.query_or("label", "")));
}

http::Response utilization(Context& c) {
    auto year = c.query_int("year");
    auto month = c.query_int("month");
    return c.json(ind::utilization(c.db(), c.tenant(), year, month, c.query("week"), group_by(c, "category")));
}

http::Response exceeded_quota(Context& c) {
    std::vector<http::FieldError> errors;
    int64_t year = required_int(c, "year", errors);
    int64_t month = required_int(c, "month", errors);
    if (!errors.empty()) throw http::ValidationError(std::move(errors));
    return c.json(ind::exceeded_quota(c.db(), c.tenant(), year, month, c.query("category")));
}

http::Response maintenance_costs(Context& c) {
    return c.json(ind::maintenance_costs(c.db(), c.tenant(), period(c), group_by(c, "month")));
}

http::Response maintenance_costs_breakdown(Context& c) {
    ind::BreakdownQuery q;
    auto equipment = c.query("equipment");
    q.year = c.query_int("year");
    q.month = c.query_int("month");
    if (!equipment) throw http::ValidationError({http::missing_field(Json::array({"query", "equipment"}))});
    q.equipment = *equipment;
    q.start_date = c.query("start_date");
    q.end_date = c.query("end_date");
    return c.json(ind::maintenance_costs_breakdown(c.db(), c.tenant(), q));
}

http::Response technician_productivity(Context& c) {
    return c.json(ind::technician_productivity(c.db(), c.tenant(), period(c)));
}

http::Response backlog(Context& c) {
    auto year = c.query_int("year");
    if (!year || *year == 0) year = int(date::year_month_day{date::floor<date::days>(local_now())}.year());
    return c.json(ind::backlog(c.db(), c.tenant(), *year));
}

http::Response fuel_consumption(Context& c) {
    return c.json(ind::fuel_consumption(c.db(), c.tenant(), period(c), group_by(c, "equipment")));
}

}  // namespace

void add_maintenance_indicator_routes(http::Router& r) {
    using http::Access;
    const std::vector<http::QueryParam> period = {{"start_date", "string", nullptr, "Início do período (AAAA-MM-DD)"},
                                                  {"end_date", "string", nullptr, "Fim do período (AAAA-MM-DD)"}};
    r.get("/kpis/mttr", Access::Tenant, mttr,
          {.summary = "MTTR: tempo médio de reparo", .query = period, .answer = ind::mttr_schema});
    r.get("/kpis/mtbf", Access::Tenant, mtbf,
          {.summary = "MTBF: tempo médio entre falhas",
           .query = {period[0], period[1], {"equipment_id", "integer"}},
           .answer = ind::mtbf_schema});
    r.get("/kpis/mttr-grouped", Access::Tenant, mttr_grouped, {.summary = "MTTR por grupo"});
    r.get("/kpis/mtbf-grouped", Access::Tenant, mtbf_grouped, {.summary = "MTBF por grupo"});
    r.get("/availability", Access::Tenant, availability, {.summary = "Disponibilidade da frota"});
    r.get("/availability/details", Access::Tenant, availability_details, {.summary = "Disponibilidade por equipamento"});
    r.get("/utilization", Access::Tenant, utilization, {.summary = "Utilização dos equipamentos"});
    r.get("/exceeded-quota", Access::Tenant, exceeded_quota, {.summary = "Equipamentos acima da cota mensal"});
    r.get("/maintenance-costs", Access::Tenant, maintenance_costs, {.summary = "Custos de manutenção"});
    r.get("/maintenance-costs/breakdown", Access::Tenant, maintenance_costs_breakdown, {.summary = "Custos de manutenção detalhados"});
    r.get("/technician-productivity", Access::Tenant, technician_productivity, {.summary = "Produtividade dos técnicos"});
    r.get("/backlog", Access::Tenant, backlog, {.summary = "Backlog de manutenção"});
    r.get("/fuel-consumption", Access::Tenant, fuel_consumption, {.summary = "Consumo de combustível"});
}

}  // namespace zorv::routers::reports_routes
