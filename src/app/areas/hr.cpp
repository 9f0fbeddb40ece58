// People: employees, shifts and schedules, time clock, payroll and allocations.
#include "app/areas/area.hpp"
#include "app/models/hr.hpp"

namespace zorv::areas {

// Step 2 shares its numbering with the other areas, so the number must stay unique among them. The
// hr router is mounted with an empty prefix, so the menu paths below have to match its routes in
// full, "/hr" included.
Area hr() {
    using migrations::add_columns;
    Area a;
    a.name = "hr";
    a.tables = {&models::employees, &models::hr_shifts, &models::hr_employee_schedules, &models::hr_timeclock_logs,
                &models::hr_payrolls, &models::hr_project_allocations};
    a.migrations = {
        add_columns(2, models::employees, {"badge_code"}, "🔄 Aplicando migração employees.badge_code..."),
    };
    a.navigation = pages::NavArea{"hr",
        "Pessoas",
        "people",
        {
            {"Funcionários", "/hr/employees", "person-vcard"},
            {"Turnos e escalas", "/hr/schedules", "calendar-week"},
            {"Ponto", "/hr/time-tracking", "clock-history"},
            {"Folha", "/hr/payroll", "cash-stack"},
            {"Alocações", "/hr/allocations", "diagram-3"},
        }};
    return a;
}

}  // namespace zorv::areas
