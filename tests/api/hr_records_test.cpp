// Shifts, schedules, time-clock punches, payroll entries and allocations: their defaults,
// validation, orders and filters, the payroll computation, and rows of another tenant
// treated as missing.
#include "people_fixture.hpp"

namespace zorv::testing {
namespace {

// Adds nothing to PeopleTest; it gives these tests a suite name of their own.
class HrRecordsTest : public PeopleTest {};

// The rule looks at the form and not at the hour: "99:99" is accepted, while "7:00" has four
// characters, "07h00" no colon and "17:000" six characters.
TEST_F(HrRecordsTest, ShiftTimesMustBeFiveCharactersWithAColon) {
    struct Case {
        const char* start;
        const char* end;
        int status;
    };
    const Case cases[] = {{"07:00", "17:00", 200}, {"99:99", "00:00", 200}, {"7:00", "17:00", 422},
                          {"07h00", "17:00", 422}, {"07:00", "17:000", 422}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " - " + c.end);
        auto r = as("POST", "/api/hr/shifts", {{"name", "Turno A"}, {"start_time", c.start}, {"end_time", c.end}});
        ASSERT_EQ(r.status, c.status) << r.body;
        // The shift was sent without break_minutes, so an accepted one shows the default of 0.
        if (c.status == 422) EXPECT_EQ(r.json()["detail"][0]["msg"], "time must be in HH:MM");
        else EXPECT_EQ(r.json()["break_minutes"], 0);
    }
    // Two of the five cases were stored. The first in the list is the one starting at 07:00, which
    // the check on start_time below relies on.
    int64_t id = as("GET", "/api/hr/shifts").json()[0]["id"];
    const std::string path = "/api/hr/shifts/" + std::to_string(id);
    // Changes go through the same time rule as creation, and a required field cannot be cleared
    // with null.
    const Json bad_changes[] = {{{"end_time", "7:00"}}, {{"name", nullptr}}, {{"start_time", nullptr}}};
    for (const auto& change : bad_changes) {
        SCOPED_TRACE(change.dump());
        EXPECT_EQ(as("PUT", path, change).status, 422);
    }
    auto r = as("PUT", path, {{"end_time", "18:00"}, {"break_minutes", 60}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["end_time"], "18:00");
    // Not sent in the change, so it keeps its value.
    EXPECT_EQ(r.json()["start_time"], "07:00");
    EXPECT_EQ(r.json()["break_minutes"], 60);
    EXPECT_EQ(count("error_logs"), 0);
}

TEST_F(HrRecordsTest, SchedulesDefaultTheWeekAndOutliveTheirShift) {
    int64_t shift = as("POST", "/api/hr/shifts", {{"name", "Noite"}, {"start_time", "22:00"}, {"end_time", "06:00"}})
                        .json()["id"];
    // Weekly hours of 0 are taken as not given and become 44. No employee 7 is made here: a
    // schedule takes the id as sent, whereas payrolls and allocations answer 404 for an unknown
    // employee.
    auto older = as("POST", "/api/hr/schedules",
                    {{"employee_id", 7}, {"shift_id", shift}, {"valid_from", "2024-01-01T00:00:00"}, {"weekly_hours", 0}});
    ASSERT_EQ(older.status, 200) << older.body;
    EXPECT_EQ(older.json()["weekly_hours"], 44.0);
    EXPECT_EQ(older.json()["valid_to"], nullptr);
    // A date without a time is read as midnight of that day.
    auto newer = as("POST", "/api/hr/schedules",
                    {{"employee_id", 7}, {"shift_id", shift}, {"valid_from", "2024-06-01"}, {"weekly_hours", 36}});
    ASSERT_EQ(newer.status, 200) << newer.body;
    EXPECT_EQ(newer.json()["valid_from"], "2024-06-01T00:00:00");
    as("POST", "/api/hr/schedules", {{"employee_id", 8}, {"shift_id", shift}, {"valid_from", "2024-03-01"}});

    auto mine = as("GET", "/api/hr/schedules?employee_id=7").json();
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0]["weekly_hours"], 36.0);  // newest valid_from first
    // An employee_id of 0 means no filter, so the schedule of employee 8 is counted too.
    EXPECT_EQ(as("GET", "/api/hr/schedules?employee_id=0").json().size(), 3u);

