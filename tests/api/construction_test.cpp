// Construction appropriation: the default hierarchy made once per tenant, the cost rules,
// progress on the page, sub-stages, and the construction report routes, each confined to
// the request tenant.
#include <thread>

#include "app/models/construction.hpp"
#include "app/services/accounts.hpp"
#include "app/services/construction.hpp"
#include "app/utils/text.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Drives the construction routes and pages as users of two separate tenants, then checks the
// outcome in the replies, in the JSON embedded in the page, and in the database rows. Loading the
// appropriation page is itself a write: it creates the default macro stages and sub-stages, so
// tests that need a macro stage load it before asking for an id. Helpers build upwards from there,
// from macro stage to sub-stage to task to measurement, and use the first tenant's token unless
// given another. Sessions opened for direct changes are committed before the next request reads
// them. Refusal checks compare row counts taken before and after.
constexpr const char* kPage = "/construction/appropriation";
// The Accept header decides which form a page route answers in: with this one it renders HTML or
// redirects to the login, while the report paths give a JSON message to a client asking for
// application/json.
const std::pair<std::string, std::string> kBrowser{"Accept", "text/html,application/xhtml+xml"};

// The ampersand is decoded last so that escaped text is not decoded twice. "&amp;lt;" must become
// "&lt;"; with "&amp;" replaced first it would turn into "&lt;" and then into "<".
std::string html_unescape(std::string s) {
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}})
        s = text::replace_all(s, from, to);
    return text::replace_all(s, "&amp;", "&");
}

// The JSON a page carries in a data attribute for its script.
Json page_data(const std::string& html, const std::string& attribute) {
    // A page without the attribute gives a JSON null, which tests can tell apart from an attribute
    // that holds an empty array.
    auto at = html.find(attribute + "=\"");
    if (at == std::string::npos) return nullptr;
    // Skips the attribute name plus the two characters =" to land on the first character of the
    // value.
    at += attribute.size() + 2;
    // The next double quote ends the value, because quotes inside it are written as entities.
    // Unescaping must therefore come after the cut, not before.
    auto end = html.find('"', at);
    auto j = parse_json(html_unescape(html.substr(at, end - at)));
    // Text that does not parse gives null too, so a broken attribute fails the callers'
    // comparisons instead of throwing here.
    return j ? *j : Json(nullptr);
}

