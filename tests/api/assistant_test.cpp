// The maintenance assistant over its route: data answers from the tenant's indicators,
// the web sources and the language-model services played by local fakes, and the limits
// that keep a slow, failing or oversized service (or a page address from outside) from
// reaching the user or the local network.
#include <date/date.h>

#include <cstdlib>
#include <functional>

#include "app/models/warehouse.hpp"
#include "app/services/assistant/assistant.hpp"
#include "app/utils/time.hpp"
#include "fake_http_server.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

// The parse result is dereferenced without a check, so the argument must be a well-formed ISO time
// such as "2025-02-10T08:00:00"; anything else breaks the test itself, not the code under test.
DateTime at(const std::string& iso) { return *parse_datetime(iso); }

// Environment variables belong to the whole process, so a value left by one test or by the
// developer's shell would change later answers. A test that sets a further variable must add its
// name here, or the value outlives the test.
const char* const kModelSettings[] = {"AI_PROVIDER",         "AI_TEMPERATURE",        "AI_MAX_TOKENS",
                                      "OPENAI_API_KEY",      "OPENAI_MODEL",          "OPENAI_BASE_URL",
                                      "AZURE_OPENAI_KEY",    "AZURE_OPENAI_ENDPOINT", "AZURE_OPENAI_DEPLOYMENT",
                                      "AZURE_OPENAI_API_VERSION"};

// Values in settings_ reach the application only through reassemble(), while the environment
// variables above take effect at the next question. Tests therefore rebuild the application after
// changing settings_, but not after setenv.
class AssistantTest : public MaintenanceApiTest {
protected:
    void SetUp() override {
        // Cleared before the base fixture runs, so that nothing built there can see a
        // language-model provider from outside.
        for (const char* name : kModelSettings) unsetenv(name);
        MaintenanceApiTest::SetUp();
        // Searches go to the local fake, which records each request; no test depends on a public
        // search service.
        settings_.web_search_base_url = search_.base_url();
        // Short limits keep the slow-service cases quick; they behave like the real ones.
        settings_.assistant.search = {2, 1, 3, 1024 * 1024};
        settings_.assistant.page = {2, 1, 3, 1024 * 1024};
        // The oversized replies in the tests are 50 * 1024 * 1024 = 52,428,800 bytes, far above
        // both the 2,097,152 given here and the 1,048,576 given for searches and pages.
        settings_.assistant.model = {2, 1, 3, 2 * 1024 * 1024};
        // Must come after the address and the limits are set, because the application is built
        // from settings_ at this point.
        reassemble();
    }
    void TearDown() override {
        for (const char* name : kModelSettings) unsetenv(name);
        MaintenanceApiTest::TearDown();
    }
    // Replaces the application over the same database, so equipment, work orders and the login
    // tokens made earlier in a test still work afterwards.
    void reassemble() { app_ = std::make_unique<Application>(settings_, database_); }

    // Hands back the raw reply without checking its status, for callers that ask as another tenant
    // or want to assert the status themselves. Null filters leave the key out of the body instead
    // of sending a JSON null.
    Reply ask_as(const std::string& token, const std::string& question, const Json& filters = nullptr) {
        Json body = {{"messages", Json::array({{{"role", "user"}, {"content", question}}})}};
        if (!filters.is_null()) body["filters"] = filters;
        return call("POST", "/api/reports/maintenance/ai-chat", body, {bearer(token)});
    }
    // Asks as tenant A and expects a 200. EXPECT is used because GoogleTest's ASSERT macros need a
    // function returning void; on a wrong status the test is marked failed but still goes on to
    // parse the body.
    Json ask(const std::string& question, const Json& filters = nullptr) {
        auto r = ask_as(token_a_, question, filters);
        EXPECT_EQ(r.status, 200) << question << " " << r.body;
        return r.json();
    }

    // Inserts one finished work order and returns the result of the insert. The extra values are
    // taken by copy because the fixed columns are appended to them. Callers may give their own
    // type or title, which is why those two go through fill, but must not pass status, times,
    // number, equipment or tenant, which are added regardless.
    int64_t closed(int64_t tenant, int64_t equipment, const std::string& started, const std::string& completed,
                   Values extra = {}) {
        extra.emplace_back("status", "Fechada");
        fill(extra, "type", "Corretiva");
        extra.emplace_back("started_at", at(started));
        extra.emplace_back("completed_at", at(completed));
        // The first number in a test is 100001 and its default title "OS 100001". Orders made by
        // hand use numbers such as 188888 and 199999, well away from this run.
        std::string number = std::to_string(100000 + ++numbers_);
        extra.emplace_back("number", number);
        fill(extra, "title", "OS " + number);
        extra.emplace_back("equipment_id", equipment);
        extra.emplace_back("tenant_id", tenant);
        return insert(models::work_orders, extra);
    }
    // The fuel answers are checked in litres per event, so quantity is what varies here and the
    // hour meter stays at a fixed 100.0.
    void fueling(int64_t tenant, int64_t equipment, int64_t material, double litres, const std::string& when) {
        insert(models::fuelings, {{"equipment_id", equipment}, {"material_id", material}, {"date", at(when)},
                                  {"quantity", litres}, {"horimeter", 100.0}, {"tenant_id", tenant}});
    }

