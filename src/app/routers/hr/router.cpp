// People: the employee register with its badge, and the shift, schedule, time-clock,
// payroll and allocation records, with their pages.
#include "app/http/header_values.hpp"
#include "app/models/hr.hpp"
#include "app/routers/routers.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/schemas/hr.hpp"
#include "app/services/employees.hpp"
#include "app/services/hr_records.hpp"
#include "app/services/page_context.hpp"

namespace zorv::routers {

namespace {

// A request without a body is read as an empty object, so the schema readers judge missing fields
// just as they would for {}. The empty object is static because the function returns a reference,
// which must stay valid after the call.
const Json& body(Context& c) {
    static const Json empty = Json::object();
    if (!c.has_body()) return empty;
    return c.json_body();
}

// A page of the people area: its data comes from the routes below.
http::Handler page(std::string template_name) {
    // The template name is captured by copy: the handler runs long after page() has returned, when
    // a reference to its parameter would dangle. The context is built inside the lambda, so it
    // belongs to the user of the current request.
    return [template_name](Context& c) { return c.page(template_name, pages::page_context(c, c.user(), "hr")); };
}

// Without parameters this gives {0, 100}; with ?skip=100&limit=50 it gives {100, 50}. The punch
// route repeats these defaults in its published query, so change both together.
hr_records::Page page_of(Context& c) { return {c.query_int_or("skip", 0), c.query_int_or("limit", 100)}; }

// text_key names the query parameter that fills Filter::text. With the default nullptr, text keeps
// its initial value and employee_id is the one parameter read. The days field is not set here;
// list_punches adds it.
hr_records::Filter filter_of(Context& c, const char* text_key = nullptr) {
    hr_records::Filter f;
    // No fallback is given, unlike in page_of, so a request without employee_id is not turned into
    // a search for some default employee.
    f.employee_id = c.query_int("employee_id");
    if (text_key) f.text = c.query(text_key);
    return f;
}

// The shared answer of the delete handlers. They call it after the service has returned, so a
// deletion that throws never reports success.
http::Response success(Context& c) { return c.json({{"success", true}}); }

// ---- employees ---------------------------------------------------------------------

http::Response list_employees(Context& c) {
    // The tenant is read in a statement of its own. C++ leaves the order of a call's arguments
    // open, so reading it inside the call below could let a bad skip or limit be reported before a
    // tenant problem. The other tenant handlers here keep the same order.
    TenantId tenant = c.tenant();
    // A missing active_only counts as true; a caller has to send false to lift the restriction.
    bool active_only = c.query_bool("active_only").value_or(true);
    return c.json(employees::list_employees(c.db(), tenant, c.query_int_or("skip", 0), c.query_int_or("limit", 100),
                                            active_only));
}

http::Response one_employee(Context& c) {
    TenantId tenant = c.tenant();
    // The lookup sits inside the conversion: employee_json receives the row that require_employee
    // returned for this tenant, and an exception from the lookup leaves the handler before any
    // answer is built.
    return c.json(employees::employee_json(employees::require_employee(c.db(), tenant, c.path_int("employee_id"))));
}

http::Response employee_by_matricula(Context& c) {
    TenantId tenant = c.tenant();
    // The service result goes straight into the answer, without the employee_json step of
    // one_employee. The route still publishes the same employee_schema, so both must keep the same
    // shape.
    return c.json(employees::employee_by_matricula(c.db(), tenant, c.path_int("matricula")));
}

http::Response create_employee(Context& c) {
    TenantId tenant = c.tenant();
    // The body is read completely before the service is called, so a body that the reader rejects
    // leaves the database untouched. The create and update handlers below work the same way.
    auto fields = schemas::read_employee_create(body(c));
    return c.json(employees::create_employee(c.db(), tenant, fields));
}

http::Response update_employee(Context& c) {
    TenantId tenant = c.tenant();
    // The body is read before the path id, so when both are bad the body's error is the one
    // reported. Updates have their own reader, and the route takes its body schema from that same
    // function.
    auto changes = schemas::read_employee_change(body(c));
    return c.json(employees::update_employee(c.db(), tenant, c.path_int("employee_id"), changes));
}

http::Response delete_employee(Context& c) {
    TenantId tenant = c.tenant();
    // The handler looks at no return value: a failed deletion has to arrive as an exception, or
    // the client is told it succeeded.
    employees::delete_employee(c.db(), tenant, c.path_int("employee_id"));
    return success(c);
}

http::Response next_matricula(Context& c) {
    // No tenant is passed, so the number is worked out from the database as a whole and not per
    // company, although the route itself asks for tenant access.
    return c.json({{"next_matricula", employees::next_matricula(c.db())}});
}

http::Response badge(Context& c) {
    TenantId tenant = c.tenant();
    auto b = employees::employee_badge(c.db(), tenant, c.path_int("employee_id"));
    // Only the PDF bytes are moved out of b; b.file_name is still needed for the header below. The
    // explicit content type is what marks this body as a PDF, since Response::text is used for
    // binary content here.
    auto r = http::Response::text(200, std::move(b.pdf), "application/pdf");
    // "attachment" makes a browser save the badge under the given file name instead of showing it
    // in the tab.
    r.headers.set("Content-Disposition", http::content_disposition("attachment", b.file_name, true));
    return r;
}

// This and labor_types answer from constants, without touching the user, tenant or database, which
// is why their routes can be public. Both use the shape that vocabulary_schema describes.
http::Response sectors(Context& c) { return c.json({{"success", true}, {"data", models::kUserSectorsUpper}}); }
http::Response labor_types(Context& c) { return c.json({{"success", true}, {"data", models::kAllowedLaborTypes}}); }

// ---- shifts and schedules ----------------------------------------------------------

http::Response list_shifts(Context& c) {
    TenantId tenant = c.tenant();
    // Shifts take paging alone: there is no employee filter here, so an employee_id in the query
    // has no effect.
    return c.json(hr_records::list_shifts(c.db(), tenant, page_of(c)));
}
http::Response create_shift(Context& c) {
    TenantId tenant = c.tenant();
    auto fields = schemas::read_shift_create(body(c));
    return c.json(hr_records::create_shift(c.db(), tenant, fields));
}
http::Response update_shift(Context& c) {
    TenantId tenant = c.tenant();
    // As with employees, the body is judged before shift_id is read from the path.
    auto changes = schemas::read_shift_change(body(c));
    return c.json(hr_records::update_shift(c.db(), tenant, c.path_int("shift_id"), changes));
}
http::Response delete_shift(Context& c) {
    TenantId tenant = c.tenant();
    hr_records::delete_shift(c.db(), tenant, c.path_int("shift_id"));
    return success(c);
}

http::Response list_schedules(Context& c) {
    TenantId tenant = c.tenant();
    // filter_of and page_of may run in either order. They read different parameters, so the result
    // is the same; with two bad values, the order decides just which error is seen first.
    return c.json(hr_records::list_schedules(c.db(), tenant, filter_of(c), page_of(c)));
}
http::Response create_schedule(Context& c) {
    TenantId tenant = c.tenant();
    auto fields = schemas::read_schedule_create(body(c));
    return c.json(hr_records::create_schedule(c.db(), tenant, fields));
}
http::Response update_schedule(Context& c) {
    TenantId tenant = c.tenant();
    // A schedule change is read by its own reader, again ahead of the path id.
    auto changes = schemas::read_schedule_change(body(c));
    return c.json(hr_records::update_schedule(c.db(), tenant, c.path_int("schedule_id"), changes));
}
http::Response delete_schedule(Context& c) {
    TenantId tenant = c.tenant();
    hr_records::delete_schedule(c.db(), tenant, c.path_int("schedule_id"));
    return success(c);
}

// ---- time clock, payroll, allocations -----------------------------------------------

http::Response list_punches(Context& c) {
    TenantId tenant = c.tenant();
    auto f = filter_of(c);
    // The day range is added to the common filter because punches are the one list here that is
    // searched by day. For example, from=2024-03-01 and to=2024-03-31 ask for the punches of
    // March; either end may be absent from the request.
    f.days = DayRange::read(c.query("from"), c.query("to"));
    return c.json(hr_records::list_punches(c.db(), tenant, f, page_of(c)));
}
http::Response create_punch(Context& c) {
    TenantId tenant = c.tenant();
    // Punches can be listed and created through this router, but it has no route that changes or
    // deletes one.
    auto fields = schemas::read_punch(body(c));
    return c.json(hr_records::create_punch(c.db(), tenant, fields));
}

http::Response list_payrolls(Context& c) {
    TenantId tenant = c.tenant();
    // The period travels in the filter's general text field: ?period=2024-05&employee_id=7 gives
    // text "2024-05" and employee_id 7. list_allocations uses the same field for a project code,
    // so its meaning depends on the list.
    return c.json(hr_records::list_payrolls(c.db(), tenant, filter_of(c, "period"), page_of(c)));
}
http::Response create_payroll(Context& c) {
    TenantId tenant = c.tenant();
    // Payrolls have create and delete routes but no update route, so a correction through this
    // router means deleting the entry and posting it again.
    auto in = schemas::read_payroll(body(c));
    return c.json(hr_records::create_payroll(c.db(), tenant, in));
}
http::Response delete_payroll(Context& c) {
    TenantId tenant = c.tenant();
    hr_records::delete_payroll(c.db(), tenant, c.path_int("payroll_id"));
    return success(c);
}

http::Response list_allocations(Context& c) {
    TenantId tenant = c.tenant();
    // Here Filter::text holds the value of project_code, which can be combined with employee_id.
    return c.json(hr_records::list_allocations(c.db(), tenant, filter_of(c, "project_code"), page_of(c)));
}
http::Response create_allocation(Context& c) {
    TenantId tenant = c.tenant();
    auto fields = schemas::read_allocation(body(c));
    return c.json(hr_records::create_allocation(c.db(), tenant, fields));
}
http::Response delete_allocation(Context& c) {
    TenantId tenant = c.tenant();
    hr_records::delete_allocation(c.db(), tenant, c.path_int("allocation_id"));
    return success(c);
}

// Written by hand to mirror next_matricula's answer; a key renamed in the handler has to be
// renamed here in both "properties" and "required".
Json next_matricula_schema() {
    return {{"type", "object"}, {"properties", {{"next_matricula", {{"type", "integer"}}}}}, {"required", {"next_matricula"}}};
}

// Describes sectors and labor_types together, so a field added to one of them must be added to
// both or the schema split.
Json vocabulary_schema() {
    return {{"type", "object"},
            {"properties", {{"success", {{"type", "boolean"}}}, {"data", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
            {"required", {"success", "data"}}};
}

}  // namespace

http::Router hr() {
    using http::Access;
    http::Router r;
    // The page routes live under /hr and ask for page access; the data routes live under /api/hr,
    // so the two sets cannot collide.
    r.get("/hr/employees", Access::Page, page("hr/employees.html"));
    r.get("/hr/schedules", Access::Page, page("hr/schedules.html"));
    r.get("/hr/payroll", Access::Page, page("hr/payroll.html"));
    r.get("/hr/time-tracking", Access::Page, page("hr/time_tracking.html"));
    r.get("/hr/allocations", Access::Page, page("hr/allocations.html"));

    r.get("/api/hr/employees", Access::Tenant, list_employees,
          {.summary = "Lista os funcionários", .answer = employees::employee_list_schema});
    // The body schema is made from the reader function itself, so the published fields follow the
    // code that reads them. The other routes with a body do the same.
    r.post("/api/hr/employees", Access::Tenant, create_employee, {.summary = "Cadastra um funcionário", .body = schemas::body_schema<schemas::read_employee_create>, .answer = employees::employee_schema});
    // This path has as many segments as /employees/{employee_id}/badge; the fixed "by-matricula"
    // segment tells them apart.
    r.get("/api/hr/employees/by-matricula/{matricula}", Access::Tenant, employee_by_matricula, {.summary = "Um funcionário pela matrícula", .answer = employees::employee_schema});
    r.get("/api/hr/employees/{employee_id}", Access::Tenant, one_employee,
          {.summary = "Um funcionário", .answer = employees::employee_schema});
    r.put("/api/hr/employees/{employee_id}", Access::Tenant, update_employee, {.summary = "Altera um funcionário", .body = schemas::body_schema<schemas::read_employee_change>, .answer = employees::employee_schema});
    r.del("/api/hr/employees/{employee_id}", Access::Tenant, delete_employee, {.summary = "Exclui um funcionário"});
    r.get("/api/hr/employees/{employee_id}/badge", Access::Tenant, badge, {.summary = "Crachá de um funcionário (PDF)"});
    // Kept outside /employees/, where "next-matricula" would also fit the {employee_id} pattern.
    r.get("/api/hr/next-matricula", Access::Tenant, next_matricula, {.summary = "A próxima matrícula livre", .answer = next_matricula_schema});
    r.get("/api/hr/sectors", Access::Public, sectors, {.summary = "Setores aceitos", .answer = vocabulary_schema});
    r.get("/api/hr/labor-types", Access::Public, labor_types, {.summary = "Tipos de mão de obra aceitos", .answer = vocabulary_schema});

    r.get("/api/hr/shifts", Access::Tenant, list_shifts, {.summary = "Lista os turnos", .answer = hr_records::shift_list_schema});
    r.post("/api/hr/shifts", Access::Tenant, create_shift, {.summary = "Cadastra um turno", .body = schemas::body_schema<schemas::read_shift_create>, .answer = hr_records::shift_schema});
    r.put("/api/hr/shifts/{shift_id}", Access::Tenant, update_shift, {.summary = "Altera um turno", .body = schemas::body_schema<schemas::read_shift_change>, .answer = hr_records::shift_schema});
    r.del("/api/hr/shifts/{shift_id}", Access::Tenant, delete_shift, {.summary = "Exclui um turno"});
    r.get("/api/hr/schedules", Access::Tenant, list_schedules, {.summary = "Lista as escalas", .answer = hr_records::schedule_list_schema});
    r.post("/api/hr/schedules", Access::Tenant, create_schedule, {.summary = "Cadastra uma escala", .body = schemas::body_schema<schemas::read_schedule_create>, .answer = hr_records::schedule_schema});
    r.put("/api/hr/schedules/{schedule_id}", Access::Tenant, update_schedule, {.summary = "Altera uma escala", .body = schemas::body_schema<schemas::read_schedule_change>, .answer = hr_records::schedule_schema});
    r.del("/api/hr/schedules/{schedule_id}", Access::Tenant, delete_schedule, {.summary = "Exclui uma escala"});
    // The query is declared by hand and has to match what list_punches, filter_of and page_of
    // read: the same names, and the same defaults of 0 and 100.
    r.get("/api/hr/timeclock", Access::Tenant, list_punches,
          {.summary = "Lista as marcações de ponto",
           .query = {{"employee_id", "integer"},
                     {"from", "string", nullptr, "Marcações a partir do dia (AAAA-MM-DD)"},
                     {"to", "string", nullptr, "Marcações até o dia (AAAA-MM-DD)"},
                     {"skip", "integer", 0}, {"limit", "integer", 100}},
           .answer = hr_records::punch_list_schema});
    r.post("/api/hr/timeclock", Access::Tenant, create_punch, {.summary = "Registra uma marcação de ponto", .body = schemas::body_schema<schemas::read_punch>, .answer = hr_records::punch_schema});
    r.get("/api/hr/payrolls", Access::Tenant, list_payrolls, {.summary = "Lista as folhas de pagamento", .answer = hr_records::payroll_list_schema});
    r.post("/api/hr/payrolls", Access::Tenant, create_payroll, {.summary = "Lança uma folha de pagamento", .body = schemas::body_schema<schemas::read_payroll>, .answer = hr_records::payroll_schema});
    r.del("/api/hr/payrolls/{payroll_id}", Access::Tenant, delete_payroll, {.summary = "Exclui uma folha de pagamento"});
    r.get("/api/hr/allocations", Access::Tenant, list_allocations, {.summary = "Lista as alocações em obras", .answer = hr_records::allocation_list_schema});
    r.post("/api/hr/allocations", Access::Tenant, create_allocation, {.summary = "Aloca um funcionário em uma obra", .body = schemas::body_schema<schemas::read_allocation>, .answer = hr_records::allocation_schema});
    r.del("/api/hr/allocations/{allocation_id}", Access::Tenant, delete_allocation, {.summary = "Exclui uma alocação"});
    return r;
}

}  // namespace zorv::routers
