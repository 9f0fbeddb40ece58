// The indicator routes: each reads its query values, computes for the request tenant and
// answers the figures.
#include <date/date.h>

#include "app/context.hpp"
#include "app/routers/reports/routes.hpp"
#include "app/services/indicators/maintenance.hpp"
#include "app/utils/json_schema.hpp"

namespace zorv::routers::reports_routes {

namespace ind = indicators;

namespace {

// Neither bound gets a default here, unlike the warehouse routes, whose period() also passes a
// number of days. What the client left out reaches the service as left out.
ind::Period period(Context& c) { return ind::read_period(c.query("start_date"), c.query("end_date")); }
// The fallback belongs to the route, not to this helper: "equipment" for the grouped MTTR and MTBF
// and for fuel, "category" for availability and utilization, "class" for the availability details
// and "month" for costs. Changing one changes what clients get when they send no group_by.
std::string group_by(Context& c, const std::string& fallback) { return c.query_or("group_by", fallback); }

// Records a missing value instead of throwing, so one answer can name several of them. The 0 it
// then returns is only a filler: the caller must look at errors before using any value read this
// way.
int64_t required_int(Context& c, const std::string& name, std::vector<http::FieldError>& errors) {
    auto v = c.query_int(name);
    if (!v) errors.push_back(http::missing_field(Json::array({"query", name})));
    return v.value_or(0);
}

http::Response mttr(Context& c) { return c.json(ind::mttr(c.db(), c.tenant(), period(c))); }

http::Response mtbf(Context& c) {
    // Stays optional all the way to the service: no id is passed on as no id, not as 0.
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
    // The grouping falls back to "class" here but to "category" in availability(). A client that
    // opens a group from that summary should therefore send group_by itself, or the label is
    // looked up under a different grouping.
    return c.json(
        ind::availability_details(c.db(), c.tenant(), period(c), group_by(c, "class"), c.query_or("label", "")));
}

// Takes a year, month and week instead of a start and end date. Each is handed on as an optional,
// and no current date is filled in here, in contrast to backlog().
http::Response utilization(Context& c) {
    auto year = c.query_int("year");
    auto month = c.query_int("month");
    return c.json(ind::utilization(c.db(), c.tenant(), year, month, c.query("week"), group_by(c, "category")));
}

http::Response exceeded_quota(Context& c) {
    std::vector<http::FieldError> errors;
    int64_t year = required_int(c, "year", errors);
    int64_t month = required_int(c, "month", errors);
    // Has to stand between the reads and the service call, since year and month may hold the
    // filler 0 at this point. With both left out, errors has two entries and the client learns of
    // both in one answer.
    if (!errors.empty()) throw http::ValidationError(std::move(errors));
    return c.json(ind::exceeded_quota(c.db(), c.tenant(), year, month, c.query("category")));
}

http::Response maintenance_costs(Context& c) {
    return c.json(ind::maintenance_costs(c.db(), c.tenant(), period(c), group_by(c, "month")));
}

// The one required value is the equipment, read as text and not as an id. The query carries both
// ways to name a time span, year with month and start with end date; choosing between them is left
// to the service.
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

// A missing year and a year of 0 both mean the current one, so the service always receives a
// definite year.
http::Response backlog(Context& c) {
    auto year = c.query_int("year");
    // The time is cut down to whole days because year_month_day is built from a day count:
    // 2024-03-15 13:40 becomes 2024-03-15 and then 2024. Around New Year it is the local clock
    // that decides which year is meant.
    if (!year || *year == 0) year = int(date::year_month_day{date::floor<date::days>(local_now())}.year());
    return c.json(ind::backlog(c.db(), c.tenant(), *year));
}

http::Response fuel_consumption(Context& c) {
    return c.json(ind::fuel_consumption(c.db(), c.tenant(), period(c), group_by(c, "equipment")));
}

// The answers' schemas, beside the routes that answer them.
namespace js = json_schema;

// {"grouped": [{"label", <figure>}], "overall": number} and what the indicator adds.
Json grouped(const char* figure, const js::Props& more = {}) {
    // grouped("mttr_hours") describes {"grouped": [{"label": text, "mttr_hours": number}],
    // "overall": number}. The figure's name has to match the key the service writes in its rows.
    js::Props props{{"grouped", js::array_of(js::object({{"label", js::text()}, {figure, js::number()}}))},
                    {"overall", js::number()}};
    // The extra fields join the same list as grouped and overall, so they are described on equal
    // terms with them.
    props.insert(props.end(), more.begin(), more.end());
    return js::object(props);
}

Json mttr_grouped_schema() { return grouped("mttr_hours"); }
Json mtbf_grouped_schema() { return grouped("mtbf_hours"); }
// Written out instead of built with grouped(), because that helper puts its extras into the first
// list of js::object, while these three fields belong in the second.
Json availability_schema() {
    return js::object({{"grouped", js::array_of(js::object({{"label", js::text()}, {"availability_percent", js::number()}}))},
                       {"overall", js::number()}},
                      {{"period_hours", js::number()}, {"has_data", js::boolean()}, {"work_orders_count", js::integer()}});
}
// The same split as in availability_schema, with has_data alone in the second list.
Json utilization_schema() {
    return js::object(
        {{"grouped", js::array_of(js::object({{"label", js::text()}, {"utilization_percent", js::number()}}))},
         {"overall", js::number()}},
        {{"has_data", js::boolean()}});
}

// One row per equipment, where prefix, class and category may be null. Here has_data and
// work_orders_count stand in the first list with the rest, whereas the availability summary keeps
// them in the second.
Json availability_details_schema() {
    Json item = js::object({{"equipment_id", js::integer()},
                            {"equipment", js::text()},
                            {"prefix", js::nullable(js::text())},
                            {"class", js::nullable(js::text())},
                            {"category", js::nullable(js::text())},
                            {"availability_percent", js::number()}});
    return js::object({{"group_by", js::text()},
                       {"label", js::text()},
                       {"period_hours", js::number()},
                       {"count", js::integer()},
                       {"items", js::array_of(std::move(item))},
                       {"has_data", js::boolean()},
                       {"work_orders_count", js::integer()}});
}

Json exceeded_quota_schema() {
    Json item = js::object({{"equipment", js::text()},
                            {"category", js::text()},
                            {"class", js::text()},
                            {"monthly_quota", js::number()},
                            {"used_hours", js::number()},
                            {"exceeded_hours", js::number()},
                            {"percentage", js::number()}});
    // The class and category tallies have the same shape, so one description is built and copied
    // into both places. It must not be moved at its first use, as item is.
    Json counts = js::array_of(js::object({{"label", js::text()}, {"count", js::integer()}}));
    return js::object({{"list", js::array_of(std::move(item))},
                       {"by_class", counts},
                       {"by_category", counts},
                       {"year", js::integer()},
                       {"month", js::integer()}});
}

// Grouped by month ("period") or by equipment; an unknown grouping answers null.
Json maintenance_costs_schema() {
    // period and equipment stand in the second list, apart from the two figures, because a row
    // carries one or the other according to the grouping. The null answer is why the whole array
    // is wrapped in nullable.
    return js::nullable(js::array_of(js::object({{"total_cost", js::number()}, {"work_orders_count", js::integer()}},
                                                {{"period", js::text()}, {"equipment", js::text()}})));
}

Json breakdown_schema() {
    Json summary = js::object({{"total_cost", js::number()},
                               {"materials_total", js::number()},
                               {"labor_total", js::number()},
                               {"other_total", js::number()}},
                              {{"fuel_quantity", js::number()}});
    // Says no more of a line than that it is an object. The same description serves five lists:
    // materials, labor, other_items and, under pending, work_orders and stock_movements. Giving
    // one of them named fields means giving it a description of its own.
    Json lines = js::array_of({{"type", "object"}});
    // The second list holds equipment_name and pending, so a client should not count on either;
    // fuel_quantity has the same standing within the summary.
    return js::object({{"equipment", js::text()},
                       {"period", js::text()},
                       {"summary", std::move(summary)},
                       {"materials", lines},
                       {"labor", lines},
                       {"other_items", lines}},
                      {{"equipment_name", js::text()},
                       {"pending", js::object({{"label", js::text()},
                                               {"work_orders", lines},
                                               {"stock_movements", lines}})}});
}

// A bare array with one object per technician, without a wrapping object or an overall figure.
Json productivity_schema() {
    return js::array_of(js::object({{"technician", js::text()},
                                    {"total_hours", js::number()},
                                    {"work_orders_count", js::integer()},
                                    {"avg_hours_per_os", js::number()}}));
}

// The months in evolution are numbers without a year, so they can only be read together with the
// year field beside them. That field also tells a client which year was used when it sent none.
Json backlog_schema() {
    return js::object({{"current_backlog", js::integer()},
                       {"evolution", js::array_of(js::object({{"month", js::integer()}, {"count", js::integer()}}))},
                       {"year", js::integer()}});
}

// Not built with grouped(): there is no overall here, and each row has a count and a cost beside
// its average.
Json fuel_consumption_schema() {
    return js::object({{"grouped", js::array_of(js::object({{"label", js::text()},
                                                            {"avg_consumption", js::number()},
                                                            {"events", js::integer()},
                                                            {"total_cost", js::number()}}))}});
}

}  // namespace

void add_maintenance_indicator_routes(http::Router& r) {
    using http::Access;
    // Inside this function the name period means this list and hides the helper function of the
    // same name. The list describes the two dates for the API document; the handlers read them
    // from the request on their own.
    const std::vector<http::QueryParam> period = {{"start_date", "string", nullptr, "Início do período (AAAA-MM-DD)"},
                                                  {"end_date", "string", nullptr, "Fim do período (AAAA-MM-DD)"}};
    r.get("/kpis/mttr", Access::Tenant, mttr,
          {.summary = "MTTR: tempo médio de reparo", .query = period, .answer = ind::mttr_schema});
    // Copies the two date entries and adds equipment_id, so a change to the shared list reaches
    // this route as well. Adding a third shared entry would need a change here too, since the
    // entries are picked by index.
    r.get("/kpis/mtbf", Access::Tenant, mtbf,
          {.summary = "MTBF: tempo médio entre falhas",
           .query = {period[0], period[1], {"equipment_id", "integer"}},
           .answer = ind::mtbf_schema});
    r.get("/kpis/mttr-grouped", Access::Tenant, mttr_grouped, {.summary = "MTTR por grupo", .answer = mttr_grouped_schema});
    r.get("/kpis/mtbf-grouped", Access::Tenant, mtbf_grouped, {.summary = "MTBF por grupo", .answer = mtbf_grouped_schema});
    r.get("/availability", Access::Tenant, availability, {.summary = "Disponibilidade da frota", .answer = availability_schema});
    r.get("/availability/details", Access::Tenant, availability_details, {.summary = "Disponibilidade por equipamento", .answer = availability_details_schema});
    r.get("/utilization", Access::Tenant, utilization, {.summary = "Utilização dos equipamentos", .answer = utilization_schema});
    r.get("/exceeded-quota", Access::Tenant, exceeded_quota, {.summary = "Equipamentos acima da cota mensal", .answer = exceeded_quota_schema});
    r.get("/maintenance-costs", Access::Tenant, maintenance_costs, {.summary = "Custos de manutenção", .answer = maintenance_costs_schema});
    r.get("/maintenance-costs/breakdown", Access::Tenant, maintenance_costs_breakdown, {.summary = "Custos de manutenção detalhados", .answer = breakdown_schema});
    r.get("/technician-productivity", Access::Tenant, technician_productivity, {.summary = "Produtividade dos técnicos", .answer = productivity_schema});
    r.get("/backlog", Access::Tenant, backlog, {.summary = "Backlog de manutenção", .answer = backlog_schema});
    r.get("/fuel-consumption", Access::Tenant, fuel_consumption, {.summary = "Consumo de combustível", .answer = fuel_consumption_schema});
}

}  // namespace zorv::routers::reports_routes