    // Tenant A's February 2025: two excavator repairs and a truck's on the month's last
    // day, one truck repair on March 1st (outside), one open work order, three fuellings.
    void february_fleet() {
        int64_t esc = make_equipment(tenant_a_, "ESC-01", {{"category", "Escavadeira Hidráulica"}});
        int64_t cam = make_equipment(tenant_a_, "CAM-01", {{"category", "Caminhões"}});
        // The excavator's repairs last 4 h and 2 h, so its MTTR is 3.00 h. From the first
        // completion, February 10th 12:00, to the second, February 20th 10:00, is 238 h, the MTBF
        // the tests expect. The costs add up to 1234.5 + 100 = 1,334.50.
        closed(tenant_a_, esc, "2025-02-10T08:00:00", "2025-02-10T12:00:00", {{"cost", 1234.5}});
        closed(tenant_a_, esc, "2025-02-20T08:00:00", "2025-02-20T10:00:00", {{"cost", 100.0}});
        // One hour on the last day, at 10:00, so a period that ended at midnight on February 28th
        // would lose it. With it February's MTTR is (4 + 2 + 1) / 3 = 2.33 h. One repair alone
        // gives the truck no interval, so it is missing from the MTBF line.
        closed(tenant_a_, cam, "2025-02-28T10:00:00", "2025-02-28T11:00:00", {{"cost", 50.0}, {"type", "Preventiva"}});
        // Starts on the first instant after February, to catch an end bound that takes in March
        // 1st. Where no period applies it does count: the truck's MTTR becomes (1 + 0.5) / 2 =
        // 0.75 h and the overall one 7.5 / 4 = 1.875, shown as 1.88.
        closed(tenant_a_, cam, "2025-03-01T00:00:00", "2025-03-01T00:30:00", {{"cost", 999.0}});
        // The only order here that is not closed, so it alone makes the backlog figure of 1.
        make_work_order(tenant_a_, esc, "199999", {{"status", "Aberta"}});
        int64_t diesel = make_material(tenant_a_, "M0001", "Diesel S10", 1000);
        // The excavator averages (100 + 151) / 2 = 125.5 litres per event and the truck 200.0, so
        // the truck leads the fuel line although the excavator used more in total.
        fueling(tenant_a_, esc, diesel, 100, "2025-02-05T08:00:00");
        fueling(tenant_a_, esc, diesel, 151, "2025-02-06T08:00:00");
        fueling(tenant_a_, cam, diesel, 200, "2025-02-07T08:00:00");
    }

    // Joins all columns of both log tables into one text, one value per line, so a single search
    // shows whether a key was stored in any of them. SELECT * means that a column added later is
    // covered too.
    std::string all_log_rows() {
        std::string out;
        auto s = session();
        for (const char* table : {"error_logs", "audit_logs"})
            s.each(std::string("SELECT * FROM ") + table, {}, [&](const db::Row& r) {
                for (size_t i = 0; i < r.size(); ++i) out += r.at(i).text_or() + "\n";
            });
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so the list of recorded searches
    // starts empty each time.
    FakeHttpServer search_;
    // Shared by both tenants within a test, so closed() does not give the same number to an order
    // of A and an order of B.
    int numbers_ = 0;
};

// Turns a JSON list into plain strings that can be compared, order included, with an expected
// vector. An element that is not text makes get throw, which fails the test.
std::vector<std::string> texts(const Json& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.get<std::string>());
    return out;
}

// The length is compared first because the subtraction is unsigned: with a tail longer than the
// text it would wrap to a huge position and compare would throw.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Ten kinds of question are asked with no provider chosen. The proof is in the last two checks,
// where both fakes must have recorded nothing.
TEST_F(AssistantTest, DataIntentsAnswerWithoutAnyOutgoingRequest) {
    FakeHttpServer model;
    // A key and an address are there, but no service is chosen.
    setenv("OPENAI_API_KEY", "sk-nao-usada", 1);
    // The address is the local fake's, so a request sent by mistake would be recorded there and
    // seen by the last check instead of leaving the machine.
    setenv("OPENAI_BASE_URL", model.base_url().c_str(), 1);
    make_equipment(tenant_a_, "ESC-01");
    struct Case {
        std::string question, intent;
        std::vector<std::string> sources;
    };
    // The sources are compared in order. The empty question must list the seven reports behind the
    // intents from availability to fuel, while the quota and equipment count questions have
    // sources of their own that the overview does not use. The wording varies in case and phrasing
    // to exercise the intent matching.
    const std::vector<Case> cases{
        {"", "overview",
         {"/api/reports/availability?group_by=category", "/api/reports/utilization?group_by=category",
          "/api/reports/kpis/mttr-grouped?group_by=category", "/api/reports/kpis/mtbf-grouped?group_by=category",
          "/api/reports/maintenance-costs?group_by=equipment", "/api/reports/backlog",
          "/api/reports/fuel-consumption?group_by=category"}},
        {"Qual a disponibilidade?", "availability", {"/api/reports/availability?group_by=category"}},
        {"Como está o uso da frota?", "utilization", {"/api/reports/utilization?group_by=category"}},
        {"MTTR", "mttr", {"/api/reports/kpis/mttr-grouped?group_by=category"}},
        {"mtbf", "mtbf", {"/api/reports/kpis/mtbf-grouped?group_by=category"}},
        {"custos", "costs", {"/api/reports/maintenance-costs?group_by=equipment"}},
        {"OS pendentes", "backlog", {"/api/reports/backlog"}},
        {"abastecimentos", "fuel", {"/api/reports/fuel-consumption?group_by=category"}},
        {"quem excedeu a franquia", "quota", {"/api/reports/exceeded-quota"}},
        {"quantos equipamentos", "equipment_count", {"/api/maintenance/equipment/list"}},
    };
    for (const auto& c : cases) {
        Json r = ask(c.question);
        EXPECT_EQ(r["intent"], c.intent) << c.question;
        EXPECT_EQ(r["period"], "Últimos 30 dias");
        EXPECT_EQ(texts(r["sources"]), c.sources) << c.question;
        std::string reply = r["reply"];
        EXPECT_TRUE(ends_with(reply, ". Período: Últimos 30 dias.")) << reply;
    }
    // The sentence keeps its plural form even for a single machine, so this exact text is expected
    // for the one made above.
    EXPECT_EQ(ask("quantos equipamentos")["reply"], "Há 1 equipamentos cadastrados no sistema. Período: Últimos 30 dias.");
    EXPECT_TRUE(search_.paths().empty());
    EXPECT_TRUE(model.paths().empty());
}

