// Home page figures: metrics, charts, activity feed, equipment list, alerts and the
// page's login check.
#include <map>
#include <set>

#include "app/models/admin.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/dashboard.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The parse result is dereferenced without a check, so pass only well-formed ISO literals such as
// "2026-03-10T12:00:00"; a literal that does not parse is not reported here.
DateTime at(const char* iso) { return *parse_datetime(iso); }

// ------------------------------------------------------------------ relative time

TEST(DashboardRelativeTime, WholeDaysThenHoursPastAnHourThenMinutes) {
    // A fixed clock keeps the table exact: each row subtracts its age from this moment and passes
    // the same moment as the present, so the time the test takes to run has no influence.
    const DateTime now = at("2026-03-10T12:00:00");
    // One age and the Portuguese text expected for it. The age is in microseconds so that a row
    // can carry a fraction of a second, and a negative age stands for a date in the future.
    struct Case {
        microseconds ago;
        const char* expected;
    } cases[] = {
        {seconds(0), "Há 0 minuto"},
        {seconds(59), "Há 0 minuto"},
        {seconds(60), "Há 1 minuto"},
        {seconds(119), "Há 1 minuto"},
        {seconds(120), "Há 2 minutos"},
        // Exactly one hour is not more than 3600 seconds; a fraction of a second is dropped.
        {seconds(3600), "Há 60 minutos"},
        {seconds(3600) + microseconds(999999), "Há 60 minutos"},
        {seconds(3601), "Há 1 hora"},
        {hours(2) + minutes(5), "Há 2 horas"},
        {hours(23) + minutes(59) + seconds(59), "Há 23 horas"},
        {hours(24), "Há 1 dia"},
        {hours(30), "Há 1 dia"},
        {hours(72) + minutes(1), "Há 3 dias"},
        // A row dated ahead of the clock reads as just now, not as almost a day ago.
        {-seconds(5), "Há 0 minuto"},
        {-hours(3), "Há 0 minuto"},
    };
    // The thresholds apply in order: whole days first, then hours once the age passes 3600
    // seconds, then minutes. So 30 hours gives "1 dia" with the rest dropped, 23:59:59 gives "23
    // horas", and 3601 seconds gives "1 hora" while 3600 still gives "60 minutos".
    for (const auto& c : cases)
        EXPECT_EQ(dashboard::relative_time(now - c.ago, now), c.expected) << duration_cast<seconds>(c.ago).count() << "s";
}

// ------------------------------------------------------------------ fixture

class DashboardTest : public ApiTest {
protected:
    // The base set-up must run first, because the tenants, the user and the token are written to
    // the database it prepares. The user needs tenant_, and the token needs user_, so the
    // remaining order is fixed too.
    void SetUp() override {
        ApiTest::SetUp();
        tenant_ = make_tenant("010", "Mineração Serra Azul");
        other_ = make_tenant("011", "Construtora Vizinha");
        user_ = make_user("carla", "Senha!123", tenant_);
        token_ = token_for(user_, hours(2));
    }

    // A session row made directly (a login through the route hashes a password).
    std::string token_for(int64_t user, microseconds valid_for, bool revoked = false) {
        // The counter is static, so it keeps counting across the test cases of one process and no
        // two calls hand out the same token text, even when one case asks for several tokens.
        static int n = 0;
        std::string token = "tok-dashboard-" + std::to_string(++n);
        auto s = session();
        // A negative valid_for puts expires_at in the past, which is how the cases below get an
        // expired token. The expiry is taken from the UTC clock, whereas the dashboard rows use
        // local time.
        s.insert(models::session_tokens, {{"user_id", user},
                                          {"token", token},
                                          {"expires_at", utc_now() + valid_for},
                                          {"is_revoked", revoked}});
        // The row has to be committed before the token is used, since the requests that check it
        // do not run in this session.
        s.commit();
        return token;
    }

    // Sends a GET as the fixture's logged-in user, so the answer is limited to tenant_. Cases that
    // need another login, or none, call get directly.
    Reply api(const std::string& path) { return get(path, {bearer(token_)}); }

    // Rows written straight into the tables; every time column is given explicitly
    // so the fixed clock of a case decides what is recent.
    int64_t equipment(db::Session& s, const std::string& name, db::Value status, DateTime created,
                      db::Value model = nullptr, std::optional<int64_t> tenant = std::nullopt) {
        // seq_ is shared by the equipment, order and material helpers, so the position of an
        // insert within the case decides its number. Adding a row before another shifts the
        // prefixes and order numbers that later checks spell out.
        return s.insert(models::equipments, {{"prefix", "EQ-" + std::to_string(++seq_)},
                                             {"name", name},
                                             {"model", model},
                                             {"status", status},
                                             {"created_at", created},
                                             {"tenant_id", tenant.value_or(tenant_)}});
    }
    // The options for one work order, meant for designated initialisers, which must name the
    // fields in the order declared here. Fields left out give an open corrective order of the
    // fixture's tenant, with no due or completion date.
    struct Order {
        std::string status = "Aberta";
        std::string type = "Corretiva";
        // The one field without a sensible default: every call must set it, as the time rules are
        // judged by it.
        DateTime created;
        std::optional<DateTime> due = std::nullopt;
        std::optional<DateTime> completed = std::nullopt;
        std::string title = "Troca de óleo";
        std::optional<std::string> description = std::nullopt;
        std::optional<int64_t> tenant = std::nullopt;
    };
    // The order gets the tenant of o.tenant, not that of its equipment, so a case can attach
    // another company's order to this company's machine. The number is always six digits: with
    // seq_ at 1 beforehand, the next order is 100002. Returns the new row's id.
    int64_t order(db::Session& s, int64_t equipment_id, const Order& o) {
        return s.insert(models::work_orders, {{"number", std::to_string(100000 + ++seq_)},
                                              {"title", o.title},
                                              {"description", db::Value(o.description)},
                                              {"type", o.type},
                                              {"status", o.status},
                                              {"equipment_id", equipment_id},
                                              {"created_at", o.created},
                                              {"due_date", db::Value(o.due)},
                                              {"completed_at", db::Value(o.completed)},
                                              {"tenant_id", o.tenant.value_or(tenant_)}});
    }
    // Whether a material is low depends on the rule under test, so stock and minimum are both
    // given by the caller. The maximum is derived to stay above the minimum: a minimum of 8 gives
    // 8 * 10 + 100 = 180.
    int64_t material(db::Session& s, const std::string& name, double stock, double minimum, bool active = true,
                     std::optional<int64_t> tenant = std::nullopt, const std::string& unit = "un") {
        return s.insert(models::materials, {{"code", "M" + std::to_string(++seq_)},
                                            {"name", name},
                                            {"unit", unit},
                                            {"current_stock", stock},
                                            {"minimum_stock", minimum},
                                            {"maximum_stock", minimum * 10 + 100},
                                            {"is_active", active},
                                            {"tenant_id", tenant.value_or(tenant_)}});
    }
    // Only the movement row is written; the material's current_stock stays as it was, so a
    // movement never turns a material into a low stock alert. The sign comes from the caller: a
    // "Saída" passes -4, which makes new_stock 96.
    void movement(db::Session& s, int64_t material_id, const std::string& type, double quantity, DateTime date,
                  std::optional<int64_t> tenant = std::nullopt) {
        s.insert(models::stock_movements, {{"material_id", material_id},
                                           {"type", type},
                                           {"quantity", quantity},
                                           {"previous_stock", 100.0},
                                           {"new_stock", 100.0 + quantity},
                                           {"date", date},
                                           {"tenant_id", tenant.value_or(tenant_)}});
    }
    // Writes the fuelling alone, with no stock movement beside it, so that one call yields at most
    // one activity in the feed.
    void fueling(db::Session& s, int64_t equipment_id, int64_t material_id, double liters, DateTime date,
                 std::optional<int64_t> tenant = std::nullopt) {
        s.insert(models::fuelings, {{"equipment_id", equipment_id},
                                    {"material_id", material_id},
                                    {"date", date},
                                    {"quantity", liters},
                                    {"horimeter", 1200.0},
                                    {"tenant_id", tenant.value_or(tenant_)}});
    }

