// The tool crib: badge and tool lookups, loans that lower the stock only while it covers
// them, returns that raise it exactly once (also when sent twice at once), the borrower
// and the tool confined to the request tenant.
#include <thread>

#include "app/models/tool_crib.hpp"
#include "people_fixture.hpp"

namespace zorv::testing {
namespace {

// Wraps the loan routes in helpers that pass the reply on without asserting its status, so the
// same calls serve for loans that succeed and loans that are refused.
class ToolCribTest : public PeopleTest {
protected:
    // Copies `extra` over the two ids, so a key given there replaces the default or adds a field.
    // No quantity is sent unless `extra` holds one, and the tests then expect a loan of one unit.
    Reply lend(int64_t employee_id, int64_t material_id, const Json& extra = Json::object()) {
        Json body = {{"employee_id", employee_id}, {"material_id", material_id}};
        for (const auto& [k, v] : extra.items()) body[k] = v;
        return as("POST", "/api/tool-crib/loans", body);
    }
    Reply give_back(int64_t loan_id, const Json& body = Json::object()) {
        return as("POST", "/api/tool-crib/loans/" + std::to_string(loan_id) + "/return", body);
    }
    // The status is not checked here. An error reply would carry a `detail` key and so would not
    // count as empty, which keeps the `empty()` checks on this result meaningful.
    Json open_loans(int64_t employee_id) {
        return as("GET", "/api/tool-crib/loans/employee/" + std::to_string(employee_id)).json();
    }
};

TEST_F(ToolCribTest, BadgeLookupFindsOnlyActiveEmployeesOfTheTenant) {
    // After the number come the tenant, the active flag and the badge code. The three rows differ
    // in just one of tenant or active flag, so each 404 below has a single cause.
    employee(50000, std::nullopt, true, "50000");
    employee(50001, std::nullopt, false, "50001");
    employee(50002, other_tenant_, true, "50002");
    auto r = as("GET", "/api/tool-crib/employees/badge/50000");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["name"], "Funcionário 50000");
    EXPECT_EQ(r.json()["role"], "Mecânico");
    EXPECT_EQ(r.json()["badge_code"], "50000");
    // The crib needs only enough to recognise the borrower. Answering with the whole employee row
    // would expose pay data and fail here.
    EXPECT_FALSE(r.json().contains("initial_salary"));
    // Inactive, foreign and unknown badges must give the same status and text, so a caller cannot
    // learn that a badge exists in another tenant.
    for (const char* code : {"50001", "50002", "99999"}) {
        auto missing = as("GET", std::string("/api/tool-crib/employees/badge/") + code);
        EXPECT_EQ(missing.status, 404) << code;
        EXPECT_EQ(missing.json()["detail"], "Funcionário não encontrado ou inativo") << code;
    }
}

TEST_F(ToolCribTest, ToolLookupReadsBarcodeOrMaterialCode) {
    int64_t drill = tool("M100", 3, "7891234567895");
    // The id is not kept because no lookup below can return this tool: its code M200 is also the
    // grinder's barcode, and the barcode is matched first.
    tool("M200", 1);
    // One tool's barcode equal to another tool's code: the barcode wins.
    int64_t grinder = tool("M300", 2, "M200");
    tool("M400", 1, std::nullopt, std::nullopt, false);
    tool("M500", 1, std::nullopt, other_tenant_);
    struct Case {
        const char* code;
        int64_t id;
    };
    // The drill is found by either of its two identifiers. M200 reaches the grinder by barcode and
    // M300 reaches it by code.
    for (const auto& c : {Case{"7891234567895", drill}, Case{"M100", drill}, Case{"M200", grinder}, Case{"M300", grinder}}) {
        auto r = as("GET", std::string("/api/tool-crib/tools/barcode/") + c.code);
        ASSERT_EQ(r.status, 200) << c.code;
        EXPECT_EQ(r.json()["id"], c.id) << c.code;
    }
    auto r = as("GET", "/api/tool-crib/tools/barcode/M100").json();
    // Compares the whole object, so a field added to the reply fails the test as surely as a
    // missing one.
    EXPECT_EQ(r, (Json{{"id", drill}, {"code", "M100"}, {"name", "Chave de impacto M100"}, {"current_stock", 3.0}}));
    for (const char* code : {"M400", "M500", "nada"}) {
        auto missing = as("GET", std::string("/api/tool-crib/tools/barcode/") + code);
        EXPECT_EQ(missing.status, 404) << code;
        EXPECT_EQ(missing.json()["detail"], "Ferramenta não encontrada") << code;
    }
}

TEST_F(ToolCribTest, TheLastUnitIsLentOnceUntilItComesBack) {
    int64_t ana = employee(50000);
    int64_t wrench = tool("F1", 1);
    auto r = lend(ana, wrench, {{"notes", "Oficina 2"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Empréstimo realizado com sucesso");
    int64_t loan = r.json()["loan_id"];
    // A loan may take the stock exactly to zero: 1 - 1 = 0. Only the next one, which the stock no
    // longer covers, is refused.
    EXPECT_EQ(stock_of(wrench), 0.0);

    auto refused = lend(ana, wrench);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["detail"], "Estoque insuficiente");

    auto open = open_loans(ana);
    // One open loan, not two: the refused attempt must not leave a row behind.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["id"], loan);
    EXPECT_EQ(open[0]["material_name"], "Chave de impacto F1");
    EXPECT_EQ(open[0]["code"], "F1");
    EXPECT_EQ(open[0]["quantity"], 1.0);
    EXPECT_TRUE(parse_datetime(open[0]["loan_date"].get<std::string>()));

    r = give_back(loan, {{"notes", "sem avarias"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Devolução realizada com sucesso");
    EXPECT_EQ(stock_of(wrench), 1.0);
    auto stored = row_of(models::tool_loans, loan);
    EXPECT_EQ(stored["status"].text_or(), "Devolvido");
    // The return note goes on a new line after the loan's own note, with a prefix, so neither text
    // overwrites the other.
    EXPECT_EQ(stored["notes"].text_or(), "Oficina 2\nDevolução: sem avarias");
    EXPECT_FALSE(stored["return_date"].is_null());
    EXPECT_TRUE(open_loans(ana).empty());

    // The loan's status decides, not the stock: a repeated return is refused and the stock stays
    // at 1 instead of rising to 2.
    auto twice = give_back(loan);
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.json()["detail"], "Este empréstimo já foi devolvido");
    EXPECT_EQ(stock_of(wrench), 1.0);
    EXPECT_EQ(lend(ana, wrench).status, 200);
}

TEST_F(ToolCribTest, ReturnNotesAreAddedOnlyWhenGiven) {
    int64_t ana = employee(50000);
    int64_t tape = tool("F2", 5);
    struct Case {
        Json loan_extra;
        Json return_body;
        // An empty `db::Value` stands for SQL null, which the test keeps apart from an empty text.
        db::Value expected;
    };
    // With no loan note, the return note still starts with its line break. With neither note the
    // column stays null, and an empty return note leaves "caixa 3" untouched.
    const Case cases[] = {
        {Json::object(), {{"notes", "ok"}}, db::Value("\nDevolução: ok")},
        {Json::object(), Json::object(), db::Value()},
        {{{"notes", "caixa 3"}}, {{"notes", ""}}, db::Value("caixa 3")},
    };
    for (const auto& c : cases) {
        int64_t loan = lend(ana, tape, c.loan_extra).json()["loan_id"];
        ASSERT_EQ(give_back(loan, c.return_body).status, 200);
        auto notes = row_of(models::tool_loans, loan)["notes"];
        // Null is compared on its own because `text_or` replaces it with a fallback text, which
        // would hide the difference between null and that text.
        EXPECT_EQ(notes.is_null(), c.expected.is_null()) << c.return_body.dump();
        EXPECT_EQ(notes.text_or(), c.expected.text_or()) << c.return_body.dump();
    }
    // A return without a body at all.
    int64_t loan = lend(ana, tape, {{"quantity", 2.5}}).json()["loan_id"];
    // Every case above gave its unit back, so the stock is 5 again here and a fractional loan
    // leaves 5 - 2.5 = 2.5.
    EXPECT_EQ(stock_of(tape), 2.5);
    // Goes through `call` with its own token header because `give_back` always sends at least an
    // empty JSON object.
    ASSERT_EQ(call("POST", "/api/tool-crib/loans/" + std::to_string(loan) + "/return", nullptr, {bearer(token_)}).status, 200);
    EXPECT_EQ(stock_of(tape), 5.0);
}

TEST_F(ToolCribTest, LoansRefuseBadQuantitiesAndForeignRows) {
    int64_t ana = employee(50000);
    int64_t theirs = employee(50001, other_tenant_);
    int64_t hammer = tool("F3", 4);
    int64_t their_hammer = tool("F4", 4, std::nullopt, other_tenant_);
    struct Case {
        const char* name;
        Json body;
        int status;
        const char* detail;  // 4xx text, or the 422 message
    };
    // Covers three kinds of refusal: 422 for a malformed body, 404 for a row the tenant cannot
    // see, 400 for a valid request the stock cannot cover (4.5 from 4).
    const Case cases[] = {
        {"zero quantity", {{"employee_id", ana}, {"material_id", hammer}, {"quantity", 0}}, 422, "quantity must be greater than 0"},
        {"negative quantity", {{"employee_id", ana}, {"material_id", hammer}, {"quantity", -2}}, 422,
         "quantity must be greater than 0"},
        {"no employee", {{"material_id", hammer}}, 422, "Field required"},
        {"employee not a number", {{"employee_id", "ana"}, {"material_id", hammer}}, 422,
         "Input should be a valid integer, unable to parse string as an integer"},
        {"borrower of another tenant", {{"employee_id", theirs}, {"material_id", hammer}}, 404, "Funcionário não encontrado"},
        {"unknown borrower", {{"employee_id", 4242}, {"material_id", hammer}}, 404, "Funcionário não encontrado"},
        {"tool of another tenant", {{"employee_id", ana}, {"material_id", their_hammer}}, 404, "Material não encontrado"},
        {"more than the stock", {{"employee_id", ana}, {"material_id", hammer}, {"quantity", 4.5}}, 400, "Estoque insuficiente"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = as("POST", "/api/tool-crib/loans", c.body);
        ASSERT_EQ(r.status, c.status) << r.body;
        // A 422 holds a list of errors under `detail`, each with its `msg`; the other refusals
        // hold plain text there.
        if (c.status == 422) EXPECT_EQ(r.json()["detail"][0]["msg"], c.detail);
        else EXPECT_EQ(r.json()["detail"], c.detail);
    }
    EXPECT_EQ(stock_of(hammer), 4.0);
    EXPECT_EQ(stock_of(their_hammer), 4.0);
    // This count has no tenant condition, so it must run before the other tenant's loan is stored
    // below.
    EXPECT_EQ(count("tool_loans"), 0);

    // Another tenant's loan is missing to this one.
    int64_t loan = as_other("POST", "/api/tool-crib/loans", {{"employee_id", theirs}, {"material_id", their_hammer}})
                       .json()["loan_id"];
    auto r = give_back(loan);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["detail"], "Empréstimo não encontrado");
    EXPECT_TRUE(open_loans(theirs).empty());
    // The other tenant's own loan took one unit, 4 - 1 = 3, and the refused return did not put it
    // back.
    EXPECT_EQ(stock_of(their_hammer), 3.0);
}

TEST_F(ToolCribTest, ParallelLoansOfTheLastUnitLendItOnce) {
    constexpr int kClerks = 8;
    int64_t wrench = tool("F5", 1);
    std::vector<int64_t> borrowers;
    // Each clerk lends to a different borrower, so the threads compete only for the tool's stock.
    for (int i = 0; i < kClerks; ++i) borrowers.push_back(employee(50000 + i));
    // Sized before the threads start: each one writes its own element, so the vector never
    // reallocates under them and needs no lock.
    std::vector<int> statuses(kClerks);
    std::vector<std::thread> workers;
    // The index is captured by value because the loop changes it while earlier threads are still
    // running.
    for (int i = 0; i < kClerks; ++i) workers.emplace_back([&, i] { statuses[i] = lend(borrowers[i], wrench).status; });
    for (auto& w : workers) w.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    // The losers must see an ordinary lack of stock, not a server error caused by the collision.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), kClerks - 1);
    EXPECT_EQ(stock_of(wrench), 0.0);
    EXPECT_EQ(count("tool_loans", "material_id = ?", {wrench}), 1);
}

TEST_F(ToolCribTest, ParallelReturnsOfOneLoanRaiseTheStockOnce) {
    constexpr int kClerks = 6;
    int64_t ana = employee(50000);
    int64_t jack = tool("F6", 2);
    // Lends both units, so the stock is 0 before the race. One return brings it to 2, while a
    // second one applied would show as 4.
    int64_t loan = lend(ana, jack, {{"quantity", 2}}).json()["loan_id"];
    std::vector<int> statuses(kClerks);
    std::vector<std::thread> workers;
    for (int i = 0; i < kClerks; ++i) workers.emplace_back([&, i] { statuses[i] = give_back(loan).status; });
    for (auto& w : workers) w.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), kClerks - 1);
    EXPECT_EQ(stock_of(jack), 2.0);
}

TEST_F(ToolCribTest, EveryRouteNeedsALogin) {
    const std::pair<const char*, const char*> routes[] = {{"GET", "/api/tool-crib/employees/badge/1"},
                                                          {"GET", "/api/tool-crib/tools/barcode/M1"},
                                                          {"POST", "/api/tool-crib/loans"},
                                                          {"POST", "/api/tool-crib/loans/1/return"},
                                                          {"GET", "/api/tool-crib/loans/employee/1"}};
    for (const auto& [method, target] : routes) {
        // The POST routes get a well-formed loan body, so the 401 must come from the missing token
        // and not from body validation.
        auto r = call(method, target, std::string(method) == "POST" ? Json{{"employee_id", 1}, {"material_id", 1}} : Json(nullptr));
        EXPECT_EQ(r.status, 401) << target;
        EXPECT_EQ(r.json()["detail"], "Token ausente") << target;
    }
    // The page answers a browser with a redirect to the login form, where the API routes answer
    // 401 with JSON.
    auto page = get("/warehouse/tool-crib", {{"Accept", "text/html"}});
    EXPECT_EQ(page.status, 302);
    EXPECT_EQ(page.header("Location"), "/admin/login");
}

}  // namespace
}  // namespace zorv::testing