// Checks the overview line by line, then single questions over the same month, a whole year and a
// year without data. The year is accepted as a number and, in the costs question, as the text
// "2025".
TEST_F(AssistantTest, OverviewLinesOverTheMonthOfTheFilters) {
    february_fleet();
    Json feb = {{"year", 2025}, {"month", 2}};
    // The indicator routes over the same period are the oracle for the two figures that
    // depend on today's date or on the hours grid.
    auto availability =
        a("GET", "/api/reports/availability?group_by=category&start_date=2025-02-01&end_date=2025-02-28T23:59:59").json();
    char avail[128];
    // The figure is formatted with two decimals just as the answer prints it, so the comparison is
    // on text; "%%" yields a single percent sign.
    std::snprintf(avail, sizeof avail, "Disponibilidade média: %.2f%%.", availability["overall"].get<double>());
    // This route is asked for the whole of 2025 without a month, and the assistant's figure for
    // the February filter must equal it.
    auto utilization = a("GET", "/api/reports/utilization?group_by=category&year=2025").json();
    char util[128];
    std::snprintf(util, sizeof util, "Utilização média: %.2f%%.", utilization["overall"].get<double>());

    Json r = ask("", feb);
    EXPECT_EQ(r["intent"], "overview");
    EXPECT_EQ(r["period"], "2025-02");
    EXPECT_EQ(r["sources"].size(), 7u);
    std::string reply = r["reply"];
    // Each line is searched for on its own because the reply joins them all. Within a line the
    // order matters: groups run from the highest figure down, so costs start with ESC-01 at
    // 1,334.50 and fuel with the truck at 200.0. The 999.00 of March must not show in the truck's
    // cost.
    for (const std::string& line : {std::string(avail), std::string(util),
                                    std::string("MTTR médio: 2.33 h. Maiores MTTR por categoria: Esc. Hid. (3.00h), Cam. (1.00h)."),
                                    std::string("MTBF médio: 238.00 h. Maiores MTBF por categoria: Esc. Hid. (238.00h)."),
                                    std::string("Custos por equipamento (top 3): ESC-01 (R$ 1,334.50), CAM-01 (R$ 50.00)."),
                                    std::string("Backlog atual (OS abertas): 1."),
                                    std::string("Consumo médio de combustível (top categorias): Cam. (200.0 L/evento), "
                                                "Esc. Hid. (125.5 L/evento).")})
        EXPECT_NE(reply.find(line), std::string::npos) << line << "\n" << reply;
    EXPECT_TRUE(ends_with(reply, " Período: 2025-02.")) << reply;

    // The one-intent question: the repair on March 1st is outside, the one on the last
    // day of February inside.
    Json mttr = ask("Qual o MTTR deste mês?", feb);
    EXPECT_EQ(mttr["intent"], "mttr");
    EXPECT_EQ(mttr["period"], "2025-02");
    EXPECT_EQ(mttr["reply"], "MTTR médio: 2.33 h. Maiores MTTR por categoria: Esc. Hid. (3.00h), Cam. (1.00h). Período: 2025-02.");

    // A whole year, and an empty fleet answer for another year.
    EXPECT_EQ(ask("custos", {{"year", "2025"}})["reply"],
              "Custos por equipamento (top 3): ESC-01 (R$ 1,334.50), CAM-01 (R$ 1,049.00). Período: 2025.");
    // A period without any work orders keeps the sentence and puts a dash where the ranking would
    // be; the MTBF question below gives 0.00 h in the same situation.
    EXPECT_EQ(ask("custos", {{"year", 2024}})["reply"], "Custos por equipamento (top 3): —. Período: 2024.");
    EXPECT_EQ(ask("mtbf", {{"year", 2024}})["reply"], "MTBF médio: 0.00 h. Maiores MTBF por categoria: —. Período: 2024.");
}

