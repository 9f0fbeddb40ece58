/*
 * Lists, creates, changes and deletes the HR records, with the shared work done by a few helpers
 * that take the table, its public columns and the tenant. Lists filter on tenant_id in their SQL,
 * and inserts add it to the row. Changes and deletions first look the row up in the tenant,
 * because the database calls that follow take only an id. Each write commits before it returns.
 * Payroll entries and allocations also check the employee first, and payroll fills in the amounts
 * that were not given.
 */
#include "app/services/hr_records.hpp"

#include "app/http/errors.hpp"
#include "app/models/hr.hpp"
#include "app/services/employees.hpp"

namespace zorv::hr_records {

namespace {

using Keys = std::initializer_list<std::string_view>;

// These lists decide which columns leave the service, and the schema functions at the end use the
// same ones, so a column added here appears in both the answer and the API document. tenant_id is
// in none of them.
const Keys kShiftKeys{"id", "name", "start_time", "end_time", "break_minutes", "created_at"};
const Keys kScheduleKeys{"id", "employee_id", "shift_id", "valid_from", "valid_to", "weekly_hours", "created_at"};
const Keys kPunchKeys{"id", "employee_id", "timestamp", "action", "source", "note"};
const Keys kPayrollKeys{"id",         "employee_id", "period",  "base_salary", "overtime_hours",
                            "overtime_value", "deductions", "net_pay", "processed_at"};
const Keys kAllocationKeys{"id", "employee_id", "project_code", "start_date", "end_date", "allocation_percent",
                               "created_at"};

// Gives the row or ends the request with a 404 carrying the caller's message.
db::Row require(db::Session& db, const db::Table& t, TenantId tenant, int64_t id, const char* not_found) {
    auto row = db.find(t, id, tenant);
    if (!row) throw http::HttpError(404, not_found);
    return *row;
}

// One list of a table in the tenant: the filters given, the order, the page.
Json list(db::Session& db, const db::Table& t, Keys keys, TenantId tenant, const Filter& f, const char* text_column,
          const char* order, Page page, const char* day_column = nullptr) {
    // Table, column and order names are joined into the SQL as text, so they must stay constants
    // of this code; values from the request go through the placeholders. Parameters must be
    // appended in the order their question marks appear.
    std::string sql = t.select_all() + " WHERE tenant_id = ?";
    db::Params params{tenant};
    if (f.employee_id && *f.employee_id != 0) {
        sql += " AND employee_id = ?";
        params.emplace_back(*f.employee_id);
    }
    // Tables without a text filter pass a null column, and then `f.text` is ignored.
    if (text_column && f.text && !f.text->empty()) {
        sql += std::string(" AND ") + text_column + " = ?";
        params.emplace_back(*f.text);
    }
    // Extends both the SQL and the parameters, so it has to run before ORDER BY is added.
    if (day_column) f.days.apply(sql, params, day_column);
    sql += std::string(" ORDER BY ") + order + " LIMIT ? OFFSET ?";
    // Limit goes before skip to match the placeholders. Negative values become 0: PostgreSQL
    // rejects a negative LIMIT and SQLite reads it as no limit at all.
    params.emplace_back(std::max<int64_t>(page.limit, 0));
    params.emplace_back(std::max<int64_t>(page.skip, 0));
    Json out = Json::array();
    for (const auto& row : db.query(sql, params)) out.push_back(t.row_json(row, keys));
    return out;
}

// `row` is a copy, so adding the tenant leaves the caller's columns alone. The stored row is read
// back so that the answer also shows columns that were not passed in, such as the id.
Json insert(db::Session& db, const db::Table& t, Keys keys, TenantId tenant, schemas::Columns row) {
    row.emplace_back("tenant_id", tenant);
    int64_t id = db.insert(t, row);
    db.commit();
    return t.row_json(*db.find(t, id, tenant), keys);
}

// The first require keeps a tenant from changing another's row, since the update goes by id alone.
// The second reads the row again to answer the stored values.
Json change(db::Session& db, const db::Table& t, Keys keys, TenantId tenant, int64_t id, const schemas::Columns& changes,
            const char* not_found) {
    require(db, t, tenant, id, not_found);
    db.update(t, id, changes);
    db.commit();
    return t.row_json(require(db, t, tenant, id, not_found), keys);
}

// The lookup gives the 404 and the tenant check; the removal itself knows only the id.
void remove(db::Session& db, const db::Table& t, TenantId tenant, int64_t id, const char* not_found) {
    require(db, t, tenant, id, not_found);
    db.remove(t, id);
    db.commit();
}

constexpr const char* kShiftMissing = "Turno/Escala não encontrado";
constexpr const char* kScheduleMissing = "Escala/Jornada não encontrada";

}  // namespace

// The empty filter leaves the tenant as the only condition.
Json list_shifts(db::Session& db, TenantId tenant, Page page) {
    return list(db, models::hr_shifts, kShiftKeys, tenant, {}, nullptr, "id", page);
}
Json create_shift(db::Session& db, TenantId tenant, const schemas::Columns& fields) {
    return insert(db, models::hr_shifts, kShiftKeys, tenant, fields);
}
Json update_shift(db::Session& db, TenantId tenant, int64_t shift_id, const schemas::Columns& changes) {
    return change(db, models::hr_shifts, kShiftKeys, tenant, shift_id, changes, kShiftMissing);
}
void delete_shift(db::Session& db, TenantId tenant, int64_t shift_id) {
    remove(db, models::hr_shifts, tenant, shift_id, kShiftMissing);
}

// Starting dates can repeat, so the id settles ties; without it rows could move between pages. The
// other lists sorted by a date do the same.
Json list_schedules(db::Session& db, TenantId tenant, const Filter& f, Page page) {
    return list(db, models::hr_employee_schedules, kScheduleKeys, tenant, f, nullptr, "valid_from DESC, id DESC", page);
}
Json create_schedule(db::Session& db, TenantId tenant, const schemas::Columns& fields) {
    return insert(db, models::hr_employee_schedules, kScheduleKeys, tenant, fields);
}
Json update_schedule(db::Session& db, TenantId tenant, int64_t schedule_id, const schemas::Columns& changes) {
    return change(db, models::hr_employee_schedules, kScheduleKeys, tenant, schedule_id, changes, kScheduleMissing);
}
void delete_schedule(db::Session& db, TenantId tenant, int64_t schedule_id) {
    remove(db, models::hr_employee_schedules, tenant, schedule_id, kScheduleMissing);
}

// The only list that passes a day column, so `f.days` has an effect here alone.
Json list_punches(db::Session& db, TenantId tenant, const Filter& f, Page page) {
    return list(db, models::hr_timeclock_logs, kPunchKeys, tenant, f, nullptr, "timestamp DESC, id DESC", page,
                "hr_timeclock_logs.timestamp");
}
Json create_punch(db::Session& db, TenantId tenant, const schemas::Columns& fields) {
    return insert(db, models::hr_timeclock_logs, kPunchKeys, tenant, fields);
}

// With a base of 2200 and 10 hours, an hour is worth 2200 / 220 = 10, or 15 with the 1.5 factor,
// and the result is 150. A given value other than 0 is kept, and without overtime hours the given
// value is returned even when it is 0.
double overtime_value(double base_salary, double overtime_hours, double given_value) {
    if (overtime_hours > 0 && given_value == 0.0) return overtime_hours * (base_salary / 220.0) * 1.5;
    return given_value;
}

Json list_payrolls(db::Session& db, TenantId tenant, const Filter& f, Page page) {
    return list(db, models::hr_payrolls, kPayrollKeys, tenant, f, "period", "processed_at DESC, id DESC", page);
}

// The employee is loaded first, both to check the tenant and to supply the salary. With base 2200,
// 10 overtime hours, no overtime value and deductions of 100, the net pay is 2200 + 150 - 100 =
// 2250.
Json create_payroll(db::Session& db, TenantId tenant, const schemas::PayrollInput& in) {
    auto employee = employees::require_employee(db, tenant, in.employee_id);
    // Only an absent base falls back to the initial salary; a given 0 stays 0 and makes the
    // computed overtime 0 as well.
    double base = in.base_salary ? *in.base_salary : employee["initial_salary"].double_or(0.0);
    double overtime = overtime_value(base, in.overtime_hours, in.overtime_value);
    // A given net pay is stored as it is, without comparing it with the other amounts.
    double net = in.net_pay ? *in.net_pay : base + overtime - in.deductions;
    return insert(db, models::hr_payrolls, kPayrollKeys, tenant,
                  {{"employee_id", in.employee_id},
                   {"period", in.period},
                   {"base_salary", base},
                   {"overtime_hours", in.overtime_hours},
                   {"overtime_value", overtime},
                   {"deductions", in.deductions},
                   {"net_pay", net}});
}

void delete_payroll(db::Session& db, TenantId tenant, int64_t payroll_id) {
    remove(db, models::hr_payrolls, tenant, payroll_id, "Folha não encontrada");
}

Json list_allocations(db::Session& db, TenantId tenant, const Filter& f, Page page) {
    return list(db, models::hr_project_allocations, kAllocationKeys, tenant, f, "project_code", "created_at DESC, id DESC",
                page);
}

// The fields arrive as name and value pairs, so the employee id is searched for by name. If it is
// absent or null, 0 goes to the employee check.
Json create_allocation(db::Session& db, TenantId tenant, const schemas::Columns& fields) {
    int64_t employee_id = 0;
    for (const auto& [k, v] : fields)
        if (k == "employee_id") employee_id = v.int_or(0);
    employees::require_employee(db, tenant, employee_id);
    return insert(db, models::hr_project_allocations, kAllocationKeys, tenant, fields);
}

void delete_allocation(db::Session& db, TenantId tenant, int64_t allocation_id) {
    remove(db, models::hr_project_allocations, tenant, allocation_id, "Alocação não encontrada");
}

Json shift_schema() { return models::hr_shifts.row_schema(kShiftKeys); }
Json schedule_schema() { return models::hr_employee_schedules.row_schema(kScheduleKeys); }
Json punch_schema() { return models::hr_timeclock_logs.row_schema(kPunchKeys); }
Json payroll_schema() { return models::hr_payrolls.row_schema(kPayrollKeys); }
Json allocation_schema() { return models::hr_project_allocations.row_schema(kAllocationKeys); }
Json shift_list_schema() { return {{"type", "array"}, {"items", shift_schema()}}; }
Json schedule_list_schema() { return {{"type", "array"}, {"items", schedule_schema()}}; }
Json punch_list_schema() { return {{"type", "array"}, {"items", punch_schema()}}; }
Json payroll_list_schema() { return {{"type", "array"}, {"items", payroll_schema()}}; }
Json allocation_list_schema() { return {{"type", "array"}, {"items", allocation_schema()}}; }

}  // namespace zorv::hr_records
