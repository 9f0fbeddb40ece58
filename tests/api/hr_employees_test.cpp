// The employee register: registration numbers shared by all tenants (also under
// concurrent creation), validation, partial changes, deletion rules, the badge with its
// codes, and every route confined to the request tenant.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "people_fixture.hpp"

namespace zorv::testing {
namespace {

// Short forms for the employee routes. create returns refusals as well as successes, so the caller
// checks the status; path(7, "/badge") gives /api/hr/employees/7/badge.
class EmployeesTest : public PeopleTest {
protected:
    Reply create(const Json& body) { return as("POST", "/api/hr/employees", body); }
    static std::string path(int64_t id, const std::string& rest = "") {
        return "/api/hr/employees/" + std::to_string(id) + rest;
    }
};

// One sequence serves all tenants: five creations here take 50000 to 50004, the other tenant's
// first employee gets 50005, and this tenant then sees 50006 as next.
TEST_F(EmployeesTest, RegistrationNumbersRunAcrossTenants) {
    // Asking for the next number does not reserve it: the first creation below still gets 50000.
    EXPECT_EQ(as("GET", "/api/hr/next-matricula").json()["next_matricula"], 50000);
    for (int i = 0; i < 5; ++i) {
        auto r = create(employee_input("Funcionário A" + std::to_string(i)));
        // Stops at the first failure, because each later number depends on the creations before
        // it.
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["matricula"], 50000 + i);
    }
    // The other tenant holds none and still continues the one sequence.
    EXPECT_EQ(as_other("GET", "/api/hr/next-matricula").json()["next_matricula"], 50005);
    auto r = as_other("POST", "/api/hr/employees", employee_input("Funcionário B"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["matricula"], 50005);
    EXPECT_EQ(as("GET", "/api/hr/next-matricula").json()["next_matricula"], 50006);

    auto e = r.json();
    EXPECT_EQ(e["name"], "Funcionário B");
    EXPECT_EQ(e["initial_salary"], 2200.0);
    EXPECT_EQ(e["is_active"], true);
    // An optional field that was not sent is present as null, while badge_code and tenant_id must
    // not appear at all; hence the checks on the key further down.
    EXPECT_EQ(e["corporate_email"], nullptr);
    EXPECT_TRUE(e["created_at"].is_string());
    EXPECT_FALSE(e.contains("badge_code"));
    EXPECT_FALSE(e.contains("tenant_id"));
}

// The row with number 120 is put straight into the database. The highest number plus one would be
// 121, but the sequence never begins below 50000.
TEST_F(EmployeesTest, OlderNumbersBelowTheStartAreSkipped) {
    employee(120);
    EXPECT_EQ(as("GET", "/api/hr/next-matricula").json()["next_matricula"], 50000);
    EXPECT_EQ(create(employee_input()).json()["matricula"], 50000);
}

TEST_F(EmployeesTest, ParallelCreationInTwoTenantsGivesDistinctNumbers) {
    constexpr int kPerTenant = 6;
    std::vector<std::thread> workers;
    // Sized in advance so each thread writes only its own element; growing the vector from several
    // threads would be a data race.
    std::vector<Reply> replies(2 * kPerTenant);
    for (int i = 0; i < 2 * kPerTenant; ++i)
        workers.emplace_back([&, i] {
            auto body = employee_input("Paralelo " + std::to_string(i));
            replies[i] = i % 2 ? as("POST", "/api/hr/employees", body) : as_other("POST", "/api/hr/employees", body);
        });
    for (auto& w : workers) w.join();
    std::set<int64_t> numbers;
    for (const auto& r : replies) {
        ASSERT_EQ(r.status, 200) << r.body;
        numbers.insert(r.json()["matricula"].get<int64_t>());
    }
    // No number was given twice. With the lowest at 50000 and the highest at 50011, twelve
    // distinct numbers also leave no gap.
    EXPECT_EQ(numbers.size(), replies.size());
    EXPECT_EQ(*numbers.begin(), 50000);
    EXPECT_EQ(*numbers.rbegin(), 50000 + 2 * kPerTenant - 1);
    EXPECT_EQ(count("error_logs"), 0);
}

// Each case breaks one rule of an otherwise valid input, so exactly one entry is expected in
// detail, naming the field in loc. The missing keys are tested separately at the end.
TEST_F(EmployeesTest, CreationRefusesBadInputWith422) {
    struct Case {
        const char* name;
        Json changes;  // applied to a valid input; null removes the key
        const char* field;
        const char* msg;
    };
    // One character over the limit of 200.
    const std::string long_name(201, 'a');
    // Texts are matched exactly, including case. "MANUTENÇÃO" is one of the values /api/hr/sectors
    // answers, yet an employee's sector has to be "Manutenção". Zero and a negative salary are
    // both tried because the limit itself is excluded.
    const Case cases[] = {
        {"lower-case labor type", {{"labor_type", "direta"}}, "labor_type", "labor_type must be one of ['Direta', 'Indireta']"},
        {"user sector in capitals", {{"sector", "MANUTENÇÃO"}}, "sector",
         "sector must be one of ['Manutenção', 'Suprimentos', 'Qualidade', 'Engenharia', 'Segurança do Trabalho', "
         "'Administrativo']"},
        {"zero salary", {{"initial_salary", 0}}, "initial_salary", "initial_salary must be greater than 0"},
        {"negative salary", {{"initial_salary", -10.5}}, "initial_salary", "initial_salary must be greater than 0"},
        {"salary not a number", {{"initial_salary", "muito"}}, "initial_salary",
         "Input should be a valid number, unable to parse string as a number"},
        {"name sent as null", {{"name", nullptr}}, "name", "Input should be a valid string"},
        {"name too long", {{"name", long_name}}, "name", "String should have at most 200 characters"},
        {"role not a text", {{"role", 12}}, "role", "Input should be a valid string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json body = employee_input();
        // A null among the changes is sent as null, so the name case is about a key that is
        // present without a value and gets a different message from a key that is absent.
        for (const auto& [k, v] : c.changes.items()) body[k] = v;
        auto r = create(body);
        ASSERT_EQ(r.status, 422) << r.body;
        ASSERT_EQ(r.json()["detail"].size(), 1u) << r.body;
        EXPECT_EQ(r.json()["detail"][0]["loc"], Json::array({"body", c.field}));
        EXPECT_EQ(r.json()["detail"][0]["msg"], c.msg);
    }
    // Two keys are left out at once to show that validation reports every missing field in one
    // answer and does not stop at the first.
    Json missing = employee_input();
    missing.erase("role");
    missing.erase("sector");
    auto r = create(missing);
    ASSERT_EQ(r.status, 422);
    EXPECT_EQ(r.json()["detail"].size(), 2u);
    EXPECT_EQ(r.json()["detail"][0]["msg"], "Field required");
    // Covers all the requests above: none of them stored a row, and none was recorded as an error
    // of the server.
    EXPECT_EQ(count("employees"), 0);
    EXPECT_EQ(count("error_logs"), 0);
}

TEST_F(EmployeesTest, ChangesTouchOnlyTheKeysSent) {
    auto created = create(employee_input()).json();
    int64_t id = created["id"];
    // PUT works as a partial change here: a body with one key is accepted, and the fields not sent
    // are compared with the answer to the creation.
    auto r = as("PUT", path(id), {{"is_active", false}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto changed = r.json();
    EXPECT_EQ(changed["is_active"], false);
    for (const char* k : {"name", "matricula", "sector", "role", "initial_salary", "phone", "created_at"})
        EXPECT_EQ(changed[k], created[k]) << k;
    // The list shows active employees unless told otherwise, so the one just deactivated is gone
    // from it but still found with active_only=false.
    EXPECT_TRUE(as("GET", "/api/hr/employees").json().empty());
    EXPECT_EQ(as("GET", "/api/hr/employees?active_only=false").json().size(), 1u);

    // An optional field sent as null is cleared; a rule applies to a value given.
    r = as("PUT", path(id), {{"phone", nullptr}, {"sector", "Qualidade"}, {"is_active", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["phone"], nullptr);
    EXPECT_EQ(r.json()["sector"], "Qualidade");
    // The sector rule holds for changes as well as for creation.
    EXPECT_EQ(as("PUT", path(id), {{"sector", "RH"}}).status, 422);
}

// The counterpart of clearing phone: for these five fields null is refused, whereas leaving the
// key out would keep the old value.
TEST_F(EmployeesTest, ChangesNeverClearARequiredField) {
    int64_t id = create(employee_input()).json()["id"];
    for (const char* field : {"name", "labor_type", "sector", "role", "initial_salary"}) {
        SCOPED_TRACE(field);
        auto r = as("PUT", path(id), {{field, nullptr}});
        ASSERT_EQ(r.status, 422) << r.body;
        EXPECT_EQ(r.json()["detail"][0]["loc"], Json::array({"body", field}));
    }
    // Read back after the five refusals to show that none of them wrote anything.
    auto stored = as("GET", path(id)).json();
    EXPECT_EQ(stored["name"], "Maria João");
    EXPECT_EQ(stored["initial_salary"], 2200.0);
    EXPECT_EQ(count("error_logs"), 0);
}

// The rows go in with rising numbers, so skip=1 and limit=2 over 50000 to 50003 must give 50001
// and 50002.
TEST_F(EmployeesTest, ListsPageAndLookupsFindByNumber) {
    for (int i = 0; i < 4; ++i) employee(50000 + i);
    // This row must show up neither in the list, which stays at four, nor in the lookup by number,
    // which answers 404.
    employee(50010, other_tenant_);
    auto page = as("GET", "/api/hr/employees?skip=1&limit=2").json();
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0]["matricula"], 50001);
    EXPECT_EQ(page[1]["matricula"], 50002);
    EXPECT_EQ(as("GET", "/api/hr/employees").json().size(), 4u);
    EXPECT_EQ(as("GET", "/api/hr/employees/by-matricula/50003").json()["matricula"], 50003);
    EXPECT_EQ(as("GET", "/api/hr/employees/by-matricula/50010").status, 404);
    // Text that is no number fails validation, which is a different answer from a number nobody
    // has.
    EXPECT_EQ(as("GET", "/api/hr/employees/by-matricula/abc").status, 422);
}

// The id exists, but the answer is the same 404 as for an unknown one, so a tenant cannot learn
// which ids others use.
TEST_F(EmployeesTest, AnotherTenantsEmployeeIsMissingEverywhere) {
    int64_t theirs = employee(50000, other_tenant_);
    const std::pair<const char*, std::string> routes[] = {
        {"GET", path(theirs)}, {"PUT", path(theirs)}, {"DELETE", path(theirs)}, {"GET", path(theirs, "/badge")}};
    for (const auto& [method, target] : routes) {
        SCOPED_TRACE(std::string(method) + " " + target);
        // PUT carries a valid change, so that the 404 comes from the lookup and not from a refused
        // body.
        auto r = as(method, target, std::string(method) == "PUT" ? Json{{"name", "Outro"}} : Json(nullptr));
        ASSERT_EQ(r.status, 404) << r.body;
        EXPECT_EQ(r.json()["detail"], "Funcionário não encontrado");
    }
    EXPECT_EQ(row_of(models::employees, theirs)["name"].text_or(), "Funcionário 50000");
    // Fetching a badge stores a code for an employee who has none, so a null here shows that the
    // refused badge request stopped before that write.
    EXPECT_TRUE(row_of(models::employees, theirs)["badge_code"].is_null());
}

// get and post send no Authorization header unless given one. The 401 comes before any lookup:
// employee 1 was never made, and still the answer is not 404.
TEST_F(EmployeesTest, RoutesNeedALoginExceptTheFixedLists) {
    for (const char* target : {"/api/hr/employees", "/api/hr/next-matricula", "/api/hr/employees/1"}) {
        auto r = get(target);
        EXPECT_EQ(r.status, 401) << target;
        EXPECT_EQ(r.json()["detail"], "Token ausente") << target;
    }
    EXPECT_EQ(post("/api/hr/employees", employee_input()).status, 401);
    EXPECT_EQ(get("/api/hr/sectors").json(),
              (Json{{"success", true},
                    {"data", {"MANUTENÇÃO", "ALMOXARIFADO", "RECURSOS HUMANOS", "COMERCIAL", "APROPRIAÇÃO DE OBRA"}}}));
    EXPECT_EQ(get("/api/hr/labor-types").json(), (Json{{"success", true}, {"data", {"Direta", "Indireta"}}}));
}

TEST_F(EmployeesTest, DeletionIsRefusedWhileToolLoansReferToTheEmployee) {
    int64_t free_one = employee(50000);
    auto r = as("DELETE", path(free_one));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"success", true}}));
    EXPECT_EQ(count("employees", "id = ?", {free_one}), 0);