// Filters come from the client, so values that cannot form a date must neither fail the request
// nor shift the period. They fall back to the last 30 days as if no period had been given.
TEST_F(AssistantTest, FiltersThatMakeNoDateGiveTheDefaultPeriod) {
    february_fleet();
    // Local time cut down to the day, because the quota answer names the current month when the
    // filters give none.
    date::year_month_day today{date::floor<date::days>(local_now())};
    char this_month[16];
    std::snprintf(this_month, sizeof this_month, "%04d-%02u", int(today.year()), unsigned(today.month()));
    // The cases cover years with too many or too few digits, text, a negative year and month 13. A
    // valid year with month 13 drops the period as a whole; it does not fall back to the year
    // 2025.
    const std::vector<Json> filters{{{"year", 99999}, {"month", 2}}, {{"year", 999}}, {{"year", "abc"}},
                                    {{"year", 10000}, {"month", 13}}, {{"year", 2025}, {"month", 13}},
                                    {{"year", -1}, {"month", "x"}}};
    for (const auto& f : filters) {
        // The four questions make the overview, backlog, utilization and quota answers each handle
        // the same unusable filters.
        for (const std::string q : {"", "backlog", "uso", "franquia"}) {
            auto r = ask_as(token_a_, q, f);
            // ASSERT ends the test here, so an error body is not read as if it were an answer.
            ASSERT_EQ(r.status, 200) << f.dump() << " " << q << " " << r.body;
            EXPECT_EQ(r.json()["period"], "Últimos 30 dias") << f.dump();
        }
        EXPECT_EQ(ask("backlog", f)["reply"], "Backlog atual (OS abertas): 1. Período: Últimos 30 dias.");
        EXPECT_EQ(ask("franquia", f)["reply"], std::string("Equipamentos que excederam a franquia em ") + this_month +
                                                   ": 0. Período: Últimos 30 dias.");
    }
    // A month without a year: no period, but the quota month is this year's February.
    auto february = ask("franquia", {{"month", 2}});
    EXPECT_EQ(february["period"], "Últimos 30 dias");
    // The month is kept although no period results: the year comes from today's date and February
    // is written as "-02".
    EXPECT_EQ(february["reply"], "Equipamentos que excederam a franquia em " + std::to_string(int(today.year())) +
                                     "-02: 0. Período: Últimos 30 dias.");
    // Without bounds, MTTR covers all time: March's repair counts too.
    EXPECT_EQ(ask("mttr", {{"year", 99999}})["reply"],
              "MTTR médio: 1.88 h. Maiores MTTR por categoria: Esc. Hid. (3.00h), Cam. (0.75h). Período: Últimos 30 dias.");
}

// The same questions go to both tenants over one database. The figures are chosen to differ, so a
// query that forgot the tenant would change at least one of the two answers.
TEST_F(AssistantTest, EveryFigureIsTheAskingTenants) {
    february_fleet();
    int64_t other = make_equipment(tenant_b_, "B-01", {{"category", "Motoniveladora"}});
    make_equipment(tenant_b_, "B-02");
    make_equipment(tenant_b_, "B-03");
    make_equipment(tenant_b_, "B-04");
    // Ten hours and 5,000.00 are above all of tenant A's figures for February, so a leak would put
    // B-01 at the top of A's cost ranking and raise its MTTR.
    closed(tenant_b_, other, "2025-02-11T08:00:00", "2025-02-11T18:00:00", {{"cost", 5000.0}});
    make_work_order(tenant_b_, other, "188888", {{"status", "Aberta"}});
    // An order in progress counts as backlog like an open one, which gives tenant B 2 where tenant
    // A has 1.
    make_work_order(tenant_b_, other, "188889", {{"status", "Em andamento"}});
    // Recent closed work orders teach each tenant's cause ranking.
    std::string recent = to_iso(local_now() - std::chrono::hours(24 * 10));
    // 239 hours ago against 240 for the start, so each of these repairs lasts one hour.
    std::string later = to_iso(local_now() - std::chrono::hours(24 * 10 - 1));
    // Serves two checks: PA-01 is tenant A's third machine in the equipment count, and the pump in
    // the title is the history that must bring injection and combustion to the top of its causes.
    closed(tenant_a_, make_equipment(tenant_a_, "PA-01"), recent, later, {{"title", "Troca de bomba"}});
    // The same symptom is asked about later, but this tenant's history speaks of the radiator and
    // cooling, so overheating must come first for it.
    closed(tenant_b_, other, recent, later, {{"title", "Radiador furado"}, {"description", "arrefecimento"}});
    Json feb = {{"year", 2025}, {"month", 2}};

    struct Case {
        std::string question;
        Json filters;
        std::string reply_a, reply_b;
    };
    const std::vector<Case> cases{
        {"quantos equipamentos", nullptr, "Há 3 equipamentos cadastrados no sistema. Período: Últimos 30 dias.",
         "Há 4 equipamentos cadastrados no sistema. Período: Últimos 30 dias."},
        {"custos", feb, "Custos por equipamento (top 3): ESC-01 (R$ 1,334.50), CAM-01 (R$ 50.00). Período: 2025-02.",
         "Custos por equipamento (top 3): B-01 (R$ 5,000.00). Período: 2025-02."},
        {"mttr", feb, "MTTR médio: 2.33 h. Maiores MTTR por categoria: Esc. Hid. (3.00h), Cam. (1.00h). Período: 2025-02.",
         "MTTR médio: 10.00 h. Maiores MTTR por categoria: Motoniv. (10.00h). Período: 2025-02."},
        {"OS abertas", nullptr, "Backlog atual (OS abertas): 1. Período: Últimos 30 dias.",
         "Backlog atual (OS abertas): 2. Período: Últimos 30 dias."},
    };
    for (const auto& c : cases) {
        auto ra = ask_as(token_a_, c.question, c.filters);
        auto rb = ask_as(token_b_, c.question, c.filters);
        EXPECT_EQ(ra.json()["reply"], c.reply_a) << c.question;
        EXPECT_EQ(rb.json()["reply"], c.reply_b) << c.question;
    }

    // The causes come first that each tenant's own history names.
    auto first_cause = [&](const std::string& token) {
        Json r = ask_as(token, "perda de potência, quais as causas?").json();
        EXPECT_EQ(r["intent"], "troubleshoot");
        std::string reply = r["reply"];
        auto at = reply.find("• ");
        // The bullet takes three bytes in UTF-8 and the space one, hence the step of 4. The 40
        // bytes may end inside a character, which does no harm because only the beginning is
        // compared. A reply without a bullet gives an empty string, and the prefix checks below
        // then fail.
        return at == std::string::npos ? std::string() : reply.substr(at + 4, 40);
    };
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with this cause.
    EXPECT_EQ(first_cause(token_a_).rfind("Injeção/combustão", 0), 0u) << first_cause(token_a_);
    EXPECT_EQ(first_cause(token_b_).rfind("Superaquecimento", 0), 0u) << first_cause(token_b_);
}

