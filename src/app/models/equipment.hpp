#pragma once
// Equipment registry, hour-meter readings, weekly hours and the engine's pre-alerts.
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table equipments;
extern const db::Table horimeter_logs;
extern const db::Table weekly_hours;
extern const db::Table maintenance_alerts;
}  // namespace zorv::models
