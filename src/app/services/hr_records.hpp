#pragma once
// The records kept around the employee register: shifts, schedules, time-clock punches,
// payroll entries (with the default overtime computation) and project allocations.
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/session.hpp"
#include "app/tenant_id.hpp"
#include "app/schemas/hr.hpp"
#include "app/services/day_range.hpp"
#include "app/utils/json.hpp"

namespace zorv::hr_records {

struct Page {
    int64_t skip = 0;
    int64_t limit = 100;
};

// Filters apply when given and not 0 or empty.
struct Filter {
    std::optional<int64_t> employee_id;
    std::optional<std::string> text;  // payroll period or allocation project code
    DayRange days;                     // time-clock punches: the punch's day
};

Json list_shifts(db::Session& db, TenantId tenant, Page page);
Json create_shift(db::Session& db, TenantId tenant, const schemas::Columns& fields);
Json update_shift(db::Session& db, TenantId tenant, int64_t shift_id, const schemas::Columns& changes);
void delete_shift(db::Session& db, TenantId tenant, int64_t shift_id);

Json list_schedules(db::Session& db, TenantId tenant, const Filter& f, Page page);
Json create_schedule(db::Session& db, TenantId tenant, const schemas::Columns& fields);
Json update_schedule(db::Session& db, TenantId tenant, int64_t schedule_id, const schemas::Columns& changes);
void delete_schedule(db::Session& db, TenantId tenant, int64_t schedule_id);

Json list_punches(db::Session& db, TenantId tenant, const Filter& f, Page page);
Json create_punch(db::Session& db, TenantId tenant, const schemas::Columns& fields);

// Overtime value of an entry: the one given, or (when it is exactly 0 and there are
// overtime hours) hours × base / 220 × 1.5.
double overtime_value(double base_salary, double overtime_hours, double given_value);
Json list_payrolls(db::Session& db, TenantId tenant, const Filter& f, Page page);
Json create_payroll(db::Session& db, TenantId tenant, const schemas::PayrollInput& in);
void delete_payroll(db::Session& db, TenantId tenant, int64_t payroll_id);

Json list_allocations(db::Session& db, TenantId tenant, const Filter& f, Page page);
Json create_allocation(db::Session& db, TenantId tenant, const schemas::Columns& fields);
void delete_allocation(db::Session& db, TenantId tenant, int64_t allocation_id);

// The rows these answer and their lists, for the API document.
Json shift_schema();
Json schedule_schema();
Json punch_schema();
Json payroll_schema();
Json allocation_schema();
Json shift_list_schema();
Json schedule_list_schema();
Json punch_list_schema();
Json payroll_list_schema();
Json allocation_list_schema();

}  // namespace zorv::hr_records
