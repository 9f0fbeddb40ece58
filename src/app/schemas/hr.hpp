#pragma once
// Request shapes of the people and tool crib routes. Reading a shape refuses a body that
// does not fit with 422, every refusal of the body listed at once (the validators'
// messages are English, as everywhere).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/table.hpp"
#include "app/utils/json.hpp"

namespace zorv::schemas {

using Columns = std::vector<std::pair<std::string, db::Value>>;

// Employees: creation takes every required field; a change only the keys sent (a
// required field may not be sent as null).
Columns read_employee_create(const Json& body);
Columns read_employee_change(const Json& body);

// Shifts: "HH:MM" texts (five characters, ":" third).
Columns read_shift_create(const Json& body);
Columns read_shift_change(const Json& body);

Columns read_schedule_create(const Json& body);
Columns read_schedule_change(const Json& body);

// A time-clock punch: `action` "in" or "out".
Columns read_punch(const Json& body);

struct PayrollInput {
    int64_t employee_id = 0;
    std::string period;
    std::optional<double> base_salary;
    double overtime_hours = 0.0;
    double overtime_value = 0.0;
    double deductions = 0.0;
    std::optional<double> net_pay;
};
PayrollInput read_payroll(const Json& body);

Columns read_allocation(const Json& body);

// Tool crib: a loan (quantity above zero, 1.0 when absent) and a return.
struct LoanInput {
    int64_t employee_id = 0;
    int64_t material_id = 0;
    double quantity = 1.0;
    std::optional<std::string> notes;
};
LoanInput read_loan(const Json& body);

struct ReturnInput {
    std::optional<std::string> notes;
};
ReturnInput read_return(const Json& body);

}  // namespace zorv::schemas
