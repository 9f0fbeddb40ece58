#pragma once
// People tables: employees, shifts, schedules, time-clock punches, payroll entries and
// project allocations.
#include <string>
#include <vector>

#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table employees;
extern const db::Table hr_shifts;
extern const db::Table hr_employee_schedules;
extern const db::Table hr_timeclock_logs;
extern const db::Table hr_payrolls;
extern const db::Table hr_project_allocations;

// The values accepted for employees.labor_type and employees.sector.
extern const std::vector<std::string> kAllowedLaborTypes;
extern const std::vector<std::string> kAllowedSectors;
// The areas of the system (user sectors), written in capitals.
extern const std::vector<std::string> kUserSectorsUpper;

constexpr long long kStartMatricula = 50000;
}  // namespace zorv::models