    // A session for calling the dashboard functions directly. Unlike the routes, those functions
    // take the current time as an argument, so a case can pass now_ and expect exact ages and
    // dates.
    db::Session reader() { return db::Session(*database_, std::nullopt, false); }

    // (title, description, time) of each activity, in order.
    static std::vector<std::string> feed(const Json& activities) {
        // Flattens each activity to one line, so that a whole feed can be compared in a single
        // check and a failure prints readable text. The type and date are left out and must be
        // checked separately.
        std::vector<std::string> out;
        for (const auto& a : activities)
            out.push_back(a["title"].get<std::string>() + " | " + a["description"].get<std::string>() + " | " +
                          a["time"].get<std::string>());
        return out;
    }

    int64_t tenant_ = 0;
    int64_t other_ = 0;
    int64_t user_ = 0;
    std::string token_;
    // GoogleTest builds a new fixture object for each test, so the count starts again at zero and
    // the first row of a case gets number 1. The literal numbers in the checks, such as EQ-1 or OS
    // 100002, rely on this.
    int seq_ = 0;
    // Noon leaves room on both sides within the day, so rows a few hours old still fall on the
    // same date.
    const DateTime now_ = at("2026-03-10T12:00:00");
    // More than a year before now_, for rows that a count needs but that must stay out of the
    // activity feed as being too old.
    const DateTime long_ago_ = at("2025-01-01T08:00:00");
};

// The routes that answer JSON. The HTML page is not among them, because it meets a missing login
// with a redirect and not with a 401; it has its own case further down.
const char* const kDataRoutes[] = {"/metrics",          "/charts/os-by-status", "/charts/equipment-by-status",
                                   "/recent-activities", "/equipment-status",    "/alerts",
                                   "/performance-data"};

// ------------------------------------------------------------------ routes

TEST_F(DashboardTest, EmptyTenantAnswersZerosAndEmptyListsUnderBothPrefixes) {
    {
        // Another company's rows must not show up.
        auto s = session();
        auto eq = equipment(s, "Trator Vizinho", "Manutenção", local_now(), nullptr, other_);
        // This order would raise several figures at once if it leaked: pending, overdue, in
        // progress and created today. It is dated by the real clock because the routes are called
        // here, not the functions that accept a time.
        order(s, eq, {.status = "Em andamento", .created = local_now(), .due = local_now() - hours(5), .tenant = other_});
        material(s, "Graxa", 1, 5, true, other_);
        s.commit();
    }
    // The routes are served both at the root and under /api/dashboard, and both must give the same
    // answer.
    for (std::string prefix : {"", "/api/dashboard"}) {
        SCOPED_TRACE(prefix);
        auto metrics = api(prefix + "/metrics");
        ASSERT_EQ(metrics.status, 200) << metrics.body;
        // The raw text is compared, not the parsed JSON, so the order of the keys and the form of
        // the numbers are fixed as well: an average over no orders is 0, not null or 0.0.
        EXPECT_EQ(metrics.body,
                  R"({"success":true,"data":{"pending_maintenance":0,"overdue_maintenance":0,"materials_stock":0,)"
                  R"("low_stock":0,"operational_efficiency":0,"active_equipment":0,"total_equipment":0,"os_today":0,)"
                  R"("os_in_progress":0,"equipment_maintenance":0,"avg_resolution_time":0,"preventive_alerts":0}})");
        for (const char* chart : {"/charts/os-by-status", "/charts/equipment-by-status"})
            EXPECT_EQ(api(prefix + chart).body, R"({"success":true,"data":{"labels":[],"data":[]}})") << chart;
        for (const char* list : {"/recent-activities", "/equipment-status", "/alerts"})
            EXPECT_EQ(api(prefix + list).body, R"({"success":true,"data":[]})") << list;
    }
}