// Fixture with two tenants and one logged-in user in each. Both start without any construction
// rows, so a test sees the default hierarchy appear only for the tenant whose page it loads.
class ConstructionTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        tenant_ = make_tenant("061", "Construtora Serra");
        other_tenant_ = make_tenant("062", "Obras Litoral");
        token_ = token_for(make_user("engenheiro", "Senha!123", tenant_));
        other_token_ = token_for(make_user("outra", "Senha!123", other_tenant_));
    }
    // Takes the token straight from the accounts service, so these tests do not depend on the
    // login route.
    std::string token_for(int64_t user_id) {
        auto s = session();
        return accounts::create_session_token(user_id, s).token;
    }
    // An empty token means the first tenant's user, not an anonymous caller. Requests without a
    // login have to use call() directly.
    Reply as(const std::string& method, const std::string& path, const Json& body = nullptr,
             const std::string& token = "") {
        return call(method, path, body, {bearer(token.empty() ? token_ : token)});
    }
    // Sends the body text untouched. It is needed for literals such as 1e999, which no double can
    // hold and which therefore cannot be put into a Json value first.
    Reply raw_post(const std::string& path, const std::string& body_text) {
        http::Request req = http::Request::make("POST", path);
        req.client = "127.0.0.1";
        req.headers.add("Authorization", "Bearer " + token_);
        req.headers.add("Content-Type", "application/json");
        req.body = body_text;
        return raw(std::move(req));
    }
    // The appropriation page's hierarchy, as the page hands it to its script.
    Json hierarchy(const std::string& token = "") {
        auto r = call("GET", kPage, nullptr, {bearer(token.empty() ? token_ : token), kBrowser});
        // EXPECT rather than ASSERT, since ASSERT macros return without a value and do not compile
        // in a function that returns one. After a failure the helper carries on with whatever the
        // body holds.
        EXPECT_EQ(r.status, 200) << r.body;
        return page_data(r.body, "data-hierarchy");
    }
    // Returns a pointer into the given list, so the list must outlive its use. The first match
    // wins when names repeat, and nullptr means no match.
    static const Json* find_named(const Json& list, const std::string& name) {
        for (const auto& item : list)
            if (item["name"] == name) return &item;
        return nullptr;
    }
    // Loads the page afresh on every call, so it shows the current state but also recreates
    // missing defaults. The result is a copy because the pointers refer to the local hierarchy. A
    // missing macro stage and a missing sub-stage both give null.
    Json sub_stage(const std::string& macro, const std::string& sub) {
        auto h = hierarchy();
        const Json* m = find_named(h, macro);
        if (!m) return nullptr;
        const Json* s = find_named((*m)["sub_stages"], sub);
        return s ? *s : Json(nullptr);
    }
    // A sub-stage of its own under the tenant's first macro stage, made through the route.
    int64_t new_sub_stage(const std::string& name, int order = 0) {
        // The page load makes sure the tenant has macro stages. Without it first_macro would
        // return 0 for a fresh tenant and the route would refuse the request.
        hierarchy();
        auto macro = first_macro(tenant_);
        auto r = as("POST", "/api/construction/substages", {{"macro_stage_id", macro}, {"name", name}, {"order", order}});
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["id"].get<int64_t>();
    }
    // The lowest id belongs to the default created first, which is why tests look for their own
    // sub-stages under "Planejamento e Mobilização". Returns 0 while the tenant has no macro
    // stage.
    int64_t first_macro(int64_t tenant) {
        auto s = session();
        return s.query("SELECT id FROM construction_macro_stages WHERE tenant_id = ? ORDER BY id LIMIT 1", {tenant})
            .scalar()
            .int_or(0);
    }
    int64_t task(int64_t sub, double planned, const Json& extra = Json::object()) {
        Json body = {{"sub_stage_id", sub}, {"name", "Tarefa"}, {"task_type", "Serviço"}, {"quantity_planned", planned}};
        // Extra keys are laid over the basic body, so a test can add fields such as unit or
        // labor_plan and can also replace one of the four set above.
        for (const auto& [k, v] : extra.items()) body[k] = v;
        auto r = as("POST", "/api/construction/tasks", body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["id"].get<int64_t>();
    }
    // Hands back the reply unchecked so that refusals can be tested with it; executed() is the
    // variant that insists on success.
    Reply measure(int64_t task_id, const Json& body) {
        return as("POST", "/api/construction/tasks/" + std::to_string(task_id) + "/measurements", body);
    }
    void executed(int64_t task_id, double quantity) {
        auto r = measure(task_id, {{"date", "2025-03-10"}, {"quantity_executed", quantity}});
        // A failed ASSERT leaves just this helper. The calling test is marked as failed but keeps
        // running.
        ASSERT_EQ(r.status, 200) << r.body;
    }
    // Expects status 200 even for a macro stage that does not exist, since the chart routes answer
    // those with an empty result rather than an error.
    Json chart(const std::string& which, int64_t macro) {
        auto r = as("GET", "/api/reports/construction/" + which + "?macro_id=" + std::to_string(macro));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // Counts rows of both tenants across the four tables, sub-stages removed from the page
    // included. An unchanged sum shows that nothing was inserted, but it cannot reveal a changed
    // column.
    int64_t rows() {
        return count("construction_macro_stages") + count("construction_sub_stages") + count("construction_tasks") +
               count("construction_task_measurements");
    }

    int64_t tenant_ = 0, other_tenant_ = 0;
    std::string token_, other_token_;
};

TEST_F(ConstructionTest, FirstVisitCreatesTheDefaultHierarchyAndLaterVisitsNothing) {
    auto h = hierarchy();
    // ASSERT, because the loop below indexes the list by position and must not run past a shorter
    // one.
    ASSERT_EQ(h.size(), 8u);
    const std::vector<std::pair<std::string, size_t>> expected{
        {"Planejamento e Mobilização", 5}, {"Infraestrutura Básica", 4},      {"Estrutura Principal", 4},
        {"Instalações Técnicas", 4},        {"Equipamentos e Sistemas Industriais", 4}, {"Edificações Complementares", 3},
        {"Acabamentos e Revestimentos", 4}, {"Testes, Comissionamento e Entrega", 4}};
    // Compares by index, so the order of the macro stages is checked along with their names and
    // sub-stage counts.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(h[i]["name"], expected[i].first);
        EXPECT_EQ(h[i]["sub_stages"].size(), expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(h[0]["sub_stages"][0]["name"], "Estudo de viabilidade e definição do escopo");
    EXPECT_EQ(h[7]["sub_stages"][3]["name"], "Vistoria e entrega oficial ao cliente");
    // A sub-stage without tasks averages 0 instead of dividing by zero, and 0 falls in the lowest
    // colour class.
    auto first = h[1]["sub_stages"][0];
    EXPECT_EQ(first["contractual_value"], 0.0);
    EXPECT_EQ(first["progress_avg"], 0.0);
    EXPECT_EQ(first["progress_color_class"], "bg-danger");
    EXPECT_EQ(first["tasks"], Json::array());

    EXPECT_EQ(count("construction_macro_stages", "tenant_id = ?", {tenant_}), 8);
    // 32 is the sum of the sizes listed above: 5 + 4 + 4 + 4 + 4 + 3 + 4 + 4.
    EXPECT_EQ(count("construction_sub_stages", "tenant_id = ?", {tenant_}), 32);
    hierarchy();
    // Counted without a tenant filter, so this shows both that the second visit added nothing and
    // that the other tenant still has no rows.
    EXPECT_EQ(count("construction_macro_stages"), 8);
    EXPECT_EQ(count("construction_sub_stages"), 32);
    // The other tenant gets a hierarchy of its own on its first visit.
    hierarchy(other_token_);
    EXPECT_EQ(count("construction_macro_stages", "tenant_id = ?", {other_tenant_}), 8);
    EXPECT_EQ(count("construction_sub_stages", "tenant_id = ?", {other_tenant_}), 32);
}

// Shows that defaults are recognised by name among the rows present, whether or not those rows are
// still displayed.
TEST_F(ConstructionTest, ADeletedDefaultStaysDeletedWhileARenamedOneComesBack) {
    auto limpeza = sub_stage("Testes, Comissionamento e Entrega", "Limpeza pós-obra");
    ASSERT_TRUE(limpeza.is_object());
    auto r = as("DELETE", "/api/construction/substages/" + std::to_string(limpeza["id"].get<int64_t>()));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"success", true}}));
    EXPECT_TRUE(sub_stage("Testes, Comissionamento e Entrega", "Limpeza pós-obra").is_null());
    // The row outlives the deletion. That is what keeps the default from returning: sub_stage()
    // has just loaded the page, which found the name taken and created nothing, so the count stays
    // at 32.
    EXPECT_EQ(count("construction_sub_stages"), 32);

    {
        auto s = session();
        // Renames behind the routes' back. The next visit no longer finds "Estrutura Principal"
        // and creates it again beside the renamed stage.
        s.exec("UPDATE construction_macro_stages SET name = ? WHERE tenant_id = ? AND name = ?",
               {"Estrutura", tenant_, "Estrutura Principal"});
        s.commit();
    }
    auto h = hierarchy();
    // The 8 stages from before, the renamed one among them, plus the recreated one.
    EXPECT_EQ(h.size(), 9u);
    ASSERT_NE(find_named(h, "Estrutura Principal"), nullptr);
    EXPECT_EQ((*find_named(h, "Estrutura Principal"))["sub_stages"].size(), 4u);
    // The recreated macro stage brings its own 4 sub-stages: 32 + 4 = 36. The renamed stage keeps
    // the ones it had.
    EXPECT_EQ(count("construction_sub_stages"), 36);
}

