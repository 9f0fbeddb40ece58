#pragma once
// Construction appropriation: macro stages hold sub-stages, sub-stages hold tasks, tasks
// hold their field measurements.
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table construction_macro_stages;
extern const db::Table construction_sub_stages;
extern const db::Table construction_tasks;
extern const db::Table construction_task_measurements;
}  // namespace zorv::models
