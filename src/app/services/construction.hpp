#pragma once
// Construction appropriation: the default stage hierarchy of each tenant, tasks with their
// planned labour and equipment costs, measurements with the realized ones, and the
// progress figures of the appropriation page and the construction reports.
#include <cstdint>
#include <string>

#include "app/database/session.hpp"
#include "app/schemas/construction.hpp"
#include "app/utils/json.hpp"

namespace zorv::construction {

// Cost rules over resource lines (objects whose keys are numbers or numeric text; an
// absent, null, empty or zero value counts as 0). An unreadable value throws
// std::runtime_error; a total that is not finite is refused with 400.
double labor_plan_cost(const Json& lines);       // quantity × unit_value
double equipment_plan_cost(const Json& lines);   // quantity × tariff × hours
double labor_realized_cost(const Json& lines);   // quantity × unit_value × time_qty (≤ 0 counts 1)
double equipment_used_cost(const Json& lines);   // hours × tariff

// Creates the default macro stages and sub-stages the tenant lacks, compared by name
// (a deleted default still exists by name and is not created again). Safe when several
// requests of one tenant run it at once: the rows are created once. Answers how many
// rows it created. Commits what it creates; reads first and writes only when needed.
int ensure_default_construction_hierarchy(db::Session& db, TenantId tenant);

// The appropriation page's `hierarchy`: active macro stages, their active sub-stages
// with progress, and every task of each with its executed quantity and percent.
Json appropriation_hierarchy(db::Session& db, TenantId tenant);
// "bg-success" from 100, "bg-primary" above 50, else "bg-danger".
std::string progress_color_class(double progress_avg);

// The JSON routes (each commits; refusals leave the data unchanged).
Json create_task(db::Session& db, TenantId tenant, const schemas::TaskInput& in);
Json add_task_measurement(db::Session& db, TenantId tenant, int64_t task_id, const Json& body);
Json create_substage(db::Session& db, TenantId tenant, const schemas::SubStageInput& in);
Json update_substage_contract(db::Session& db, TenantId tenant, int64_t sub_stage_id, const Json& body);
Json delete_substage(db::Session& db, TenantId tenant, int64_t sub_stage_id);

// Reports: the short axis label of a macro stage, the page's `macros`, and the two
// chart series of one macro stage (its active sub-stages, in page order).
std::string macro_abbreviation(const std::string& name);
Json report_macros(db::Session& db, TenantId tenant);
Json progress_by_substage(db::Session& db, TenantId tenant, int64_t macro_id);
Json planned_cost_by_substage(db::Session& db, TenantId tenant, int64_t macro_id);

}  // namespace zorv::construction