TEST_F(DashboardTest, EveryDataRouteNeedsALoggedInTenant) {
    // The token exists and belongs to a real user, but ran out an hour ago, so a 401 for it can
    // only come from the expiry.
    std::string expired = token_for(user_, -hours(1));
    for (const char* route : kDataRoutes) {
        for (std::string prefix : {"", "/api/dashboard"}) {
            auto none = get(prefix + route);
            EXPECT_EQ(none.status, 401) << prefix << route;
            EXPECT_EQ(none.json().value("detail", ""), "Token ausente") << prefix << route;
            EXPECT_EQ(get(prefix + route, {bearer(expired)}).status, 401) << prefix << route;
            // The valid login is tried on the same route as a control: without it, a route that
            // refused everybody would pass the two checks above.
            EXPECT_EQ(api(prefix + route).status, 200) << prefix << route;
        }
    }
}

TEST_F(DashboardTest, PerformanceDataIsTheFixedYearChart) {
    auto r = api("/api/dashboard/performance-data");
    ASSERT_EQ(r.status, 200);
    // Twelve values, one for each month label. The fixture's data plays no part in this answer.
    const std::string zeros = "[0,0,0,0,0,0,0,0,0,0,0,0]";
    // The raw strings use the delimiter j because the text itself contains a closing parenthesis
    // followed by a quote, in "Eficiência (%)", which would end a plain raw string there.
    const std::string expected =
        R"j({"success":true,"data":{"labels":["Jan","Fev","Mar","Abr","Mai","Jun","Jul","Ago","Set","Out","Nov","Dez"],)j"
        R"j("datasets":[{"label":"Eficiência (%)","data":)j" + zeros +
        R"j(,"borderColor":"#3498db","backgroundColor":"rgba(52, 152, 219, 0.1)","borderWidth":3,"fill":true,"tension":0.4},)j"
        R"j({"label":"Disponibilidade (%)","data":)j" + zeros +
        R"j(,"borderColor":"#27ae60","backgroundColor":"rgba(39, 174, 96, 0.1)","borderWidth":3,"fill":true,"tension":0.4}]}})j";
    EXPECT_EQ(r.body, expected);
}

TEST_F(DashboardTest, ChartsCountPerStatusOfTheTenantOnly) {
    {
        auto s = session();
        auto a = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        equipment(s, "Escavadeira 02", "Operacional", long_ago_);
        auto c = equipment(s, "Motoniveladora", "Manutenção", long_ago_);
        equipment(s, "Trator Vizinho", "Operacional", long_ago_, nullptr, other_);
        // The order of the words is mixed on purpose, so equal statuses are not always neighbours:
        // the chart must still gather three "Aberta", one "Fechada" and one "Em andamento".
        for (const char* st : {"Aberta", "Aberta", "Fechada", "Em andamento", "Aberta"})
            order(s, a, {.status = st, .created = long_ago_});
        // The equipment is this company's but the order is the neighbour's. The chart must go by
        // the order's own tenant; going by the equipment would give two "Fechada" instead of one.
        order(s, c, {.status = "Fechada", .created = long_ago_, .tenant = other_});
        s.commit();
    }
    // Turns the two parallel lists, labels and data, into a map, so the check does not depend on
    // the order in which the statuses come back. The lists must have the same length, as the loop
    // uses one index for both.
    auto counted = [](const Json& data) {
        std::map<std::string, int64_t> out;
        EXPECT_EQ(data["labels"].size(), data["data"].size());
        for (size_t i = 0; i < data["labels"].size(); ++i) out[data["labels"][i].get<std::string>()] = data["data"][i].get<int64_t>();
        return out;
    };
    auto orders = api("/charts/os-by-status").json();
    EXPECT_TRUE(orders["success"].get<bool>());
    EXPECT_EQ(counted(orders["data"]), (std::map<std::string, int64_t>{{"Aberta", 3}, {"Em andamento", 1}, {"Fechada", 1}}));
    auto fleet = api("/api/dashboard/charts/equipment-by-status").json();
    EXPECT_EQ(counted(fleet["data"]), (std::map<std::string, int64_t>{{"Manutenção", 1}, {"Operacional", 2}}));
}

TEST_F(DashboardTest, ChartFailureIsReportedInTheAnswerOtherRoutesFail) {
    {
        auto s = session();
        // With the table renamed, a query on work_orders fails while the rest of the database goes
        // on working. The commit makes the change visible to the sessions of the routes.
        s.exec("ALTER TABLE work_orders RENAME TO work_orders_moved");
        s.commit();
    }
    auto chart = api("/api/dashboard/charts/os-by-status");
    // The chart route turns a failed query into a normal 200 answer with success false and the
    // database's message, which names the table. A caller must therefore look at success and not
    // only at the HTTP status.
    EXPECT_EQ(chart.status, 200);
    auto body = chart.json();
    EXPECT_FALSE(body["success"].get<bool>());
    EXPECT_NE(body["error"].get<std::string>().find("work_orders"), std::string::npos) << chart.body;
    // The equipment chart still works in the same situation.
    EXPECT_EQ(api("/charts/equipment-by-status").json()["success"], true);
    // The metrics need the same table but have no such handling: the failure ends in a 500 with a
    // general message that does not mention the table.
    auto metrics = api("/api/dashboard/metrics");
    EXPECT_EQ(metrics.status, 500);
    EXPECT_EQ(metrics.json().value("error_message", ""), "Erro interno do servidor");
    {
        // Puts the table back for whatever still uses this database. The checks in between are
        // EXPECT and not ASSERT, since a failed ASSERT would return from the test before reaching
        // this step.
        auto s = session();
        s.exec("ALTER TABLE work_orders_moved RENAME TO work_orders");
        s.commit();
    }
}

TEST_F(DashboardTest, EquipmentStatusShowsOperationalForAMissingStatusButWarnsAboutIt) {
    {
        auto s = session();
        equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        // NULL here and an empty text in the next row are two ways of having no status; both must
        // read as "Operacional" with the colour of a warning.
        equipment(s, "Caminhão Pipa", nullptr, long_ago_);
        equipment(s, "Rolo Compactador", "", long_ago_);
        equipment(s, "Motoniveladora", "Manutenção", long_ago_);
        equipment(s, "Trator Vizinho", "Operacional", long_ago_, nullptr, other_);
        s.commit();
    }
    auto r = api("/equipment-status");
    ASSERT_EQ(r.status, 200);
    // The colour follows the stored status, not the text shown, which is why two rows reading
    // "Operacional" are "warning" and only the one that really stores the word is "success". The
    // list is expected in the order of insertion.
    EXPECT_EQ(r.json()["data"],
              Json::parse(R"([{"name":"Escavadeira 01","status":"Operacional","efficiency":0,"color":"success"},
                              {"name":"Caminhão Pipa","status":"Operacional","efficiency":0,"color":"warning"},
                              {"name":"Rolo Compactador","status":"Operacional","efficiency":0,"color":"warning"},
                              {"name":"Motoniveladora","status":"Manutenção","efficiency":0,"color":"warning"}])"));
}