TEST_F(ConstructionTest, ConcurrentFirstVisitsCreateOneHierarchy) {
    constexpr int kVisits = 6;
    // One slot per thread, sized before any thread starts. The threads write to different
    // elements, so no lock is needed.
    std::vector<int> statuses(kVisits);
    {
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while threads are starting.
        // The rest is captured by reference, which holds because the threads are joined before
        // those variables go away.
        for (int i = 0; i < kVisits; ++i)
            threads.emplace_back([&, i] { statuses[i] = call("GET", kPage, nullptr, {bearer(token_), kBrowser}).status; });
        for (auto& t : threads) t.join();
    }
    // The visits that lose the race must succeed as well, not fail on a conflict with the one that
    // creates the rows.
    for (int st : statuses) EXPECT_EQ(st, 200);
    EXPECT_EQ(count("construction_macro_stages"), 8);
    EXPECT_EQ(count("construction_sub_stages"), 32);

    // The same through the operation itself, each caller with its own unit of work, for a
    // tenant that has its macro stages but lacks every sub-stage.
    {
        auto s = session();
        // Removes the rows outright, unlike the delete route, which leaves them in place. With the
        // names really gone, the operation has to create the sub-stages again.
        s.exec("DELETE FROM construction_sub_stages WHERE tenant_id = ?", {tenant_});
        s.commit();
    }
    std::vector<int> created(kVisits);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kVisits; ++i)
            threads.emplace_back([&, i] {
                // Each thread opens its own session, so the callers compete through the database
                // and share no session state.
                db::Session s(*database_, tenant_, false);
                created[i] = construction::ensure_default_construction_hierarchy(s, TenantId(tenant_));
            });
        for (auto& t : threads) t.join();
    }
    int total = 0;
    for (int c : created) total += c;
    // The operation returns how many rows it created. However the work falls among the six
    // callers, the counts must add up to 32; a larger sum would mean that two callers both claimed
    // the same default.
    EXPECT_EQ(total, 32);
    EXPECT_EQ(count("construction_sub_stages"), 32);
}

TEST_F(ConstructionTest, PageNeedsALoginAndCreatesNothingWithoutACompany) {
    auto anonymous = call("GET", kPage, nullptr, {kBrowser});
    // A page request without a login is redirected, whereas the JSON routes answer 401.
    EXPECT_EQ(anonymous.status, 302);
    EXPECT_EQ(anonymous.header("Location"), "/admin/login");

    // A user with no tenant still gets the page. Its hierarchy is an empty array rather than null,
    // so the attribute is present, and no rows are written for a missing tenant.
    auto lone = token_for(make_user("sem_empresa", "Senha!123", std::nullopt));
    auto r = call("GET", kPage, nullptr, {bearer(lone), kBrowser});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(page_data(r.body, "data-hierarchy"), Json::array());
    EXPECT_EQ(rows(), 0);
}