// Follows one question through search, the choice of pages and the reading of them: first with
// local addresses refused, then allowed, then with one of the two pages misbehaving.
TEST_F(AssistantTest, TroubleshootingWithSearchAndPages) {
    FakeHttpServer page, second;
    // The second page is named by a host name: the guard checks the address it resolves to.
    std::string second_url = second.base_url();
    second_url.replace(second_url.find("127.0.0.1"), 9, "localhost");
    // Mixes useful and useless sentences. The answer must lose the tags, split at full stops and
    // exclamation marks, and leave out "Troque o óleo" and "Nada mais".
    page.answer(200,
                "<html><body><h1>Perda de potência</h1><p>A causa mais comum é o filtro de ar. Troque o óleo. "
                "Verificar a pressão hidráulica na bomba! Nada mais.</p></body></html>");
    second.answer(200, "<p>Sintoma: fumaça preta.</p>");
    // The abstract is empty, so the results come from the related topics alone. There are three of
    // them, to show that all are listed as sources while only the first two are read.
    search_.answer(200, Json({{"AbstractText", ""},
                              {"RelatedTopics", Json::array({{{"Text", "Guia de falhas"}, {"FirstURL", page.base_url() + "/guia"}},
                                                             {{"Text", "Fórum"}, {"FirstURL", second_url + "/f"}},
                                                             {{"Text", "Terceira"}, {"FirstURL", "https://example.com/3"}}})}})
                            .dump());
    const std::string question = "A escavadeira tem perda de potência no hidráulico";
    const std::string specific =
        "Pontos específicos encontrados: - Perda de potência A causa mais comum é o filtro de ar - Verificar a pressão "
        "hidráulica na bomba - Sintoma: fumaça preta Período: Últimos 30 dias.";

    // Pages sit on this machine: not read unless the setting allows it.
    Json guarded = ask(question);
    EXPECT_EQ(guarded["intent"], "troubleshoot");
    EXPECT_EQ(texts(guarded["sources"]),
              (std::vector<std::string>{page.base_url() + "/guia", second_url + "/f", "https://example.com/3"}));
    std::string reply = guarded["reply"];
    // The type comes from the word "hidráulico" in the question and is written without its accent;
    // with no category in the filters the internal data is labelled "geral".
    EXPECT_EQ(reply.rfind("Diagnóstico por tipo (hidraulico) e dados internos (geral): • Hidráulico sobrecarregando motor", 0), 0u)
        << reply;
    EXPECT_NE(reply.find("Checklist (seguir manual OEM e segurança): 1) Ler códigos"), std::string::npos);
    EXPECT_EQ(reply.find("Pontos específicos"), std::string::npos) << reply;
    // The addresses still appear among the sources, but neither fake may have received a request.
    EXPECT_TRUE(page.paths().empty());
    EXPECT_TRUE(second.paths().empty());
    ASSERT_EQ(search_.paths().size(), 1u);
    // The question travels as percent-encoded UTF-8: a space becomes %20, "ê" becomes %C3%AA and
    // "á" becomes %C3%A1.
    EXPECT_EQ(search_.paths()[0],
              "/?q=A%20escavadeira%20tem%20perda%20de%20pot%C3%AAncia%20no%20hidr%C3%A1ulico&format=json&no_html=1"
              "&skip_disambig=1&no_redirect=1");
    EXPECT_NE(search_.requests()[0].find("Accept: application/json"), std::string::npos);

    // Takes effect only with the rebuild on the next line. The fakes stay up, so the same question
    // now reaches both pages.
    settings_.assistant.allow_private_fetch = true;
    reassemble();
    Json read = ask(question, {{"category", "Escavadeira Hidráulica"}});
    reply = read["reply"];
    EXPECT_NE(reply.find("dados internos (Escavadeira Hidráulica):"), std::string::npos) << reply;
    EXPECT_TRUE(ends_with(reply, specific)) << reply;
    EXPECT_EQ(page.paths(), std::vector<std::string>{"/guia"});
    EXPECT_NE(page.requests()[0].find("User-Agent: ZORV-PCM/1.0"), std::string::npos);
    EXPECT_EQ(second.paths().size(), 1u);  // the third address is never read

    // Pages that redirect elsewhere, hang or send far too much are skipped, not followed.
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    // The cases share one fake and run in this order. Each undoes what the one before left behind:
    // the second clears the redirect header and the third ends the hang.
    const std::vector<Case> bad_pages{
        {"redirect", [&] { page.headers("Location: file:///etc/passwd\r\n"), page.answer(302, "Falha: veja outro lugar."); }},
        {"hang", [&] { page.headers(""), page.hang(true); }},
        {"50 MB", [&] { page.hang(false), page.answer_size(200, 50u * 1024 * 1024); }},
    };
    for (const auto& c : bad_pages) {
        c.arrange();
        Json r = ask(question);
        std::string text = r["reply"];
        // Only the second page's sentence remains, so one bad page does not cost the reader the
        // other. The text in the redirect's body must not turn up as a finding either.
        EXPECT_TRUE(ends_with(text, "Pontos específicos encontrados: - Sintoma: fumaça preta Período: Últimos 30 dias."))
            << c.name << ": " << text;
    }
}