TEST_F(DashboardTest, RoutesAnswerTheLiveActivityFeedAndAlerts) {
    // Times relative to the real clock, far from every boundary.
    DateTime now = local_now();
    {
        auto s = session();
        // Twenty days old, so the equipment itself adds no entry to the feed and three activities
        // remain: two orders and one low stock alert.
        auto eq = equipment(s, "Escavadeira 01", "Operacional", now - hours(24 * 20));
        // Late by a day and still in progress, so this one order feeds the pending count, the
        // overdue alert and the feed. Five minutes past the two hours keep the text at "Há 2
        // horas" even if the test runs slowly.
        order(s, eq, {.status = "Em andamento", .created = now - (hours(2) + minutes(5)), .due = now - hours(24)});
        // Created 30 hours ago and completed 26 hours ago, which makes the 4.0 hours of average
        // resolution time checked at the end.
        order(s, eq, {.status = "Fechada", .created = now - hours(30), .completed = now - hours(26)});
        // Low by both rules in use: 3 is under the material's minimum of 8 for the feed, and under
        // 10 for the alert.
        material(s, "Filtro de ar", 3, 8);
        s.commit();
    }
    auto feed_reply = api("/recent-activities");
    ASSERT_EQ(feed_reply.status, 200);
    auto data = feed_reply.json()["data"];
    ASSERT_EQ(data.size(), 3u) << feed_reply.body;
    EXPECT_EQ(feed(data), (std::vector<std::string>{"Alerta de Estoque | Filtro de ar - Estoque baixo (3.0 un) | Agora",
                                                    "Manutenção em Andamento | OS 100002 - Troca de óleo | Há 2 horas",
                                                    "Manutenção Concluída | OS 100003 - Troca de óleo | Há 1 dia"}));
    auto alerts = api("/alerts").json()["data"];
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0]["message"], "1 manutenção(ões) em atraso");
    EXPECT_EQ(alerts[1]["message"], "1 material(is) com estoque baixo");
    auto metrics = api("/metrics").json()["data"];
    // Only the order in progress is pending; the closed one does not count.
    EXPECT_EQ(metrics["pending_maintenance"], 1);
    EXPECT_EQ(metrics["avg_resolution_time"], 4.0);
}

// ------------------------------------------------------------------ rules (fixed clock)

TEST_F(DashboardTest, MetricsFollowEachCountsRule) {
    {
        auto s = session();
        auto eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        equipment(s, "Motoniveladora", "Manutenção", long_ago_);
        equipment(s, "Caminhão Pipa", nullptr, long_ago_);
        auto foreign = equipment(s, "Trator Vizinho", "Manutenção", long_ago_, nullptr, other_);
        // Gives a time h hours from the fixed clock; negative values lie in the past, so d(-24) is
        // noon on the day before.
        auto d = [&](int h) { return now_ + hours(h); };
        // Open, overdue.
        order(s, eq, {.status = "Aberta", .created = d(-48), .due = d(-24)});
        // In progress, preventive, due within the week.
        order(s, eq, {.status = "Em andamento", .type = "Preventiva", .created = d(-30), .due = d(24 * 3)});
        // Another open status word: overdue for the metrics, preventive alert too.
        order(s, eq, {.status = "Cancelada", .type = "Preventiva", .created = d(-30), .due = d(-1)});
        // Open preventive without due date, and one due beyond the week.
        order(s, eq, {.status = "Aberta", .type = "Preventiva", .created = d(-30)});
        // Of the orders so far, pending is 4: three "Aberta" and one "Em andamento", without
        // "Cancelada". Overdue is 2 and so is the preventive figure, and "Cancelada" counts in
        // both, since those two leave out only "Fechada".
        order(s, eq, {.status = "Aberta", .type = "Preventiva", .created = d(-30), .due = d(24 * 8)});
        // Closed in the last 30 days: 5 h and 2 h 20 min to resolve; an old one does not count.
        order(s, eq, {.status = "Fechada", .type = "Preventiva", .created = d(-20), .due = d(-20), .completed = d(-15)});
        // Together with the 5 hours of the order above, the average is (5 + 2.333) / 2 = 3.667,
        // rounded to 3.67. The closed orders further down have no completion time and do not enter
        // into it.
        order(s, eq, {.status = "Fechada", .created = d(-72), .completed = d(-72) + hours(2) + minutes(20)});
        // Completed 31 days ago after nine days of work. If it were counted, its 216 hours would
        // lift the average to about 74, so a mistake in the 30-day limit cannot go unnoticed.
        order(s, eq, {.status = "Fechada", .created = d(-24 * 40), .completed = d(-24 * 31)});
        // Created today (from midnight) or yesterday evening.
        order(s, eq, {.status = "Fechada", .created = at("2026-03-10T00:00:00")});
        // One microsecond before midnight belongs to yesterday. With the order at exactly 00:00
        // and the one at now_, os_today is therefore 2.
        order(s, eq, {.status = "Fechada", .created = at("2026-03-09T23:59:59.999999")});
        order(s, eq, {.status = "Fechada", .created = now_});
        order(s, foreign, {.status = "Aberta", .created = now_, .due = d(-5), .tenant = other_});
        // Stock: <= minimum counts as low, whether active or not.
        material(s, "Filtro de óleo", 9, 2);
        // Low stock compares with each material's own minimum: 15 of 20, 5 of 5, 0 of 1 and 10 of
        // 50 are low, while 9 with a minimum of 2 is not. That gives low_stock 4 out of
        // materials_stock 5, the inactive one included.
        material(s, "Correia", 15, 20);
        material(s, "Mangueira", 5, 5);
        material(s, "Pastilha", 0, 1, false);
        material(s, "Óleo 15W40", 10, 50);
        material(s, "Graxa", 0, 5, true, other_);
        s.commit();
    }
    auto s = reader();
    // Tenant and clock are passed in, so the figures come from the rows above alone. The
    // neighbour's order and material would each change a count if the tenant filter were missing.
    EXPECT_EQ(dashboard::metrics(s, TenantId(tenant_), now_),
              Json::parse(R"({"pending_maintenance":4,"overdue_maintenance":2,"materials_stock":5,"low_stock":4,
                              "operational_efficiency":0,"active_equipment":2,"total_equipment":3,"os_today":2,
                              "os_in_progress":1,"equipment_maintenance":1,"avg_resolution_time":3.67,
                              "preventive_alerts":2})"));
}

