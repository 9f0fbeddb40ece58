// People: the employee register with its badge, and the shift, schedule, time-clock,
// payroll and allocation records, with their pages.
#include "app/http/header_values.hpp"
#include "app/models/hr.hpp"
#include "app/routers/routers.hpp"
#include "app/schemas/hr.hpp"
#include "app/services/employees.hpp"
#include "app/services/hr_records.hpp"
#include "app/services/page_context.hpp"

namespace zorv::routers {

namespace {

const Json& body(Context& c) {
    static const Json empty = Json::object();
    if (!c.has_body()) return empty;
    return c.json_body();
}

// A page of the people area: its data comes from the routes below.
http::Handler page(std::string template_name) {
    return [template_name](Context& c) {
        auto user = pages::page_user(c);
        if (!user) return pages::login_redirect();
        return c.page(template_name, pages::page_context(c, *user, "hr"));
    };
}

hr_records::Page page_of(Context& c) { return {c.query_int_or("skip", 0), c.query_int_or("limit", 100)}; }

hr_records::Filter filter_of(Context& c, const char* text_key = nullptr) {
    hr_records::Filter f;
    f.employee_id = c.query_int("employee_id");
    if (text_key) f.text = c.query(text_key);
    return f;
}

http::Response success(Context& c) { return c.json({{"success", true}}); }

// ---- employees ---------------------------------------------------------------------

http::Response list_employees(Context& c) {
    int64_t tenant = c.current_tenant();
    bool active_only = c.query_bool("active_only").value_or(true);
    return c.json(employees::list_employees(c.db(), tenant, c.query_int_or("skip", 0), c.query_int_or("limit", 100),
                                            active_only));
}

http::Response one_employee(Context& c) {
    int64_t tenant = c.current_tenant();
    return c.json(employees::employee_json(employees::require_employee(c.db(), tenant, c.path_int("employee_id"))));
}

http::Response employee_by_matricula(Context& c) {
    int64_t tenant = c.current_tenant();
    return c.json(employees::employee_by_matricula(c.db(), tenant, c.path_int("matricula")));
}

http::Response create_employee(Context& c) {
    int64_t tenant = c.current_tenant();
    auto fields = schemas::read_employee_create(body(c));
    return c.json(employees::create_employee(c.db(), tenant, fields));
}

http::Response update_employee(Context& c) {
    int64_t tenant = c.current_tenant();
    auto changes = schemas::read_employee_change(body(c));
    return c.json(employees::update_employee(c.db(), tenant, c.path_int("employee_id"), changes));
}

http::Response delete_employee(Context& c) {
    int64_t tenant = c.current_tenant();
    employees::delete_employee(c.db(), tenant, c.path_int("employee_id"));
    return success(c);
}

http::Response next_matricula(Context& c) {
    c.current_tenant();
    return c.json({{"next_matricula", employees::next_matricula(c.db())}});
}

http::Response badge(Context& c) {
    int64_t tenant = c.current_tenant();
    auto b = employees::employee_badge(c.db(), tenant, c.path_int("employee_id"));
    auto r = http::Response::text(200, std::move(b.pdf), "application/pdf");
    r.headers.set("Content-Disposition", http::content_disposition("attachment", b.file_name, true));
    return r;
}

http::Response sectors(Context& c) { return c.json({{"success", true}, {"data", models::kUserSectorsUpper}}); }
http::Response labor_types(Context& c) { return c.json({{"success", true}, {"data", models::kAllowedLaborTypes}}); }

// ---- shifts and schedules ----------------------------------------------------------

http::Response list_shifts(Context& c) {
    int64_t tenant = c.current_tenant();
    return c.json(hr_records::list_shifts(c.db(), tenant, page_of(c)));
}
http::Response create_shift(Context& c) {
    int64_t tenant = c.current_tenant();
    auto fields = schemas::read_shift_create(body(c));
    return c.json(hr_records::create_shift(c.db(), tenant, fields));
}
http::Response update_shift(Context& c) {
    int64_t tenant = c.current_tenant();
    auto changes = schemas::read_shift_change(body(c));
    return c.json(hr_records::update_shift(c.db(), tenant, c.path_int("shift_id"), changes));
}
http::Response delete_shift(Context& c) {
    int64_t tenant = c.current_tenant();
    hr_records::delete_shift(c.db(), tenant, c.path_int("shift_id"));
    return success(c);
}

http::Response list_schedules(Context& c) {
    int64_t tenant = c.current_tenant();
    return c.json(hr_records::list_schedules(c.db(), tenant, filter_of(c), page_of(c)));
}
http::Response create_schedule(Context& c) {
    int64_t tenant = c.current_tenant();
    auto fields = schemas::read_schedule_create(body(c));
    return c.json(hr_records::create_schedule(c.db(), tenant, fields));
}
http::Response update_schedule(Context& c) {
    int64_t tenant = c.current_tenant();
    auto changes = schemas::read_schedule_change(body(c));
    return c.json(hr_records::update_schedule(c.db(), tenant, c.path_int("schedule_id"), changes));
}
http::Response delete_schedule(Context& c) {
    int64_t tenant = c.current_tenant();
    hr_records::delete_schedule(c.db(), tenant, c.path_int("schedule_id"));
    return success(c);
}

// ---- time clock, payroll, allocations -----------------------------------------------

http::Response list_punches(Context& c) {
    int64_t tenant = c.current_tenant();
    return c.json(hr_records::list_punches(c.db(), tenant, filter_of(c), page_of(c)));
}
http::Response create_punch(Context& c) {
    int64_t tenant = c.current_tenant();
    auto fields = schemas::read_punch(body(c));
    return c.json(hr_records::create_punch(c.db(), tenant, fields));
}

http::Response list_payrolls(Context& c) {
    int64_t tenant = c.current_tenant();
    return c.json(hr_records::list_payrolls(c.db(), tenant, filter_of(c, "period"), page_of(c)));
}
http::Response create_payroll(Context& c) {
    int64_t tenant = c.current_tenant();
    auto in = schemas::read_payroll(body(c));
    return c.json(hr_records::create_payroll(c.db(), tenant, in));
}
http::Response delete_payroll(Context& c) {
    int64_t tenant = c.current_tenant();
    hr_records::delete_payroll(c.db(), tenant, c.path_int("payroll_id"));
    return success(c);
}

http::Response list_allocations(Context& c) {
    int64_t tenant = c.current_tenant();
    return c.json(hr_records::list_allocations(c.db(), tenant, filter_of(c, "project_code"), page_of(c)));
}
http::Response create_allocation(Context& c) {
    int64_t tenant = c.current_tenant();
    auto fields = schemas::read_allocation(body(c));
    return c.json(hr_records::create_allocation(c.db(), tenant, fields));
}
http::Response delete_allocation(Context& c) {
    int64_t tenant = c.current_tenant();
    hr_records::delete_allocation(c.db(), tenant, c.path_int("allocation_id"));
    return success(c);
}

}  // namespace

http::Router hr() {
    http::Router r;
    r.get("/hr/employees", page("hr/employees.html"));
    r.get("/hr/schedules", page("hr/schedules.html"));
    r.get("/hr/payroll", page("hr/payroll.html"));
    r.get("/hr/time-tracking", page("hr/time_tracking.html"));
    r.get("/hr/allocations", page("hr/allocations.html"));

    r.get("/api/hr/employees", list_employees);
    r.post("/api/hr/employees", create_employee);
    r.get("/api/hr/employees/by-matricula/{matricula}", employee_by_matricula);
    r.get("/api/hr/employees/{employee_id}", one_employee);
    r.put("/api/hr/employees/{employee_id}", update_employee);
    r.del("/api/hr/employees/{employee_id}", delete_employee);
    r.get("/api/hr/employees/{employee_id}/badge", badge);
    r.get("/api/hr/next-matricula", next_matricula);
    r.get("/api/hr/sectors", sectors);
    r.get("/api/hr/labor-types", labor_types);

    r.get("/api/hr/shifts", list_shifts);
    r.post("/api/hr/shifts", create_shift);
    r.put("/api/hr/shifts/{shift_id}", update_shift);
    r.del("/api/hr/shifts/{shift_id}", delete_shift);
    r.get("/api/hr/schedules", list_schedules);
    r.post("/api/hr/schedules", create_schedule);
    r.put("/api/hr/schedules/{schedule_id}", update_schedule);
    r.del("/api/hr/schedules/{schedule_id}", delete_schedule);
    r.get("/api/hr/timeclock", list_punches);
    r.post("/api/hr/timeclock", create_punch);
    r.get("/api/hr/payrolls", list_payrolls);
    r.post("/api/hr/payrolls", create_payroll);
    r.del("/api/hr/payrolls/{payroll_id}", delete_payroll);
    r.get("/api/hr/allocations", list_allocations);
    r.post("/api/hr/allocations", create_allocation);
    r.del("/api/hr/allocations/{allocation_id}", delete_allocation);
    return r;
}

}  // namespace zorv::routers