// Both kinds of question use the same search reply but word it differently, and both must still
// give a usable answer when the search yields nothing.
TEST_F(AssistantTest, PartsAndOilQuestionsFromTheWeb) {
    // The first result takes its title from the heading and its address from the abstract. The
    // topic has an empty text, so the answer needs a label of its own: "Fonte" for parts and
    // "Referência" for oil.
    search_.answer(200, Json({{"Heading", "Retrovisor 320D"},
                              {"AbstractText", "Espelho retrovisor"},
                              {"AbstractURL", "https://pecas.example/320d"},
                              {"RelatedTopics", Json::array({{{"Text", ""}, {"FirstURL", "https://pecas.example/2"}}})}})
                            .dump());
    Json found = ask("part number do retrovisor");
    EXPECT_EQ(found["intent"], "parts_lookup");
    EXPECT_EQ(found["reply"],
              "Não tenho acesso ao catálogo oficial. Consultei fontes públicas na web; valide no fornecedor/SIS: "
              "1. Retrovisor 320D — https://pecas.example/320d 2. Fonte — https://pecas.example/2 Período: Últimos 30 dias.");
    EXPECT_EQ(texts(found["sources"]), (std::vector<std::string>{"https://pecas.example/320d", "https://pecas.example/2"}));

    Json oil = ask("Qual a viscosidade do óleo 15W-30?");
    EXPECT_EQ(oil["intent"], "fluid_spec");
    std::string oil_reply = oil["reply"];
    EXPECT_EQ(oil_reply.rfind("Óleo 15W-30 (SAE J300): • '15W' — baixa temperatura: CCS ≤ 7000 mPa·s a −20°C;", 0), 0u);
    EXPECT_TRUE(ends_with(oil_reply,
                          "Observação: consulte a ficha técnica (TDS) do fabricante para valores exatos. Fontes: 1. Retrovisor "
                          "320D — https://pecas.example/320d 2. Referência — https://pecas.example/2 Período: Últimos 30 dias."))
        << oil_reply;
    // For oil the query is built from the grade found in the question, not from the question's own
    // words; back() is the most recent search.
    EXPECT_NE(search_.paths().back().find("q=SAE%20J300%2015W-30%20viscosidade%20tabela"), std::string::npos);

    // A search service that is down, answers an error page or hangs: the no-result lines.
    const std::string nothing =
        "Não encontrei um part number confiável em fontes públicas. Sugestão: busque no https://parts.cat.com ou "
        "informe o serial/prefixo exato. Período: Últimos 30 dias.";
    search_.answer(500, "<html>erro</html>");
    EXPECT_EQ(ask("código da peça")["reply"], nothing);
    // No reply comes at all now, so the answer depends on the search time limit set in SetUp.
    search_.hang(true);
    Json hung = ask("código da peça");
    EXPECT_EQ(hung["reply"], nothing);
    EXPECT_TRUE(hung["sources"].empty());
    search_.hang(false);
    // Nothing answers at this address, which covers a failed connection as opposed to an error
    // status or a slow reply.
    settings_.web_search_base_url = FakeHttpServer::closed_url();
    reassemble();
    EXPECT_EQ(ask("código da peça")["reply"], nothing);
    // The question names no grade, so 15W-30 is used. The explanation does not come from the web,
    // so it stays complete without a search, and only the list of sources is gone.
    EXPECT_EQ(ask("óleo")["reply"],
              "Óleo 15W-30 (SAE J300): • '15W' — baixa temperatura: CCS ≤ 7000 mPa·s a −20°C; MRV ≤ 60.000 mPa·s a −25°C. "
              "• '30' — alta temperatura: viscosidade cinemática a 100°C entre 9,3 e <12,5 cSt; HTHS ≥ 2,9 mPa·s. "
              "Observação: consulte a ficha técnica (TDS) do fabricante para valores exatos. Período: Últimos 30 dias.");
}