// The overdue and the preventive-week cards open the work order list filtered by the
// same rules: the list holds exactly the orders the card counts.
TEST_F(DashboardTest, OverdueAndPreventiveWeekListsHoldWhatTheCardsCount) {
    // The real clock is needed because both the cards and the lists are read through routes. The
    // due dates keep at least an hour from any limit, so the moments that pass between two
    // requests do not matter.
    DateTime now = local_now();
    // Orders are remembered under a descriptive name so that the expected sets below can be read
    // without knowing the ids. The rows inserted without a name must appear in none of the lists.
    std::map<std::string, int64_t> id;
    {
        auto s = session();
        auto eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        auto theirs = equipment(s, "Trator Vizinho", "Operacional", long_ago_, nullptr, other_);
        auto d = [&](int h) { return now + hours(h); };
        id["late corrective"] = order(s, eq, {.status = "Aberta", .created = d(-48), .due = d(-24)});
        id["preventive in 3 days"] = order(s, eq, {.status = "Em andamento", .type = "Preventiva", .created = d(-30), .due = d(72)});
        id["late preventive, other word"] = order(s, eq, {.status = "Cancelada", .type = "Preventiva", .created = d(-30), .due = d(-1)});
        id["preventive in 8 days"] = order(s, eq, {.status = "Aberta", .type = "Preventiva", .created = d(-30), .due = d(24 * 8)});
        order(s, eq, {.status = "Aberta", .type = "Preventiva", .created = d(-30)});
        order(s, eq, {.status = "Fechada", .type = "Preventiva", .created = d(-30), .due = d(-24), .completed = d(-2)});
        // Due within two days but of type "Preditiva", a word close to "Preventiva": it checks
        // that the type filter compares the whole word.
        order(s, eq, {.status = "Aberta", .type = "Preditiva", .created = d(-30), .due = d(48)});
        order(s, theirs, {.status = "Aberta", .type = "Preventiva", .created = d(-30), .due = d(-5), .tenant = other_});
        s.commit();
    }
    // The ids go into a set because only membership matters here, not the order of the list.
    auto listed = [&](const std::string& query) {
        auto ids = api("/api/maintenance/api/work-orders?" + query).column();
        return std::set<int64_t>(ids.begin(), ids.end());
    };
    auto metrics = api("/metrics").json()["data"];
    // A list query, the figure of its card and the orders it must return. The card is null for a
    // query that no card on the home page opens; then only the list is checked.
    struct Case {
        const char* query;
        Json card;
        std::set<int64_t> expected;
    } cases[] = {
        {"overdue=true", metrics["overdue_maintenance"], {id["late corrective"], id["late preventive, other word"]}},
        {"type=Preventiva&due_within_days=7", metrics["preventive_alerts"],
         {id["preventive in 3 days"], id["late preventive, other word"]}},
        {"type=Preventiva&due_within_days=15", nullptr,
         {id["preventive in 3 days"], id["late preventive, other word"], id["preventive in 8 days"]}},
        {"type=Preventiva&overdue=true", nullptr, {id["late preventive, other word"]}},
    };
    // "Within 7 days" sets only an upper limit, so a preventive order already late is in that list
    // too. Raising the limit to 15 brings in the order due in 8 days, and the two filters can be
    // combined with the type.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto got = listed(c.query);
        EXPECT_EQ(got, c.expected);
        if (!c.card.is_null()) EXPECT_EQ(c.card.get<size_t>(), got.size());
    }
    // A value that is not a number is refused with 422 and is not ignored, which would return an
    // unfiltered list.
    EXPECT_EQ(api("/api/maintenance/api/work-orders?due_within_days=soon").status, 422);
}

TEST_F(DashboardTest, AlertsUseTheirOwnOverdueAndStockRules) {
    {
        auto s = session();
        auto eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        order(s, eq, {.status = "Aberta", .created = now_ - hours(48), .due = now_ - hours(24)});
        // One second late is enough to count; there is no period of grace.
        order(s, eq, {.status = "Em andamento", .created = now_ - hours(48), .due = now_ - seconds(1)});
        order(s, eq, {.status = "Em andamento", .created = now_ - hours(48), .due = now_ + hours(1)});
        // Here "Cancelada" does not count as overdue, unlike in the metrics: the alert looks only
        // at "Aberta" and "Em andamento". The two figures may therefore differ for the same data,
        // and aligning one with the other would break a test.
        order(s, eq, {.status = "Cancelada", .created = now_ - hours(48), .due = now_ - hours(24)});
        order(s, eq, {.status = "Fechada", .created = now_ - hours(48), .due = now_ - hours(24)});
        order(s, eq, {.status = "Aberta", .created = now_ - hours(48)});
        // Below 10 whatever the minimum: stock 9 with minimum 2 counts, stock 15 with minimum 20 does not.
        material(s, "Filtro de óleo", 9, 2);
        material(s, "Correia", 15, 20);
        material(s, "Óleo 15W40", 10, 50);
        // Inactive materials count for this alert as well: this one and the stock of 9 make the 2
        // in the message. A stock of exactly 10 is not below 10.
        material(s, "Pastilha", 0, 1, false);
        material(s, "Graxa", 0, 5, true, other_);
        s.commit();
    }
    {
        auto s = reader();
        EXPECT_EQ(dashboard::system_alerts(s, TenantId(tenant_), now_),
                  Json::parse(R"([{"type":"warning","title":"Manutenções em Atraso","message":"2 manutenção(ões) em atraso",
                                   "timestamp":"2026-03-10T12:00:00"},
                                  {"type":"info","title":"Estoque Baixo","message":"2 material(is) com estoque baixo",
                                   "timestamp":"2026-03-10T12:00:00"}])"));
        // The metrics' low stock takes the material's own minimum instead.
        EXPECT_EQ(dashboard::metrics(s, TenantId(tenant_), now_)["low_stock"], 3);
        // With nothing overdue, the stock alert stands alone.
        auto later = dashboard::system_alerts(s, TenantId(tenant_), now_ - hours(25));
        // At 25 hours before now_ neither of the two open orders had reached its due date, the
        // earlier one being due at 24 hours before. An alert with a count of zero is left out, not
        // shown as zero. The size must hold before index 0 is read.
        ASSERT_EQ(later.size(), 1u);
        EXPECT_EQ(later[0]["title"], "Estoque Baixo");
    }
}