    int64_t borrower = employee(50001);
    int64_t wrench = tool("F1", 2);
    // Must succeed, or the employee would have no loan and the refusal below would not be tested.
    ASSERT_EQ(as("POST", "/api/tool-crib/loans", {{"employee_id", borrower}, {"material_id", wrench}}).status, 200);
    r = as("DELETE", path(borrower));
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(r.json()["detail"], "Funcionário possui empréstimos de ferramentas registrados e não pode ser excluído");
    // The refusal leaves both sides in place: the employee is not removed and the loan is not
    // removed along with him.
    EXPECT_EQ(count("employees", "id = ?", {borrower}), 1);
    EXPECT_EQ(count("tool_loans", "employee_id = ?", {borrower}), 1);
    EXPECT_EQ(count("error_logs"), 0);
}

// ---- the badge ----------------------------------------------------------------------

bool have_tool(const char* name) {
    // The shell's "command -v" exits with 0 when it finds the program. The name goes into the
    // command unquoted, so pass plain program names only.
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Every symbol zbarimg reads on the first page, as "TYPE:data".
std::set<std::string> decode_symbols(const std::string& pdf) {
    // A writable array, because mkdtemp replaces the X's in place; a string literal could not be
    // changed. Each call gets a folder of its own, so parallel tests do not mix their pages.
    char tmpl[] = "/tmp/zorv-badge-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    // With no folder the result is empty, which makes the caller's comparison fail instead of
    // passing unnoticed.
    if (!dir) return {};
    const std::string base(dir);
    // The temporary stream is destroyed at the end of this statement, so the file is written out
    // and closed before pdftoppm opens it.
    std::ofstream(base + "/badge.pdf", std::ios::binary) << pdf;
    std::set<std::string> found;
    const std::string render = "pdftoppm -r 300 -f 1 -l 1 -png '" + base + "/badge.pdf' '" + base + "/page' >/dev/null 2>&1";
    if (std::system(render.c_str()) == 0)
        for (const auto& entry : std::filesystem::directory_iterator(base)) {
            if (entry.path().extension() != ".png") continue;
            if (FILE* out = popen(("zbarimg -q '" + entry.path().string() + "' 2>/dev/null").c_str(), "r")) {
                char line[4096];
                while (std::fgets(line, sizeof line, out)) {
                    std::string s(line);
                    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
                    // The set keeps one entry for a symbol that is read twice.
                    if (!s.empty()) found.insert(s);
                }
                pclose(out);
            }
        }
    // Reached also when rendering failed, so the folder never stays behind on that path.
    std::filesystem::remove_all(base);
    return found;
}

// The first GET of a badge writes to the row: an employee without a code gets the registration
// number, here 50007, as badge_code.
TEST_F(EmployeesTest, FirstBadgeStoresTheRegistrationNumberAsBadgeCode) {
    int64_t id = employee(50007);
    auto r = as("GET", path(id, "/badge"));
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/pdf");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"cracha_50007.pdf\"");
    EXPECT_EQ(r.body.rfind("%PDF", 0), 0u);
    EXPECT_EQ(row_of(models::employees, id)["badge_code"].text_or(), "50007");

    // A code already given stays, and is the one printed.
    int64_t kept = employee(50008, std::nullopt, true, "CR-0042");
    auto again = as("GET", path(kept, "/badge"));
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.header("Content-Disposition"), "attachment; filename=\"cracha_50008.pdf\"");
    EXPECT_EQ(row_of(models::employees, kept)["badge_code"].text_or(), "CR-0042");

    // GTEST_SKIP leaves the test, so it stands after the checks that need no outside program; only
    // the decoding is lost without them.
    if (!have_tool("zbarimg") || !have_tool("pdftoppm")) GTEST_SKIP() << "zbarimg or pdftoppm not installed";
    // The bar code and the QR code must carry the same text, so either one can be scanned.
    EXPECT_EQ(decode_symbols(r.body), (std::set<std::string>{"CODE-128:50007", "QR-Code:50007"}));
    EXPECT_EQ(decode_symbols(again.body), (std::set<std::string>{"CODE-128:CR-0042", "QR-Code:CR-0042"}));
}

}  // namespace
}  // namespace zorv::testing