// Goes from a successful rewrite, with the request checked in full, through the settings to each
// way the service can fail. In all the failure cases the user must get the plain data answer and
// the key must not show up in output or logs.
TEST_F(AssistantTest, OpenAiRewritesTheAnswer) {
    FakeHttpServer model;
    const std::string key = "sk-teste-9f8e7d6c5b4a";
    // Spaces and capitals around the provider name must not matter.
    setenv("AI_PROVIDER", " OpenAI ", 1);
    setenv("OPENAI_API_KEY", key.c_str(), 1);
    // The address ends in a slash on purpose: the path recorded below must still be
    // "/v1/chat/completions" with no doubled slash.
    setenv("OPENAI_BASE_URL", (model.base_url() + "/").c_str(), 1);
    setenv("AI_TEMPERATURE", "abc", 1);
    // "1k" must not be read as 1. Like the temperature "abc" it is discarded, and the request
    // below carries the defaults 500 and 0.2.
    setenv("AI_MAX_TOKENS", "1k", 1);
    make_equipment(tenant_a_, "ESC-01");
    model.answer(200, R"({"choices":[{"message":{"role":"assistant","content":"  Você tem 1 equipamento.  "}}]})");

    Json r = ask("quantos equipamentos?", {{"year", 2025}, {"month", 2}});
    // The model's text is trimmed at both ends, and the period is added because the text does not
    // mention it.
    EXPECT_EQ(r["reply"], "Você tem 1 equipamento. Período: 2025-02.");
    EXPECT_EQ(r["intent"], "equipment_count");
    ASSERT_EQ(model.paths(), std::vector<std::string>{"/v1/chat/completions"});
    std::string request = model.requests()[0];
    // Including the line end proves that the header stops right after the key.
    EXPECT_NE(request.find("Authorization: Bearer " + key + "\r\n"), std::string::npos);
    auto sent = parse_json(model.last_body());
    ASSERT_TRUE(sent) << model.last_body();
    // The whole body is compared, so a field added to the request fails here. The model is given
    // the question, the period, the finished data sentence as a list item and the sources.
    EXPECT_EQ(*sent, Json({{"model", "gpt-4o-mini"},
                           {"messages", Json::array({{{"role", "system"}, {"content", assistant::kSystemPrompt}},
                                                     {{"role", "user"},
                                                      {"content",
                                                       "Pergunta: quantos equipamentos?\nPeríodo: 2025-02\nDados:\n- Há 1 "
                                                       "equipamentos cadastrados no sistema.\nFontes: "
                                                       "/api/maintenance/equipment/list"}}})},
                           {"temperature", 0.2},
                           {"max_tokens", 500}}));

    // A reply that names the period gets nothing added; settings count at the next call.
    setenv("OPENAI_MODEL", "modelo-local", 1);
    setenv("AI_TEMPERATURE", "0.7", 1);
    model.answer(200, R"({"choices":[{"message":{"content":"Em 2025-02 há 1 equipamento."}}]})");
    EXPECT_EQ(ask("quantos equipamentos?", {{"year", 2025}, {"month", 2}})["reply"], "Em 2025-02 há 1 equipamento.");
    sent = parse_json(model.last_body());
    EXPECT_EQ((*sent)["model"], "modelo-local");
    EXPECT_EQ((*sent)["temperature"], 0.7);

    // Every failure of the service leaves the data answer.
    const std::string data_answer = "Há 1 equipamentos cadastrados no sistema. Período: Últimos 30 dias.";
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    // Each case sets the fake's reply anew. The silent one stands last because its hang stays on
    // until it is switched off after the loop.
    const std::vector<Case> failures{
        {"500", [&] { model.answer(500, R"({"error":"interno"})"); }},
        {"429", [&] { model.answer(429, R"({"error":"limite"})"); }},
        {"no choices", [&] { model.answer(200, R"({"choices":[]})"); }},
        {"content not text", [&] { model.answer(200, R"({"choices":[{"message":{"content":null}}]})"); }},
        {"blank reply", [&] { model.answer(200, R"({"choices":[{"message":{"content":"   "}}]})"); }},
        {"not json", [&] { model.answer(200, "<html>proxy</html>"); }},
        {"50 MB", [&] { model.answer_size(200, 50u * 1024 * 1024); }},
        {"silent", [&] { model.answer(200, "{}"), model.hang(true); }},
    };
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (const auto& c : failures) {
        c.arrange();
        EXPECT_EQ(ask("quantos equipamentos?")["reply"], data_answer) << c.name;
    }
    model.hang(false);
    // A provider that is not known, or OpenAI without its key: nothing is sent.
    size_t asked = model.paths().size();
    setenv("AI_PROVIDER", "outro", 1);
    EXPECT_EQ(ask("quantos equipamentos?")["reply"], data_answer);
    setenv("AI_PROVIDER", "openai", 1);
    setenv("OPENAI_API_KEY", "", 1);
    EXPECT_EQ(ask("quantos equipamentos?")["reply"], data_answer);
    // The unchanged count shows that the data answers above came without a request, and not from a
    // request that failed.
    EXPECT_EQ(model.paths().size(), asked);
    // The key is put back so that this last attempt is stopped by the connection alone, with a key
    // in use that could end up in an error message.
    setenv("OPENAI_API_KEY", key.c_str(), 1);
    setenv("OPENAI_BASE_URL", FakeHttpServer::closed_url().c_str(), 1);
    EXPECT_EQ(ask("quantos equipamentos?")["reply"], data_answer);
    // Read only after all the failures, so that the search for the key covers what each of them
    // printed.
    std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(out.find(key), std::string::npos) << out;
    // Looks in the stored error and audit rows as well, since a failure may be logged there
    // without being printed.
    EXPECT_EQ(all_log_rows().find(key), std::string::npos);
}