TEST_F(DashboardTest, ActivitiesMergeEverySourceNewestFirst) {
    {
        auto s = session();
        auto eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_, "320D");
        // No model is stored, and the feed must print "N/A" in its place; the first and fourth
        // machines carry one.
        equipment(s, "Caminhão Pipa", nullptr, now_ - hours(3));
        equipment(s, "Rolo Compactador", nullptr, now_ - hours(24 * 8));  // too old
        equipment(s, "Pá Carregadeira", nullptr, now_ - hours(24 * 6), "950H");
        equipment(s, "Trator Vizinho", nullptr, now_ - hours(1), nullptr, other_);
        order(s, eq, {.status = "Aberta", .created = now_ - hours(1), .title = "Vazamento hidráulico"});
        order(s, eq, {.status = "Fechada", .created = now_ - (hours(2) + minutes(5)), .title = "Revisão 250h"});
        // Freios gets a quarter of a second on top, to show that the date keeps a fraction: 30
        // hours before noon on the 10th is 06:00 on the 9th, so the text is
        // 2026-03-09T06:00:00.250000.
        order(s, eq, {.status = "Em andamento", .created = now_ - hours(30) + microseconds(250000), .title = "Freios"});
        order(s, eq, {.status = "Aberta", .created = now_ - hours(24 * 8), .title = "Antiga"});
        auto oil = material(s, "Óleo 15W40", 200, 50, true, std::nullopt, "L");
        auto diesel = material(s, "Diesel S10", 5000, 1000, true, std::nullopt, "L");
        // The only active material of this company at or below its minimum, so the feed holds a
        // single stock alert. The oil and the diesel are kept well above theirs.
        auto filter = material(s, "Filtro de ar", 3, 8);
        material(s, "Pastilha", 0, 2, false);                                // inactive: no stock activity
        material(s, "Graxa", 0, 5, true, other_);                            // other company
        // An outgoing movement is stored as a negative quantity, but the feed shows the amount
        // without the sign: -4 becomes "4.0 L".
        movement(s, oil, "Saída", -4, now_ - minutes(10));
        movement(s, filter, "Entrada", 12.5, now_ - hours(24 * 2));
        // This one and the next lie a minute either side of three days, which is as far back as
        // stock movements are taken. The age of the first is 2 days, 23 hours and 59 minutes, so
        // it reads "Há 2 dias".
        movement(s, oil, "Ajuste", 2, now_ - hours(24 * 3) + minutes(1));
        movement(s, oil, "Saída", -1, now_ - hours(24 * 3) - minutes(1));  // too old
        fueling(s, eq, diesel, 150, now_ - hours(5));
        // Fuellings reach back only two days, less than stock movements; a minute beyond that is
        // already left out.
        fueling(s, eq, diesel, 80, now_ - hours(24 * 2) - minutes(1));     // too old
        s.commit();
    }
    auto s = reader();
    auto activities = dashboard::recent_activities(s, TenantId(tenant_), now_);
    // The sources are mixed and sorted by date alone. The stock alert has no date of its own and
    // takes the current time, so it comes first and reads "Agora". The order exactly one hour old
    // still reads in minutes.
    EXPECT_EQ(feed(activities), (std::vector<std::string>{
                                    "Alerta de Estoque | Filtro de ar - Estoque baixo (3.0 un) | Agora",
                                    "Material Utilizado | Óleo 15W40 - 4.0 L | Há 10 minutos",
                                    "Nova Ordem de Serviço | OS 100006 - Vazamento hidráulico | Há 60 minutos",
                                    "Manutenção Concluída | OS 100007 - Revisão 250h | Há 2 horas",
                                    "Equipamento Cadastrado | Caminhão Pipa - N/A | Há 3 horas",
                                    "Abastecimento Realizado | Escavadeira 01 - 150.0L | Há 5 horas",
                                    "Manutenção em Andamento | OS 100008 - Freios | Há 1 dia",
                                    "Material Recebido | Filtro de ar - 12.5 un | Há 2 dias",
                                    "Ajuste de Estoque | Óleo 15W40 - 2.0 L | Há 2 dias",
                                    "Equipamento Cadastrado | Pá Carregadeira - 950H | Há 6 dias",
                                }));
    // Must stop the test when it fails, as the lines below read the entries by index.
    ASSERT_EQ(activities.size(), 10u);
    // Types and ISO dates (six fraction digits only when there is a fraction).
    EXPECT_EQ(activities[0]["type"], "warning");
    EXPECT_EQ(activities[0]["date"], "2026-03-10T12:00:00");
    EXPECT_EQ(activities[1]["type"], "warning");
    EXPECT_EQ(activities[1]["date"], "2026-03-10T11:50:00");
    EXPECT_EQ(activities[2]["type"], "primary");
    EXPECT_EQ(activities[3]["type"], "success");
    EXPECT_EQ(activities[4]["type"], "primary");
    EXPECT_EQ(activities[5]["type"], "info");
    EXPECT_EQ(activities[6]["type"], "info");
    EXPECT_EQ(activities[6]["date"], "2026-03-09T06:00:00.250000");
    // The type of a stock entry depends on the movement: incoming is success, outgoing is warning
    // and an adjustment is info. Orders likewise go by status: new is primary, in progress is info
    // and finished is success.
    EXPECT_EQ(activities[7]["type"], "success");
    EXPECT_EQ(activities[8]["type"], "info");
}