TEST_F(ConstructionTest, TaskCostsFollowTheResourceLines) {
    auto sub = new_sub_stage("Escavação");
    // Planned labor is quantity × unit_value: 2 × 150 + 1 × 80 = 380. Planned equipment is
    // quantity × tariff × hours: 1 × 200 × 8 = 1600, and the line with an empty quantity adds 0.
    // Together they make 1980. The sub-stage id and one labor line are sent as text to show that
    // numeric text is accepted.
    auto r = as("POST", "/api/construction/tasks",
                {{"sub_stage_id", std::to_string(sub)},
                 {"name", "  Escavação de valas "},
                 {"task_type", " Mão de obra "},
                 {"quantity_planned", 120},
                 {"start_date", "2025-03-01"},
                 {"labor_plan", {{{"quantity", 2}, {"unit_value", 150}, {"role", "Pedreiro"}}, {{"quantity", "1"}, {"unit_value", "80"}}}},
                 {"equipment_plan", {{{"quantity", 1}, {"tariff", 200}, {"hours", 8}, {"equipment", "Retro"}}, {{"quantity", ""}, {"tariff", 90}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Tarefa criada com sucesso");
    EXPECT_EQ(r.json()["total_cost_planned"], 1980.0);

    auto s = session();
    auto row = *s.find(models::construction_tasks, r.json()["id"].get<int64_t>(), unscoped());
    // The fallback of -1 keeps a missing value from passing as a computed cost.
    EXPECT_EQ(row["total_labor_planned"].double_or(-1), 380.0);
    EXPECT_EQ(row["total_equipment_planned"].double_or(-1), 1600.0);
    // Name and task type are stored without their surrounding spaces.
    EXPECT_EQ(row["name"].text_or(""), "Escavação de valas");
    EXPECT_EQ(row["task_type"].text_or(""), "Mão de obra");
    // No unit was sent, so the stored one is the default.
    EXPECT_EQ(row["unit"].text_or(""), "unidade");
    EXPECT_EQ(row["tenant_id"].int_or(0), tenant_);
    // The lines are kept exactly as sent, other keys included.
    auto lines = models::construction_tasks.row_json(row)["labor_plan"];
    EXPECT_EQ(lines[0]["role"], "Pedreiro");
    EXPECT_EQ(lines[1]["quantity"], "1");
}

TEST_F(ConstructionTest, MeasurementCostsFollowTheRealizedLines) {
    // One task serves every case. Costs belong to the single measurement, so earlier cases do not
    // add to later ones.
    auto t = task(new_sub_stage("Alvenaria"), 10);
    struct Case {
        const char* what;
        Json labor, equipment;
        double labor_cost, equipment_cost;
    };
    // Realized labor is quantity × unit_value × time_qty, where a time_qty that is empty, zero or
    // negative counts as 1: 3 × 50 × 4 = 600, but 3 × 50 with time_qty 0 is 150. Realized
    // equipment is hours × tariff with no quantity, unlike the plan. In the mixed case labor is 2
    // × 7.5 = 15, and equipment is 3 × nothing + 2 × 10 = 20.
    const std::vector<Case> cases{
        {"time_qty 0 counts as 1", {{{"quantity", 3}, {"unit_value", 50}, {"time_qty", 0}}}, Json::array(), 150, 0},
        {"time_qty 4", {{{"quantity", 3}, {"unit_value", 50}, {"time_qty", 4}}}, Json::array(), 600, 0},
        {"negative time_qty counts as 1", {{{"quantity", 2}, {"unit_value", 10}, {"time_qty", -2}}}, Json::array(), 20, 0},
        {"equipment hours × tariff", Json::array(), {{{"hours", 5}, {"tariff", 120}, {"equipment", "Rolo"}}}, 0, 600},
        {"numeric text and empty values", {{{"quantity", "2"}, {"unit_value", "7.5"}, {"time_qty", ""}}},
         {{{"hours", "3"}, {"tariff", nullptr}}, {{"hours", 2}, {"tariff", "10"}}}, 15, 20},
        {"no lines", nullptr, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        Json body = {{"date", "2025-03-10"}, {"quantity_executed", 1}};
        // A null in the table means the key is left out of the body, which covers a measurement
        // sent without any resource lines.
        if (!c.labor.is_null()) body["labor_realized"] = c.labor;
        if (!c.equipment.is_null()) body["equipment_used"] = c.equipment;
        auto r = measure(t, body);
        ASSERT_EQ(r.status, 200) << c.what << ": " << r.body;
        EXPECT_EQ(r.json()["message"], "Medição registrada com sucesso");
        EXPECT_EQ(r.json()["total_cost_realized"], c.labor_cost + c.equipment_cost) << c.what;
        auto s = session();
        auto row = *s.find(models::construction_task_measurements, r.json()["id"].get<int64_t>(), unscoped());
        EXPECT_EQ(row["total_labor_realized"].double_or(-1), c.labor_cost) << c.what;
        EXPECT_EQ(row["total_equipment_realized"].double_or(-1), c.equipment_cost) << c.what;
        EXPECT_EQ(row["tenant_id"].int_or(0), tenant_);
    }
}

TEST_F(ConstructionTest, TaskProgressIsTheExecutedShareUncapped) {
    auto sub = new_sub_stage("Fundações");
    auto t = task(sub, 100, {{"unit", "m³"}, {"end_date", "2025-04-30"}});
    // A task with nothing planned would divide by zero, so its percentage is fixed at 0 even after
    // 12 units are executed. The executed quantity is still reported.
    auto zero = task(sub, 0);
    executed(t, 30);
    executed(t, 45);
    executed(zero, 12);
    auto tasks = sub_stage("Planejamento e Mobilização", "Fundações")["tasks"];
    ASSERT_EQ(tasks.size(), 2u);
    // Newest first.
    EXPECT_EQ(tasks[0]["id"], zero);
    EXPECT_EQ(tasks[0]["status_percent"], 0.0);
    EXPECT_EQ(tasks[0]["executed_quantity"], 12.0);
    // The two measurements add up to 30 + 45 = 75 of 100 planned.
    EXPECT_EQ(tasks[1]["executed_quantity"], 75.0);
    EXPECT_EQ(tasks[1]["status_percent"], 75.0);
    EXPECT_EQ(tasks[1]["unit"], "m³");
    EXPECT_EQ(tasks[1]["start_date"], nullptr);
    EXPECT_EQ(tasks[1]["end_date"], "2025-04-30");
    // Raises the sum to 125 of 100. The share must read 125, not stop at 100.
    executed(t, 50);
    tasks = sub_stage("Planejamento e Mobilização", "Fundações")["tasks"];
    EXPECT_EQ(tasks[1]["executed_quantity"], 125.0);
    EXPECT_EQ(tasks[1]["status_percent"], 125.0);
}

TEST_F(ConstructionTest, SubStageProgressAndColourClass) {
    struct Case {
        // An entry of 0 stands for a task that has no measurement at all.
        std::vector<double> executed;  // one task of 100 planned each
        double avg;
        const char* color;
    };
    // The average covers the percentages of a sub-stage's tasks, idle ones included: 100 and 0
    // give 50, and 1, 0, 0 give 0.33 after rounding to two decimals. Exactly 50 is still bg-danger
    // while 51 is bg-primary, and 100 is bg-success.
    const std::vector<Case> cases{
        {{100, 0}, 50.0, "bg-danger"}, {{100, 2}, 51.0, "bg-primary"}, {{}, 0.0, "bg-danger"},
        {{100}, 100.0, "bg-success"},  {{50}, 50.0, "bg-danger"},       {{1, 0, 0}, 0.33, "bg-danger"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string name = "Caso " + std::to_string(i);
        auto sub = new_sub_stage(name);
        for (double e : cases[i].executed) {
            auto t = task(sub, 100);
            if (e > 0) executed(t, e);
        }
        auto s = sub_stage("Planejamento e Mobilização", name);
        EXPECT_EQ(s["progress_avg"], cases[i].avg) << name;
        EXPECT_EQ(s["progress_color_class"], cases[i].color) << name;
    }
}

TEST_F(ConstructionTest, RefusalsAnswerTheirTextAndWriteNothing) {
    hierarchy();
    // The other tenant's hierarchy has to exist before a foreign sub-stage and macro stage can be
    // picked from it.
    hierarchy(other_token_);
    auto sub = new_sub_stage("Drenagem");
    auto deleted = new_sub_stage("Antiga");
    ASSERT_EQ(as("DELETE", "/api/construction/substages/" + std::to_string(deleted)).status, 200);
    // The lambda is called on the spot so that its session is closed again before the requests
    // that follow.
    auto foreign_sub = [&] {
        auto s = session();
        return s.query("SELECT id FROM construction_sub_stages WHERE tenant_id = ? LIMIT 1", {other_tenant_}).scalar().int_or(0);
    }();
    auto t = task(sub, 10);
    // Made with the other tenant's own token, since the first tenant's user may not add tasks
    // there. The body also shows that quantity_planned can be left out.
    auto foreign_task = [&] {
        auto r = as("POST", "/api/construction/tasks", {{"sub_stage_id", foreign_sub}, {"name", "Dela"}, {"task_type", "X"}},
                    other_token_);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["id"].get<int64_t>();
    }();
    auto macro = first_macro(tenant_);
    auto foreign_macro = first_macro(other_tenant_);
    const std::string tasks = "/api/construction/tasks";
    const std::string measurements = tasks + "/" + std::to_string(t) + "/measurements";
    const std::string contract = "/api/construction/substages/" + std::to_string(sub) + "/contractual-value";
    const Json good = {{"sub_stage_id", sub}, {"name", "Valas"}, {"task_type", "Serviço"}};
    // Takes the body by value, so the good one stays intact for the next case. A null value
    // removes the key instead of sending null.
    auto with = [&](Json body, const char* key, Json value) {
        if (value.is_null()) body.erase(key);
        else body[key] = value;
        return body;
    };
    struct Case {
        const char* method;
        std::string path;
        Json body;
        int status;
        std::string detail;  // the exact text, or a prefix ending in ": "
    };
    const std::string missing_task = "Campos obrigatórios ausentes: sub_stage_id, name, task_type";
    // Missing, blank or zero required fields answer 400, and targets that are foreign, deleted or
    // unknown answer the same 404, which does not reveal that a foreign row exists. Values that
    // cannot be parsed answer 500 with a prefix and a reason. Numbers beyond the finite range
    // answer 400 and name the field. In the labor_plan case both factors are finite, but 1e300 ×
    // 1e300 exceeds the range of a double, so the error names the list.
    const std::vector<Case> cases{
        {"POST", tasks, with(good, "sub_stage_id", nullptr), 400, missing_task},
        {"POST", tasks, with(good, "sub_stage_id", 0), 400, missing_task},
        {"POST", tasks, with(good, "sub_stage_id", ""), 400, missing_task},
        {"POST", tasks, with(good, "name", "   "), 400, missing_task},
        {"POST", tasks, with(good, "task_type", nullptr), 400, missing_task},
        {"POST", tasks, with(good, "sub_stage_id", foreign_sub), 404, "Subetapa não encontrada"},
        {"POST", tasks, with(good, "sub_stage_id", deleted), 404, "Subetapa não encontrada"},
        {"POST", tasks, with(good, "sub_stage_id", 999999), 404, "Subetapa não encontrada"},
        {"POST", tasks, with(good, "start_date", "31/03/2025"), 500, "Erro ao criar tarefa: "},
        {"POST", tasks, with(good, "end_date", "2025-02-30"), 500, "Erro ao criar tarefa: "},
        {"POST", tasks, with(good, "quantity_planned", "muito"), 500, "Erro ao criar tarefa: "},
        {"POST", tasks, with(good, "labor_plan", Json::array({"pedreiro"})), 500, "Erro ao criar tarefa: "},
        {"POST", tasks, with(good, "labor_plan", Json::array({{{"quantity", "dois"}}})), 500, "Erro ao criar tarefa: "},
        {"POST", tasks, with(good, "quantity_planned", "inf"), 400, "Valor numérico inválido em quantity_planned"},
        {"POST", tasks, with(good, "quantity_planned", "1e999"), 400, "Valor numérico inválido em quantity_planned"},
        {"POST", tasks, with(good, "equipment_plan", Json::array({{{"quantity", 1}, {"tariff", "-1e999"}, {"hours", 1}}})), 400,
         "Valor numérico inválido em equipment_plan.tariff"},
        {"POST", tasks, with(good, "labor_plan", Json::array({{{"quantity", 1e300}, {"unit_value", 1e300}}})), 400,
         "Valor numérico inválido em labor_plan"},
        {"POST", tasks, with(good, "name", std::string(201, 'a')), 400, "Texto muito longo em name (máximo 200 caracteres)"},
        {"POST", tasks, Json::array({good}), 422, ""},
        {"POST", tasks + "/" + std::to_string(foreign_task) + "/measurements", {{"date", "2025-03-01"}}, 404,
         "Tarefa não encontrada"},
        {"POST", tasks + "/999999/measurements", {{"date", "2025-03-01"}}, 404, "Tarefa não encontrada"},
        {"POST", tasks + "/abc/measurements", {{"date", "2025-03-01"}}, 422, ""},
        {"POST", measurements, {{"quantity_executed", 3}}, 400, "Data da medição é obrigatória"},
        {"POST", measurements, {{"date", ""}}, 400, "Data da medição é obrigatória"},
        {"POST", measurements, {{"date", "10/03/2025"}}, 500, "Erro ao registrar medição: "},
        {"POST", measurements, {{"date", "2025-03-10"}, {"equipment_used", {{"hours", "x"}}}}, 500,
         "Erro ao registrar medição: "},
        {"POST", measurements, {{"date", "2025-03-10"}, {"quantity_executed", "NaN"}}, 400,
         "Valor numérico inválido em quantity_executed"},
        {"POST", "/api/construction/substages", {{"name", "Sem macro"}}, 400, "Campos obrigatórios ausentes: macro_stage_id, name"},
        {"POST", "/api/construction/substages", {{"macro_stage_id", macro}, {"name", " "}}, 400,
         "Campos obrigatórios ausentes: macro_stage_id, name"},
        {"POST", "/api/construction/substages", {{"macro_stage_id", foreign_macro}, {"name", "Alheia"}}, 404,
         "Macroetapa não encontrada"},
        {"POST", "/api/construction/substages", {{"macro_stage_id", macro}, {"name", "Cara"}, {"contractual_value", "caro"}},
         500, "Erro ao criar subetapa: "},
        {"PUT", contract, Json::object(), 400, "Valor contratual é obrigatório"},
        {"PUT", contract, {{"contractual_value", nullptr}}, 400, "Valor contratual é obrigatório"},
        {"PUT", contract, {{"contractual_value", "mil"}}, 500, "Erro ao atualizar valor contratual: "},
        {"PUT", "/api/construction/substages/" + std::to_string(foreign_sub) + "/contractual-value",
         {{"contractual_value", 1}}, 404, "Subetapa não encontrada"},
        {"DELETE", "/api/construction/substages/" + std::to_string(foreign_sub), nullptr, 404, "Subetapa não encontrada"},
    };
    // Taken after the setup rows are in place and before the first refusal.
    const int64_t before = rows();
    for (const auto& c : cases) {
        auto r = as(c.method, c.path, c.body);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << dump_json(c.body) << ": " << r.body;
        // For 422 replies the status alone is compared; their detail is not held to a text.
        if (c.status != 422) {
            std::string detail = r.json().value("detail", "");
            // A trailing space marks an expected text as a prefix. The reply must go on after it,
            // so a message without a reason fails.
            if (!c.detail.empty() && c.detail.back() == ' ')
                EXPECT_TRUE(detail.starts_with(c.detail) && detail.size() > c.detail.size()) << detail;
            else
                EXPECT_EQ(detail, c.detail) << dump_json(c.body);
        }
    }
    EXPECT_EQ(rows(), before);
    {
        auto s = session();
        // The row count cannot see updates. These two reads show that the refused delete left the
        // foreign sub-stage active and the refused price changes left the contractual value at 0.
        EXPECT_TRUE(*s.find(models::construction_sub_stages, foreign_sub, unscoped())->operator[]("is_active").as_bool());
        EXPECT_EQ(s.find(models::construction_sub_stages, sub, unscoped())->operator[]("contractual_value").double_or(-1), 0.0);
    }

    // Number literals too large for a double are not valid JSON here.
    auto huge = raw_post(tasks, R"({"sub_stage_id": )" + std::to_string(sub) +
                                    R"(, "name": "Grande", "task_type": "X", "quantity_planned": 1e999})");
    EXPECT_EQ(huge.status, 422) << huge.body;
    auto huge_line = raw_post(measurements, R"({"date": "2025-03-01", "labor_realized": [{"quantity": 1e999}]})");
    EXPECT_EQ(huge_line.status, 422) << huge_line.body;
    EXPECT_EQ(rows(), before);

    // Sent without a token and with an otherwise valid body, so the missing login is the reason
    // for the refusal.
    auto anonymous = call("POST", tasks, good);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.json()["detail"], "Token ausente");
}

TEST_F(ConstructionTest, SubStagesAreCreatedPricedAndDeleted) {
    hierarchy();
    auto macro = first_macro(tenant_);
    auto r = as("POST", "/api/construction/substages",
                {{"macro_stage_id", std::to_string(macro)}, {"name", "  Sondagem extra "}, {"order", 9}, {"contractual_value", 2500}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Subetapa criada com sucesso");
    auto id = r.json()["id"].get<int64_t>();
    // The hierarchy is a temporary that lives until the end of this statement. Copying the
    // sub-stages out by value keeps them usable afterwards.
    auto subs = (*find_named(hierarchy(), "Planejamento e Mobilização"))["sub_stages"];
    // The five defaults plus the new one.
    ASSERT_EQ(subs.size(), 6u);
    EXPECT_EQ(subs[5]["name"], "Sondagem extra");  // order 9 comes after the defaults
    EXPECT_EQ(subs[5]["contractual_value"], 2500.0);

    const std::string contract = "/api/construction/substages/" + std::to_string(id) + "/contractual-value";
    auto u = as("PUT", contract, {{"contractual_value", "1500.5"}});
    ASSERT_EQ(u.status, 200) << u.body;
    // Compares the entire body, so the price must come back as a number although it was sent as
    // text, and an additional key would fail the test.
    EXPECT_EQ(u.json(), Json({{"success", true}, {"contractual_value", 1500.5}}));
    EXPECT_EQ(sub_stage("Planejamento e Mobilização", "Sondagem extra")["contractual_value"], 1500.5);

    // A deleted sub-stage keeps its tasks and can still be priced, but leaves the page.
    auto t = task(id, 10);
    ASSERT_EQ(as("DELETE", "/api/construction/substages/" + std::to_string(id)).status, 200);
    EXPECT_TRUE(sub_stage("Planejamento e Mobilização", "Sondagem extra").is_null());
    EXPECT_EQ(count("construction_tasks", "id = ?", {t}), 1);
    EXPECT_EQ(as("PUT", contract, {{"contractual_value", 10}}).status, 200);
    // Measurements of its tasks are still taken.
    EXPECT_EQ(measure(t, {{"date", "2025-03-10"}, {"quantity_executed", 1}}).status, 200);
}

TEST_F(ConstructionTest, ChartRoutesPerSubStageOfOneMacroStage) {
    hierarchy();
    auto macro = first_macro(tenant_);
    // Negative orders sort ahead of the defaults, which gives the two sub-stages fixed places at
    // the front of the charts.
    auto a = new_sub_stage("A primeira", -2);
    auto b = new_sub_stage("B segunda", -1);
    auto gone = new_sub_stage("C excluída", -1);
    // The second task in this sub-stage is never measured. The average is therefore (125 + 0) / 2
    // = 62.5, which also shows that the first task's share is not capped.
    auto t1 = task(a, 100, {{"labor_plan", {{{"quantity", 1}, {"unit_value", 100.125}}}}});
    task(a, 100, {{"equipment_plan", {{{"quantity", 1}, {"tariff", 50}, {"hours", 2}}}}});
    auto t3 = task(b, 3);
    task(gone, 10);
    ASSERT_EQ(as("DELETE", "/api/construction/substages/" + std::to_string(gone)).status, 200);
    executed(t1, 125);
    executed(t3, 1);
    {
        // A measurement row of another tenant on this tenant's task is not counted.
        auto s = session();
        // Inserted directly because the route refuses measurements on another tenant's task. If
        // the row were counted, the second sub-stage would show (1 + 2) / 3 = 100 percent instead
        // of 33.33.
        s.insert(models::construction_task_measurements,
                 {{"task_id", t3}, {"date", "2025-03-01"}, {"quantity_executed", 2.0}, {"tenant_id", other_tenant_}});
        s.commit();
    }

    auto progress = chart("progress-by-substage", macro);
    EXPECT_EQ(progress["macro_id"], macro);
    EXPECT_EQ(progress["macro_name"], "Planejamento e Mobilização");
    auto grouped = progress["grouped"];
    ASSERT_EQ(grouped.size(), 7u);  // the two of order -2/-1, then the five defaults; not the deleted one
    EXPECT_EQ(grouped[0], Json({{"label", "A primeira"}, {"progress_percent", 62.5}}));
    EXPECT_EQ(grouped[1], Json({{"label", "B segunda"}, {"progress_percent", 33.33}}));
    EXPECT_EQ(grouped[2], Json({{"label", "Estudo de viabilidade e definição do escopo"}, {"progress_percent", 0.0}}));

    auto cost = chart("planned-cost-by-substage", macro)["grouped"];
    ASSERT_EQ(cost.size(), 7u);
    EXPECT_EQ(cost[0], Json({{"label", "A primeira"}, {"planned_cost", 200.12}}));  // 100.125 + 100, half to even
    // A task without resource lines has a planned cost of 0, and its sub-stage is still listed.
    EXPECT_EQ(cost[1]["planned_cost"], 0.0);
    for (const auto& g : cost) EXPECT_NE(g["label"], "C excluída");

    // Unknown, foreign and empty macro stages.
    for (int64_t id : {int64_t{999999}, first_macro(other_tenant_)}) {
        if (id == 0) continue;
        for (const char* which : {"progress-by-substage", "planned-cost-by-substage"}) {
            auto r = chart(which, id);
            // An unknown id is not an error: the reply repeats the id, with a null name and no
            // groups.
            EXPECT_EQ(r, Json({{"macro_id", id}, {"macro_name", nullptr}, {"grouped", Json::array()}})) << which;
        }
    }
    int64_t empty_macro = 0;
    {
        auto s = session();
        // A macro stage that exists but has no sub-stages. Its name is filled in, which sets it
        // apart from an unknown id, whose list is empty as well.
        empty_macro = s.insert(models::construction_macro_stages, {{"name", "Sem subetapas"}, {"tenant_id", tenant_}});
        s.commit();
    }
    auto empty = chart("planned-cost-by-substage", empty_macro);
    EXPECT_EQ(empty["macro_name"], "Sem subetapas");
    EXPECT_EQ(empty["grouped"], Json::array());

    // The parameter is required and must be a whole number; an absent value, letters and a
    // fraction are refused alike.
    for (const char* query : {"", "?macro_id=abc", "?macro_id=1.5"})
        EXPECT_EQ(as("GET", std::string("/api/reports/construction/progress-by-substage") + query).status, 422) << query;
    EXPECT_EQ(call("GET", "/reports/construction/planned-cost-by-substage?macro_id=1").status, 401);
    // The router answers under both of its prefixes.
    EXPECT_EQ(as("GET", "/reports/construction/progress-by-substage?macro_id=" + std::to_string(macro)).json(), progress);
}

TEST_F(ConstructionTest, ReportPageListsMacroStagesWithAbbreviations) {
    const Json message = {{"message", "Esta rota serve a página HTML; use Accept: text/html."}};
    // No token is sent, so the JSON message is given without a login, while the same kind of
    // request from a browser is redirected below.
    for (const char* path : {"/reports/construction", "/reports/by-project", "/api/reports/construction"}) {
        auto r = call("GET", path, nullptr, {{"Accept", "application/json"}});
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.json(), message) << path;
    }
    EXPECT_EQ(call("GET", "/reports/construction", nullptr, {kBrowser}).status, 302);

    hierarchy();
    {
        auto s = session();
        // Order 9 places this stage after the eight defaults. The inactive one must not appear,
        // which leaves 8 + 1 = 9 entries.
        s.insert(models::construction_macro_stages, {{"name", "Paisagismo"}, {"order", 9}, {"tenant_id", tenant_}});
        s.insert(models::construction_macro_stages, {{"name", "Inativa"}, {"order", 10}, {"is_active", false}, {"tenant_id", tenant_}});
        s.commit();
    }
    auto r = call("GET", "/reports/by-project", nullptr, {bearer(token_), kBrowser});
    ASSERT_EQ(r.status, 200) << r.body;
    auto macros = page_data(r.body, "data-macros");
    ASSERT_EQ(macros.size(), 9u);
    // Listed in page order, so the loop checks sorting as well as the short forms. The one-word
    // name comes through unshortened.
    const std::vector<std::string> abbr{"Plan/Mob", "Infra Básica", "Estrut Princ", "Inst Téc",  "Equip/Sist Ind",
                                        "Edif Compl", "Acab/Revest", "Test/Comiss/Entreg", "Paisagismo"};
    for (size_t i = 0; i < abbr.size(); ++i) EXPECT_EQ(macros[i]["abbr"], abbr[i]) << i;
    EXPECT_EQ(macros[8]["name"], "Paisagismo");
    // The other tenant has never opened the appropriation page. Its list is empty, so the report
    // page neither shows the first tenant's stages nor creates the defaults itself.
    EXPECT_EQ(page_data(call("GET", "/reports/construction", nullptr, {bearer(other_token_), kBrowser}).body, "data-macros"),
              Json::array());
}

}  // namespace
}  // namespace zorv::testing