// The same chat request in Azure's form: the deployment and API version are in the address and the
// key has its own header.
TEST_F(AssistantTest, AzureDeployment) {
    FakeHttpServer azure;
    const std::string key = "az-chave-123456";
    // This spelling and "Azure", set further down, must both select the same service.
    setenv("AI_PROVIDER", "azure_openai", 1);
    setenv("AZURE_OPENAI_KEY", key.c_str(), 1);
    setenv("AZURE_OPENAI_ENDPOINT", azure.base_url().c_str(), 1);
    azure.answer(200, R"({"choices":[{"message":{"content":"Resposta da Azure."}}]})");

    // Without a deployment nothing is sent.
    EXPECT_EQ(ask("mtbf")["reply"], "MTBF médio: 0.00 h. Maiores MTBF por categoria: —. Período: Últimos 30 dias.");
    EXPECT_TRUE(azure.paths().empty());

    setenv("AZURE_OPENAI_DEPLOYMENT", "frota-gpt", 1);
    EXPECT_EQ(ask("mtbf")["reply"], "Resposta da Azure. Período: Últimos 30 dias.");
    setenv("AI_PROVIDER", "Azure", 1);
    setenv("AZURE_OPENAI_API_VERSION", "2025-01-01", 1);
    EXPECT_EQ(ask("mtbf")["reply"], "Resposta da Azure. Período: Últimos 30 dias.");
    // The first request shows the API version used when none is set, the second the one from the
    // environment. There being just two also shows that the question without a deployment sent
    // nothing.
    EXPECT_EQ(azure.paths(), (std::vector<std::string>{"/openai/deployments/frota-gpt/chat/completions?api-version=2024-08-01-preview",
                                                       "/openai/deployments/frota-gpt/chat/completions?api-version=2025-01-01"}));
    EXPECT_NE(azure.requests()[0].find("api-key: " + key + "\r\n"), std::string::npos);
    // The key must travel in the api-key header alone, not as a bearer token as well.
    EXPECT_EQ(azure.requests()[0].find("Authorization"), std::string::npos);
    auto sent = parse_json(azure.last_body());
    ASSERT_TRUE(sent);
    // The deployment in the path already decides the model, so the body must not name one.
    EXPECT_FALSE(sent->contains("model"));
    EXPECT_EQ((*sent)["messages"].size(), 2u);
    EXPECT_EQ((*sent)["max_tokens"], 500);

    // A service that does not answer is given up at the time limit, and the data answer is used as
    // with the other provider.
    azure.hang(true);
    EXPECT_EQ(ask("mtbf")["reply"], "MTBF médio: 0.00 h. Maiores MTBF por categoria: —. Período: Últimos 30 dias.");
    azure.hang(false);
    EXPECT_EQ(all_log_rows().find(key), std::string::npos);
}

// Malformed bodies must be refused with 422 before a question is answered, whereas a well-formed
// body without a user message is still a valid request.
TEST_F(AssistantTest, BodiesOutsideTheShapeAre422) {
    // Each body breaks the shape in one place, so a failure reported by name points at the rule
    // that was lost.
    const std::vector<std::pair<std::string, Json>> cases{
        {"no messages", Json::object()},
        {"messages not a list", {{"messages", "oi"}}},
        {"message not an object", {{"messages", Json::array({"oi"})}}},
        {"no content", {{"messages", Json::array({{{"role", "user"}}})}}},
        {"role not text", {{"messages", Json::array({{{"role", 1}, {"content", "oi"}}})}}},
        {"filters not an object", {{"messages", Json::array()}, {"filters", Json::array({2025})}}},
        {"body not an object", Json::array()},
    };
    // Sent through call directly, because ask_as can only build a well-formed list of messages.
    for (const auto& [name, body] : cases) {
        auto r = call("POST", "/api/reports/maintenance/ai-chat", body, {bearer(token_a_)});
        EXPECT_EQ(r.status, 422) << name << " " << r.body;
    }
    auto bad = call("POST", "/api/reports/maintenance/ai-chat", nullptr, {bearer(token_a_), {"Content-Type", "application/json"}});
    EXPECT_EQ(bad.status, 422) << bad.body;

    // No user message: the empty question, so the overview; the other path answers too.
    auto none = call("POST", "/reports/maintenance/ai-chat", {{"messages", Json::array({{{"role", "assistant"}, {"content", "Olá"}}})}},
                     {bearer(token_a_)});
    ASSERT_EQ(none.status, 200) << none.body;
    EXPECT_EQ(none.json()["intent"], "overview");
    // Template and SQL syntax in a question are only words.
    Json odd = ask("{{#static_url}}x{{/static_url}}'; DROP TABLE equipments; -- quantos equipamentos");
    // The intent is still found from the words "quantos equipamentos" at the end of the odd text.
    EXPECT_EQ(odd["intent"], "equipment_count");
    // No equipment was made in this test, so 0 is the right count, and being able to count at all
    // shows that the table is still there.
    EXPECT_EQ(count("equipments"), 0);
}

}  // namespace
}  // namespace zorv::testing