TEST_F(DashboardTest, EachSourceIsCappedAndTheFeedHoldsAtMostTen) {
    // The source to fill, how many rows to insert and how many may come back. Each row count is
    // above the limit of its source, so the expected size shows the limit itself: 10, 8, 5, 3 and
    // 3.
    struct Case {
        const char* source;
        int rows;
        size_t expected;
    } cases[] = {
        {"work orders", 12, 10}, {"stock movements", 9, 8}, {"fuellings", 6, 5},
        {"equipment", 4, 3},     {"low stock", 4, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        {
            auto s = session();
            // The rounds share one database, so each must start empty. Fuellings, movements and
            // orders are deleted before the materials and equipment they refer to; the other way
            // round, a foreign key could refuse the deletion.
            s.exec("DELETE FROM fuelings");
            s.exec("DELETE FROM stock_movements");
            s.exec("DELETE FROM work_orders");
            s.exec("DELETE FROM materials");
            s.exec("DELETE FROM equipments");
            std::string source = c.source;
            // The equipment is too old for the feed and the diesel far above its minimum, so
            // neither adds an activity of its own and the size is due to the tested source alone.
            auto eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
            auto mat = material(s, "Diesel S10", 5000, 10);
            for (int i = 1; i <= c.rows; ++i) {
                // A higher i means an older row, so the newest is number 1 and a correct cut keeps
                // the lowest numbers.
                auto t = now_ - minutes(i);
                if (source == "work orders") order(s, eq, {.created = t, .title = "Ordem " + std::to_string(i)});
                if (source == "stock movements") movement(s, mat, "Entrada", i, t);
                if (source == "fuellings") fueling(s, eq, mat, i, t);
                if (source == "equipment") equipment(s, "Novo " + std::to_string(i), nullptr, t);
                if (source == "low stock") material(s, "Baixo " + std::to_string(i), 0, 1);
            }
            s.commit();
        }
        auto s = reader();
        auto activities = dashboard::recent_activities(s, TenantId(tenant_), now_);
        EXPECT_EQ(activities.size(), c.expected);
        // The newest ones are kept.
        if (std::string(c.source) == "work orders") {
            // The first twelve characters are the fixed part, "OS " plus a six-digit number plus "
            // - ", so the rest is the title. The number is skipped because it grows from round to
            // round with seq_.
            EXPECT_EQ(activities[0]["description"].get<std::string>().substr(12), "Ordem 1");
            EXPECT_EQ(activities[9]["description"].get<std::string>().substr(12), "Ordem 10");
        }
    }
}

TEST_F(DashboardTest, LowStockHeadsTheFeedAndTheMergedListStopsAtTen) {
    {
        auto s = session();
        auto eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        // More orders than the feed can hold, so adding the alert must push one out and not make
        // the list eleven long.
        for (int i = 1; i <= 12; ++i) order(s, eq, {.created = now_ - minutes(i), .title = "Ordem " + std::to_string(i)});
        material(s, "Filtro de ar", 3, 8);
        s.commit();
    }
    auto s = reader();
    auto activities = dashboard::recent_activities(s, TenantId(tenant_), now_);
    ASSERT_EQ(activities.size(), 10u);
    EXPECT_EQ(activities[0]["title"], "Alerta de Estoque");
    EXPECT_EQ(activities[0]["time"], "Agora");
    // The equipment took number 1, so the first and newest order is 100002. The alert uses one of
    // the ten places and nine remain for orders, which makes "Ordem 9", number 100010, the last.
    EXPECT_EQ(activities[1]["description"], "OS 100002 - Ordem 1");
    EXPECT_EQ(activities[9]["description"], "OS 100010 - Ordem 9");
}

// ------------------------------------------------------------------ page

TEST_F(DashboardTest, PageNeedsAValidSessionFromAnyTokenSource) {
    std::string expired = token_for(user_, -seconds(1));
    // Still valid for an hour, so only the revoked flag can be the reason for refusing it.
    std::string revoked = token_for(user_, hours(1), true);
    // A request and the status it must get. The token may come in the Authorization header, the
    // auth_token cookie or the token parameter of the address, and the word "Bearer" is accepted
    // in any letter case.
    struct Case {
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    } cases[] = {
        {"/dashboard", {{"Authorization", "Bearer " + token_}}, 200},
        {"/dashboard", {{"Authorization", "bEaReR " + token_}}, 200},
        {"/dashboard", {{"Cookie", "auth_token=" + token_}}, 200},
        {"/dashboard?token=" + token_, {}, 200},
        {"/api/dashboard/dashboard", {{"Authorization", "Bearer " + token_}}, 200},
        {"/dashboard", {}, 302},
        {"/dashboard", {{"Authorization", "Bearer " + expired}}, 302},
        {"/dashboard", {{"Cookie", "auth_token=" + expired}}, 302},
        {"/dashboard?token=" + expired, {}, 302},
        {"/dashboard", {{"Authorization", "Bearer " + revoked}}, 302},
        {"/dashboard", {{"Authorization", "Bearer nao-existe"}}, 302},
    };
    for (const auto& c : cases) {
        auto r = get(c.target, c.headers);
        EXPECT_EQ(r.status, c.status) << c.target << " " << (c.headers.empty() ? "" : c.headers[0].second);
        // A page request without a valid session is sent on to the login page with a 302, where
        // the data routes answer 401: a browser is expected here, not a script.
        if (c.status == 302) {
            EXPECT_EQ(r.header("Location"), "/admin/login") << c.target;
        } else {
            EXPECT_NE(r.header("Content-Type").find("text/html"), std::string::npos) << c.target;
        }
    }
}

TEST_F(DashboardTest, PageRendersTheTenantsFiguresAndLatestOrders) {
    int64_t eq = 0;
    {
        auto s = session();
        eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        equipment(s, "Motoniveladora", "Manutenção", long_ago_);
        auto foreign = equipment(s, "Trator Vizinho", "Operacional", long_ago_, nullptr, other_);
        // The fourth row of the case after three machines, hence the number 100004 looked for in
        // the page.
        order(s, eq, {.status = "Em andamento", .created = now_ - hours(1), .title = "Freios"});
        // The neighbour's order is newer than the other one and open, so it would show in the list
        // and raise the pending figure to 2 if the tenant were not respected.
        order(s, foreign, {.status = "Aberta", .created = now_, .tenant = other_});
        material(s, "Filtro de ar", 3, 8);
        s.commit();
    }
    auto r = api("/dashboard");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Painel"), std::string::npos);
    EXPECT_NE(r.body.find("Equipamento " + std::to_string(eq)), std::string::npos);
    // People read the equipment by its prefix and the order by its number.
    EXPECT_NE(r.body.find("EQ-1 · Escavadeira 01"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(">100004<"), std::string::npos) << "número da OS";
    EXPECT_NE(r.body.find("Sistema OK!"), std::string::npos);
    // The page is rendered by the real clock while the rows are dated by the fixed one, so only
    // figures that do not depend on the date are checked: the totals and the number of pending
    // orders.
    EXPECT_NE(r.body.find("data-metric=\"total_equipment\">2<"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("data-metric=\"pending_maintenance\">1<"), std::string::npos);
    EXPECT_NE(r.body.find("data-metric=\"materials_stock\">1<"), std::string::npos);
}

TEST_F(DashboardTest, AUserWithoutCompanySeesNoCompanysFigures) {
    {
        auto s = session();
        auto eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        order(s, eq, {.status = "Aberta", .created = now_});
        s.commit();
    }
    // The administrator made at the first start has no tenant yet.
    std::string admin = admin_token();
    auto page = get("/dashboard", {bearer(admin)});
    // The page and the data routes treat a login without a company differently: the page opens
    // with zeros, whereas the metrics route refuses with 401 until a company is named.
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("data-metric=\"total_equipment\">0<"), std::string::npos);
    EXPECT_NE(page.body.find("data-metric=\"pending_maintenance\">0<"), std::string::npos);
    // No order rows may be listed either. The text includes the final space, as in "Equipamento
    // 1", the form in which the page names the machine of an order.
    EXPECT_EQ(page.body.find("Equipamento "), std::string::npos);
    EXPECT_EQ(get("/api/dashboard/metrics", {bearer(admin)}).status, 401);
    // Naming a company, the administrator reads that company's figures.
    auto chosen = get("/api/dashboard/metrics", {bearer(admin), {"X-Tenant-Id", std::to_string(tenant_)}});
    ASSERT_EQ(chosen.status, 200);
    EXPECT_EQ(chosen.json()["data"]["total_equipment"], 1);
}

TEST_F(DashboardTest, RecentMaintenanceOfThePageIsTheFiveNewestOrders) {
    {
        auto s = session();
        auto eq = equipment(s, "Escavadeira 01", "Operacional", long_ago_);
        // Keeps the ids in order of insertion, oldest first. The helpers below refer to an order
        // by its index here, so index 5 is the newest and index 0 the one that must drop out.
        std::vector<int64_t> ids;
        ids.push_back(order(s, eq, {.status = "Aberta", .created = at("2026-03-01T10:00:00"), .title = "Mais antiga"}));
        // The type field of these orders is left at "Corretiva". What makes a row "preventiva" is
        // that word in the description, in any letter case; an order without it, or without a
        // description, reads "corretiva".
        ids.push_back(order(s, eq, {.status = "Aberta", .created = at("2026-03-02T10:00:00"), .description = "Revisão PREVENTIVA de 250h"}));
        ids.push_back(order(s, eq, {.status = "Em andamento", .created = at("2026-03-03T10:00:00"), .description = "Vazamento"}));
        // An empty status must come out as "pendente"; the others are only put in lower case.
        ids.push_back(order(s, eq, {.status = "", .created = at("2026-03-04T10:00:00")}));
        ids.push_back(order(s, eq, {.status = "Fechada", .created = at("2026-03-05T10:00:00"), .description = "preventiva mensal"}));
        ids.push_back(order(s, eq, {.status = "Aberta", .created = at("2026-03-06T23:59:00")}));
        // Another company's equipment of the same id range never names this company's orders.
        equipment(s, "Trator Vizinho", "Operacional", long_ago_, nullptr, other_);
        s.commit();
        // Reads the number back from the table instead of spelling it out, so rows can be added to
        // this case without changing the expected values.
        auto number = [&](size_t i) { return s.query("SELECT number FROM work_orders WHERE id = ?", {db::Value(ids[i])}).scalar().text_or(); };
        std::string prefix = s.query("SELECT prefix FROM equipments WHERE id = ?", {db::Value(eq)}).scalar().text_or();
        std::string name = "Equipamento " + std::to_string(eq);
        std::string label = prefix + " · Escavadeira 01";
        // Builds one expected entry. The name and label are the same for each, since the orders
        // share one machine; i selects the order whose number belongs to the row.
        auto row = [&](const char* type, const char* status, const char* date, size_t i) {
            Json r = Json::object();
            r["equipment_name"] = name;
            r["type"] = type;
            r["status"] = status;
            r["date"] = date;
            r["number"] = number(i);
            r["equipment_label"] = label;
            return r;
        };
        // No clock is passed, because the list has no age limit: it takes the five newest orders
        // however old they are. Dates are shown day first and without the time, so 23:59 on 6
        // March is still "06/03/2026".
        EXPECT_EQ(dashboard::recent_maintenance(s, TenantId(tenant_)),
                  Json::array({row("corretiva", "aberta", "06/03/2026", 5), row("preventiva", "fechada", "05/03/2026", 4),
                               row("corretiva", "pendente", "04/03/2026", 3), row("corretiva", "em andamento", "03/03/2026", 2),
                               row("preventiva", "aberta", "02/03/2026", 1)}));
    }
}

}  // namespace
}  // namespace zorv::testing