    const std::string path = "/api/hr/schedules/" + std::to_string(newer.json()["id"].get<int64_t>());
    for (const char* field : {"valid_from", "shift_id"}) {
        auto r = as("PUT", path, {{field, nullptr}});
        EXPECT_EQ(r.status, 422) << field << " " << r.body;
    }
    // valid_to may stay open and be set later; the 36 hours were not sent and must survive the
    // change.
    auto r = as("PUT", path, {{"valid_to", "2024-12-31T18:00:00"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["valid_to"], "2024-12-31T18:00:00");
    EXPECT_EQ(r.json()["weekly_hours"], 36.0);

    // Deleting a shift is not refused while schedules use it, and does not cascade: all three keep
    // the id of a shift that no longer exists.
    ASSERT_EQ(as("DELETE", "/api/hr/shifts/" + std::to_string(shift)).status, 200);
    EXPECT_EQ(count("hr_employee_schedules", "shift_id = ?", {shift}), 3);
}

TEST_F(HrRecordsTest, PunchesTakeTheServerClockWhenSentWithoutTime) {
    // The clock is read on both sides of the request, and the stored time must lie between the two
    // readings. The limits are inclusive because the readings may be equal.
    DateTime before = local_now();
    auto r = as("POST", "/api/hr/timeclock", {{"employee_id", 3}, {"action", "in"}, {"source", ""}});
    DateTime after = local_now();
    ASSERT_EQ(r.status, 200) << r.body;
    // An empty source counts as not given and becomes "web".
    EXPECT_EQ(r.json()["source"], "web");
    auto stamped = parse_datetime(r.json()["timestamp"].get<std::string>());
    ASSERT_TRUE(stamped);
    EXPECT_LE(before, *stamped);
    EXPECT_GE(after, *stamped);

    r = as("POST", "/api/hr/timeclock",
           {{"employee_id", 4}, {"action", "out"}, {"timestamp", "2030-01-02T18:00:00"}, {"source", "totem"}, {"note", "saída"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // A time that is sent is kept as it is; the server clock only fills a gap.
    EXPECT_EQ(r.json()["timestamp"], "2030-01-02T18:00:00");

    // Only the exact lower-case words pass, and an empty action is refused instead of getting a
    // default, unlike an empty source.
    for (const char* action : {"IN", "entrada", ""}) {
        auto bad = as("POST", "/api/hr/timeclock", {{"employee_id", 3}, {"action", action}});
        ASSERT_EQ(bad.status, 422) << action;
        EXPECT_EQ(bad.json()["detail"][0]["msg"], "action must be 'in' or 'out'");
    }
    auto all = as("GET", "/api/hr/timeclock?employee_id=0").json();
    // The two accepted punches; the three refused ones left no row. Here too an employee_id of 0
    // means no filter.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["employee_id"], 4);  // newest first
    EXPECT_EQ(as("GET", "/api/hr/timeclock?employee_id=3").json().size(), 1u);
}

TEST_F(HrRecordsTest, PunchesAreListedByDayWithTheEmployeeAndPage) {
    // Checks with EXPECT because the lambda returns the new id, and ASSERT can only leave a void
    // function.
    auto punch = [&](int64_t employee, const char* when, const char* action) {
        auto r = as("POST", "/api/hr/timeclock", {{"employee_id", employee}, {"action", action}, {"timestamp", when}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["id"].get<int64_t>();
    };
    // This punch and the next are one second apart across midnight, which pins down where a day
    // ends and the next begins.
    int64_t late = punch(3, "2030-01-01T23:59:59", "out");
    int64_t morning = punch(3, "2030-01-02T00:00:00", "in");
    int64_t evening = punch(4, "2030-01-02T18:00:00", "out");
    int64_t next = punch(3, "2030-01-03T07:00:00", "in");
    using V = std::vector<int64_t>;
    // Both dates are inclusive and cover whole days: to=2030-01-02 still finds the punch at 18:00,
    // and from=2030-01-02 the one at 00:00:00. In the last case the full list is next, evening,
    // morning, late, so skip=1 and limit=2 leave evening and morning.
    struct Case {
        const char* query;
        V expected;
    } cases[] = {
        {"from=2030-01-02&to=2030-01-02", V{evening, morning}},
        {"from=2030-01-02", V{next, evening, morning}},
        {"to=2030-01-01", V{late}},
        {"from=2030-01-01&to=2030-01-03&employee_id=3", V{next, morning, late}},
        {"from=2030-01-01&limit=2&skip=1", V{evening, morning}},
    };
    // column gives the ids in the order of the answer, so this compares the sorting as well as the
    // selection.
    for (const auto& c : cases) EXPECT_EQ(as("GET", std::string("/api/hr/timeclock?") + c.query).column(), c.expected) << c.query;
    // Another tenant's filter simply matches nothing: the answer is an empty list, not an error.
    auto theirs = call("GET", "/api/hr/timeclock?from=2030-01-01", nullptr, {bearer(other_token_)});
    EXPECT_EQ(theirs.json(), Json::array());
}

// Without a base salary in the request the employee's 2200.0 is used. The expected overtime agrees
// with base / 220 * 1.5 per hour: 2200 / 220 * 1.5 * 10 = 150, and 4400 / 220 * 1.5 * 5 = 150.
TEST_F(HrRecordsTest, PayrollComputesOvertimeAndNetPayByDefault) {
    int64_t employee_id = employee(50000, std::nullopt, true, std::nullopt, 2200.0);
    struct Case {
        const char* name;
        Json extra;
        double base, overtime, net;
    };
    // Net pay is base plus overtime minus deductions, as in 2200 + 150 - 100 = 2250. A value that
    // is sent replaces the computed one: overtime of 80 gives a net of 2280, and a net pay of 1.5
    // is stored unchanged. A base salary of 0 is a real value and is not replaced by the
    // employee's salary.
    const Case cases[] = {
        {"ten overtime hours", {{"overtime_hours", 10}}, 2200.0, 150.0, 2350.0},
        {"with deductions", {{"overtime_hours", 10}, {"deductions", 100.0}}, 2200.0, 150.0, 2250.0},
        {"overtime value sent", {{"overtime_hours", 10}, {"overtime_value", 80.0}}, 2200.0, 80.0, 2280.0},
        {"net pay sent as is", {{"overtime_hours", 10}, {"net_pay", 1.5}}, 2200.0, 150.0, 1.5},
        {"base salary given", {{"base_salary", 4400.0}, {"overtime_hours", 5}}, 4400.0, 150.0, 4550.0},
        {"base salary zero", {{"base_salary", 0}, {"overtime_hours", 5}}, 0.0, 0.0, 0.0},
        {"nulls count as zero", {{"overtime_hours", nullptr}, {"deductions", nullptr}}, 2200.0, 0.0, 2200.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json body = {{"employee_id", employee_id}, {"period", "2024-05"}};
        for (const auto& [k, v] : c.extra.items()) body[k] = v;
        auto r = as("POST", "/api/hr/payrolls", body);
        ASSERT_EQ(r.status, 200) << r.body;
        // Compared with a tolerance of a few units in the last place, since the amounts come from
        // floating-point arithmetic.
        EXPECT_DOUBLE_EQ(r.json()["base_salary"].get<double>(), c.base);
        EXPECT_DOUBLE_EQ(r.json()["overtime_value"].get<double>(), c.overtime);
        EXPECT_DOUBLE_EQ(r.json()["net_pay"].get<double>(), c.net);
    }
    auto other = employee(50001, other_tenant_);
    auto r = as("POST", "/api/hr/payrolls", {{"employee_id", other}, {"period", "2024-05"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["detail"], "Funcionário não encontrado");
    // A period is a year and a month; with a day added it is refused.
    EXPECT_EQ(as("POST", "/api/hr/payrolls", {{"employee_id", employee_id}, {"period", "2024-05-01"}}).status, 422);

    // Sent without overtime or deductions, so the net pay is just the base salary. It is the
    // eighth payroll of this employee, after the seven cases above, so limit=3 really cuts the
    // list below.
    as("POST", "/api/hr/payrolls", {{"employee_id", employee_id}, {"period", "2024-06"}});
    auto june = as("GET", "/api/hr/payrolls?period=2024-06").json();
    ASSERT_EQ(june.size(), 1u);
    EXPECT_EQ(june[0]["net_pay"], 2200.0);
    auto all = as("GET", "/api/hr/payrolls?employee_id=" + std::to_string(employee_id) + "&limit=3").json();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["period"], "2024-06");  // newest first
    EXPECT_TRUE(as_other("GET", "/api/hr/payrolls").json().empty());
}

// The employee is looked up within the request's tenant before an allocation is stored.
TEST_F(HrRecordsTest, AllocationsNeedAnEmployeeOfTheTenant) {
    int64_t employee_id = employee(50000);
    auto r = as("POST", "/api/hr/allocations",
                {{"employee_id", employee_id}, {"project_code", "OBRA-12"}, {"start_date", "2024-02-01"}, {"allocation_percent", 0}});
    ASSERT_EQ(r.status, 200) << r.body;
    // A percentage of 0 is taken as not given and becomes 100; the 50 sent further down is kept.
    EXPECT_EQ(r.json()["allocation_percent"], 100.0);
    EXPECT_EQ(r.json()["end_date"], nullptr);
    as("POST", "/api/hr/allocations",
       {{"employee_id", employee_id}, {"project_code", "OBRA-13"}, {"start_date", "2024-02-01"}, {"allocation_percent", 50}});
    EXPECT_EQ(as("GET", "/api/hr/allocations?project_code=OBRA-13").json()[0]["allocation_percent"], 50.0);
    // Both allocations start on the same day, so the one created later is expected first.
    EXPECT_EQ(as("GET", "/api/hr/allocations").json()[0]["project_code"], "OBRA-13");

    // One id belongs to another tenant and the other to nobody; the answer must not tell them
    // apart.
    for (int64_t missing : {employee(50001, other_tenant_), int64_t{999}}) {
        auto refused = as("POST", "/api/hr/allocations",
                          {{"employee_id", missing}, {"project_code", "OBRA-12"}, {"start_date", "2024-02-01"}});
        EXPECT_EQ(refused.status, 404);
        EXPECT_EQ(refused.json()["detail"], "Funcionário não encontrado");
    }
    // start_date is missing while the employee is valid, so this refusal comes from validation and
    // not from the lookup.
    EXPECT_EQ(as("POST", "/api/hr/allocations", {{"employee_id", employee_id}, {"project_code", "X"}}).status, 422);
}

// The other tenant gets one row of each kind, made in order of need: the schedule refers to the
// shift, and the payroll and the allocation need an existing employee.
TEST_F(HrRecordsTest, RowsOfAnotherTenantAreMissing) {
    int64_t theirs_employee = employee(50000, other_tenant_);
    int64_t shift = as_other("POST", "/api/hr/shifts", {{"name", "T"}, {"start_time", "07:00"}, {"end_time", "17:00"}})
                        .json()["id"];
    int64_t schedule =
        as_other("POST", "/api/hr/schedules", {{"employee_id", theirs_employee}, {"shift_id", shift}, {"valid_from", "2024-01-01"}})
            .json()["id"];
    int64_t payroll = as_other("POST", "/api/hr/payrolls", {{"employee_id", theirs_employee}, {"period", "2024-01"}}).json()["id"];
    int64_t allocation = as_other("POST", "/api/hr/allocations",
                                  {{"employee_id", theirs_employee}, {"project_code", "P"}, {"start_date", "2024-01-01"}})
                             .json()["id"];
    struct Case {
        const char* method;
        std::string path;
        const char* detail;
    };
    auto id = [](int64_t v) { return std::to_string(v); };
    const Case cases[] = {
        {"PUT", "/api/hr/shifts/" + id(shift), "Turno/Escala não encontrado"},
        {"DELETE", "/api/hr/shifts/" + id(shift), "Turno/Escala não encontrado"},
        {"PUT", "/api/hr/schedules/" + id(schedule), "Escala/Jornada não encontrada"},
        {"DELETE", "/api/hr/schedules/" + id(schedule), "Escala/Jornada não encontrada"},
        {"DELETE", "/api/hr/payrolls/" + id(payroll), "Folha não encontrada"},
        {"DELETE", "/api/hr/allocations/" + id(allocation), "Alocação não encontrada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // An empty object is a change without any invalid field, so the 404 for PUT can only come
        // from the missing row.
        auto r = as(c.method, c.path, std::string(c.method) == "PUT" ? Json::object() : Json(nullptr));
        ASSERT_EQ(r.status, 404) << r.body;
        EXPECT_EQ(r.json()["detail"], c.detail);
    }
    for (const char* list : {"/api/hr/shifts", "/api/hr/schedules", "/api/hr/payrolls", "/api/hr/allocations"}) {
        EXPECT_TRUE(as("GET", list).json().empty()) << list;
        // Still one row each for the owner, so the refused deletions above removed nothing.
        EXPECT_EQ(as_other("GET", list).json().size(), 1u) << list;
        EXPECT_EQ(get(list).status, 401) << list;
    }
    // The id that gave 404 before works for its owner, which shows that the tenant and not the id
    // was the reason.
    EXPECT_EQ(as_other("DELETE", "/api/hr/payrolls/" + id(payroll)).json(), (Json{{"success", true}}));
}

}  // namespace
}  // namespace zorv::testing
