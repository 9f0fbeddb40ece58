// Cost, workload and fuel indicators over the report routes, each confined to the request
// tenant: time logs carry their work order's tenant, weekly hours reach a tenant only
// through its equipment.
#include "app/migrations.hpp"
#include "app/models/schema.hpp"
#include "app/startup.hpp"
#include "app/utils/time.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

// The parse result is dereferenced unchecked, so pass only text that parse_datetime accepts.
DateTime at(const std::string& iso) { return *parse_datetime(iso); }
// Reads any JSON number as a double, so a figure compares by value whether the route wrote it as
// 150 or 150.0.
double num(const Json& j) { return j.get<double>(); }

class IndicatorCostsTest : public MaintenanceApiTest {
protected:
    // The status check is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value. After a wrong status the body is still parsed, and the failure message
    // shows the path and body.
    Json get_a(const std::string& path) {
        auto r = a("GET", path);
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return r.json();
    }
    // Status, completion and cost are appended to extra here, so callers put only other columns in
    // it, such as created_at. A nullopt completion is stored as null, which is how the tests make
    // an order that belongs to no month.
    int64_t order(int64_t tenant, int64_t equipment, const std::string& number, const std::string& status,
                  std::optional<DateTime> completed, double cost, Values extra = {}) {
        extra.emplace_back("status", status);
        extra.emplace_back("completed_at", completed ? db::Value(*completed) : db::Value());
        extra.emplace_back("cost", cost);
        return make_work_order(tenant, equipment, number, extra);
    }
    // Start, end and date are the same moment, so a report can only get its figure from
    // hours_worked: the span between start and end is zero.
    void log(int64_t work_order, const std::string& technician, double hours, DateTime date) {
        make_time_log(work_order, {{"technician", technician}, {"start_time", date}, {"end_time", date},
                                   {"hours_worked", hours}, {"date", date}});
    }
    // The rate is tied to time logs by the technician's name alone, so the name must match the one
    // given to log exactly.
    void technician(const std::string& name, double rate) {
        insert(models::technicians, {{"name", name}, {"function", "Mecânico"}, {"hourly_rate", rate}});
    }
    // Tenant and equipment are separate arguments so that a test can record one tenant's fuelling
    // on a machine owned by another.
    void fueling(int64_t tenant, int64_t equipment, int64_t material, double litres, double cost, DateTime date) {
        insert(models::fuelings, {{"equipment_id", equipment}, {"material_id", material}, {"date", date},
                                  {"quantity", litres}, {"horimeter", 0.0}, {"total_cost", cost}, {"tenant_id", tenant}});
    }
};

// Without group_by the costs are grouped by month of completion, and group_by=equipment totals
// them per machine.
TEST_F(IndicatorCostsTest, CostsPerMonthAndPerEquipment) {
    int64_t e = make_equipment(tenant_a_, "ESC-01");
    order(tenant_a_, e, "100001", "Fechada", at("2025-03-05T10:00:00"), 100);
    // Half a second before April: a month end cut at whole seconds or at midnight of the 31st
    // would lose this order. With it March is 100 + 50 = 150.
    order(tenant_a_, e, "100002", "Fechada", at("2025-03-31T23:59:59.500000"), 50);
    order(tenant_a_, e, "100003", "Fechada", at("2025-04-02T10:00:00"), 70);
    // Status decides, not the completion date: this open order has one, yet its 999 must appear in
    // neither grouping.
    order(tenant_a_, e, "100004", "Aberta", at("2025-04-02T10:00:00"), 999);
    order(tenant_a_, e, "100005", "Fechada", std::nullopt, 5);  // no month, but its equipment's cost
    order(tenant_b_, make_equipment(tenant_b_, "B-01"), "100006", "Fechada", at("2025-03-05T10:00:00"), 1000);

    auto months = get_a("/api/reports/maintenance-costs");
    EXPECT_EQ(months, Json::parse(R"([{"period":"2025-03","total_cost":150.0,"work_orders_count":2},
                                      {"period":"2025-04","total_cost":70.0,"work_orders_count":1}])"));
    // 100 + 50 + 70 + 5 = 225 over four orders. The order without a completion date counts here
    // although no month could hold it.
    auto equipment = get_a("/api/reports/maintenance-costs?group_by=equipment");
    EXPECT_EQ(equipment, Json::parse(R"([{"equipment":"ESC-01","total_cost":225.0,"work_orders_count":4}])"));
    // March drops out, so the first entry is now April.
    EXPECT_EQ(get_a("/api/reports/maintenance-costs?start_date=2025-04-01")[0]["period"], "2025-04");
    // An unknown grouping still answers 200, with a JSON null as its body.
    EXPECT_TRUE(get_a("/api/reports/maintenance-costs?group_by=year").is_null());
}

// The closed order costs 1000 and is split into materials 50 + 550 = 600, labour 6 x 50 = 300 and
// a remainder of 100.
TEST_F(IndicatorCostsTest, BreakdownSplitsCostsAndListsWhatIsPending) {
    int64_t e = make_equipment(tenant_a_, "ESC-01");
    int64_t oil = make_material(tenant_a_, "MAT-1", "Óleo 15W40", 100);
    int64_t wo = order(tenant_a_, e, "100123", "Fechada", at("2025-03-31T23:59:30"), 1000);
    // This order has no completion date, so its creation date is set explicitly to lie in the
    // March period queried below.
    int64_t open = order(tenant_a_, e, "100124", "Aberta", std::nullopt, 0, {{"created_at", at("2025-03-10T08:00:00")}});
    insert(models::work_order_materials, {{"work_order_id", wo}, {"material_id", oil}, {"quantity_used", 4.0},
                                          {"unit_cost", 12.5}, {"total_cost", 0.0}});  // stored 0: 4 x 12.5
    // A stored total other than zero wins over quantity times unit cost: 550 counts here, not 1 x
    // 1.
    insert(models::work_order_materials, {{"work_order_id", wo}, {"material_id", oil}, {"quantity_used", 1.0},
                                          {"unit_cost", 1.0}, {"total_cost", 550.0}});
    // Only this name gets a rate. The other technician logged below has no row, which gives the
    // zero cost case.
    technician("João Silva", 50);
    log(wo, "João Silva", 6, at("2025-03-20T08:00:00"));
    log(wo, "Fulano Sem Cadastro", 3, at("2025-03-20T08:00:00"));  // no rate: costs 0, hours still shown
    // Stock exits carry a negative quantity, so their cost is negative too: -2 x 10 = -20. The
    // four calls differ only in the reference text, which alone decides whether an exit is settled
    // or pending.
    auto exit = [&](const std::string& reference) {
        insert(models::stock_movements, {{"material_id", oil}, {"type", "Saída"}, {"quantity", -2.0}, {"unit_cost", 10.0},
                                         {"previous_stock", 10.0}, {"new_stock", 8.0}, {"reference_document", reference},
                                         {"date", at("2025-03-15T08:00:00")}, {"equipment_id", e}, {"tenant_id", tenant_a_}});
    };
    exit("Requisição OS-100123");  // settled: its work order is closed
    exit("Requisição OS 100124");  // its work order is still open
    exit("os 100123");             // lower case never settles
    // An empty reference names no work order, so the exit stays pending.
    exit("");

    auto r = get_a("/api/reports/maintenance-costs/breakdown?equipment=ESC-01&year=2025&month=3");
    EXPECT_EQ(r["period"], "2025-03");
    EXPECT_EQ(r["equipment_name"], "Escavadeira ESC-01");
    // The whole last second of the month is inside it.
    EXPECT_EQ(r["summary"], Json({{"total_cost", 1000.0}, {"materials_total", 600.0}, {"labor_total", 300.0},
                                  {"other_total", 100.0}, {"fuel_quantity", 0.0}}));
    // The first line was stored with total 0 and comes back as 4 x 12.5 = 50.
    EXPECT_EQ(num(r["materials"][0]["total_cost"]), 50.0);
    EXPECT_EQ(r["materials"][0]["work_order_number"], "100123");
    ASSERT_EQ(r["labor"].size(), 2u);
    // The technician without a rate is listed at cost 0 with the 3 hours kept, so labour totals
    // 300 for 9 hours logged.
    EXPECT_EQ(num(r["labor"][1]["total_cost"]), 0.0);
    EXPECT_EQ(num(r["labor"][1]["hours"]), 3.0);
    // What materials and labour leave unexplained becomes one generic item: 1000 - 600 - 300 =
    // 100.
    EXPECT_EQ(r["other_items"], Json::parse(R"([{"description":"Outros itens/serviços não categorizados","total_cost":100.0}])"));
    EXPECT_EQ(r["pending"]["label"], "Aguardando finalização");
    ASSERT_EQ(r["pending"]["work_orders"].size(), 1u);
    EXPECT_EQ(r["pending"]["work_orders"][0]["work_order_id"], open);
    std::vector<std::string> refs;
    for (const auto& m : r["pending"]["stock_movements"]) refs.push_back(m["reference_document"]);
    // Only the exit naming the closed order in upper case is missing. The others come back in the
    // order they were inserted.
    EXPECT_EQ(refs, (std::vector<std::string>{"Requisição OS 100124", "os 100123", ""}));
    EXPECT_EQ(num(r["pending"]["stock_movements"][0]["total_cost"]), -20.0);

    // More than the total in materials: no other item, a negative remainder reported.
    insert(models::work_order_materials, {{"work_order_id", wo}, {"material_id", oil}, {"quantity_used", 1.0},
                                          {"unit_cost", 200.0}});
    auto over = get_a("/api/reports/maintenance-costs/breakdown?equipment=ESC-01");
    EXPECT_EQ(over["period"], "todos");
    EXPECT_EQ(num(over["summary"]["other_total"]), -100.0);
    EXPECT_EQ(over["other_items"], Json::array());

    struct Case {
        std::string query, period;
    };
    const std::vector<Case> periods{
        {"&year=2025&month=13", "todos"},
        {"&start_date=ontem", "todos"},
        {"&start_date=2025-03-01", "2025-03-01 até hoje"},
        {"&year=2025&month=4", "2025-04"},
    };
    for (const auto& c : periods)
        EXPECT_EQ(get_a("/api/reports/maintenance-costs/breakdown?equipment=ESC-01" + c.query)["period"], c.period) << c.query;
    // Nothing was completed in April, so the March order's 1000 must not leak into it.
    EXPECT_EQ(num(get_a("/api/reports/maintenance-costs/breakdown?equipment=ESC-01&year=2025&month=4")["summary"]["total_cost"]), 0.0);

    // Another tenant's prefix is not found.
    make_equipment(tenant_b_, "B-01");
    // An unknown prefix is not an HTTP error: get_a still expects 200, and the answer is
    // recognised by its "N/A" period and the absence of the pending key.
    auto missing = get_a("/api/reports/maintenance-costs/breakdown?equipment=B-01");
    EXPECT_EQ(missing["period"], "N/A");
    EXPECT_FALSE(missing.contains("pending"));
}

// Hours are selected by the log's own date, while the backlog counts orders that are not closed,
// with their creation date deciding the month.
TEST_F(IndicatorCostsTest, TechnicianProductivityAndBacklogStayInTheTenant) {
    int64_t e = make_equipment(tenant_a_, "ESC-01");
    int64_t w1 = order(tenant_a_, e, "100001", "Fechada", at("2025-03-01T10:00:00"), 0);
    // An order in progress counts in the backlog just like an open one, and its logs count as
    // worked hours.
    int64_t w2 = order(tenant_a_, e, "100002", "Em andamento", std::nullopt, 0, {{"created_at", at("2025-02-10T08:00:00")}});
    // Created in 2024, so it is part of the current backlog of 3 but not of the 2025 evolution,
    // where February holds only 100002 and 100004.
    order(tenant_a_, e, "100003", "Aberta", std::nullopt, 0, {{"created_at", at("2024-12-10T08:00:00")}});
    order(tenant_a_, e, "100004", "Aberta", std::nullopt, 0, {{"created_at", at("2025-02-20T08:00:00")}});
    log(w2, "João", 3, at("2025-03-02T09:00:00"));  // logged first: listed first
    log(w1, "Maria", 2, at("2025-03-01T08:00:00"));
    log(w1, "Maria", 4, at("2025-03-02T08:00:00"));
    log(w2, "Maria", 6, at("2025-03-03T08:00:00"));
    log(w2, "João", 1, at("2025-03-01T09:00:00"));
    // The same name on another tenant's work order.
    int64_t other = order(tenant_b_, make_equipment(tenant_b_, "B-01"), "200001", "Aberta", std::nullopt, 0);
    // If logs were matched by name alone, these 100 hours would be added to tenant A's Maria.
    log(other, "Maria", 100, at("2025-03-03T08:00:00"));

    // The average divides by logs, not by work orders: Maria has 2 + 4 + 6 = 12 hours in three
    // logs, so 4.0, although she worked on two orders. João has 3 + 1 = 4 in two logs on one
    // order.
    EXPECT_EQ(get_a("/api/reports/technician-productivity"),
              Json::parse(R"([{"technician":"João","total_hours":4.0,"work_orders_count":1,"avg_hours_per_os":2.0},
                              {"technician":"Maria","total_hours":12.0,"work_orders_count":2,"avg_hours_per_os":4.0}])"));
    // The logs of 1 March drop out: João keeps 3 hours in one log, Maria 4 + 6 = 10 in two, still
    // on two orders.
    EXPECT_EQ(get_a("/api/reports/technician-productivity?start_date=2025-03-02"),
              Json::parse(R"([{"technician":"João","total_hours":3.0,"work_orders_count":1,"avg_hours_per_os":3.0},
                              {"technician":"Maria","total_hours":10.0,"work_orders_count":2,"avg_hours_per_os":5.0}])"));

    auto backlog = get_a("/api/reports/backlog?year=2025&group_by=category");
    EXPECT_EQ(backlog, Json::parse(R"({"current_backlog":3,"evolution":[{"month":2,"count":2}],"year":2025})"));
    auto now = get_a("/api/reports/backlog");
    EXPECT_EQ(now["current_backlog"], 3);
    // Tenant B sees only its own open order.
    EXPECT_EQ(b("GET", "/api/reports/backlog").json()["current_backlog"], 1);
}

// A database of the release before time logs carried their tenant: the upgrade gives every
// stored log its work order's tenant, and each tenant's productivity answers as it did.
TEST_F(IndicatorCostsTest, UpgradeGivesTimeLogsTheirWorkOrdersTenant) {
    int64_t wa = order(tenant_a_, make_equipment(tenant_a_, "ESC-01"), "100001", "Fechada", at("2025-03-01T10:00:00"), 0);
    int64_t wb = order(tenant_b_, make_equipment(tenant_b_, "B-01"), "200001", "Aberta", std::nullopt, 0);
    log(wa, "Maria", 2, at("2025-03-01T08:00:00"));
    log(wb, "Maria", 5, at("2025-03-01T08:00:00"));
    log(wa, "João", 1.5, at("2025-03-02T08:00:00"));
    log(wb, "Ana", 3, at("2025-03-03T08:00:00"));
    log(wb, "Ana", 4, at("2025-03-04T08:00:00"));
    // These answers, taken while the table is still in its current form, are the reference that
    // the upgraded table must reproduce.
    const Json before_a = get_a("/api/reports/technician-productivity");
    const Json before_b = b("GET", "/api/reports/technician-productivity").json();
    // Guards the later comparison: two empty answers would be equal and prove nothing. Each tenant
    // has two distinct technicians.
    ASSERT_EQ(before_a.size(), 2u);
    ASSERT_EQ(before_b.size(), 2u);
    {
        // The lease is confined to this block, so it ends before the counts and requests below.
        // The script copies the rows without tenant_id. CREATE TABLE AS brings over no keys,
        // defaults or indexes, so the migration starts from a bare table.
        auto lease = database_->acquire();
        // The table as that release made it, and the step not recorded yet.
        lease->exec_script(
            "CREATE TABLE time_logs_before AS SELECT id, work_order_id, technician, start_time, end_time, hours_worked,"
            " activity_description, date FROM time_logs;"
            "DROP TABLE time_logs;"
            "ALTER TABLE time_logs_before RENAME TO time_logs;"
            "DELETE FROM schema_migrations WHERE version = 9;");
        // The full list is passed, and removing the record of version 9 makes that step due again.
        migrations::run(*lease, models::all_migrations());
    }
    // As at a start: the policies follow the tables once they are migrated.
    if (using_row_security()) startup::secure_rows(*app_database_);
    // Maria and João on tenant A's order make 2, Maria and two logs of Ana on tenant B's make 3.
    // The null count catches a log that got no tenant at all.
    EXPECT_EQ(count("time_logs", "tenant_id = ?", {tenant_a_}), 2);
    EXPECT_EQ(count("time_logs", "tenant_id = ?", {tenant_b_}), 3);
    EXPECT_EQ(count("time_logs", "tenant_id IS NULL"), 0);
    // Whole answers are compared, so hours, counts, averages and the order of technicians must all
    // survive the upgrade.
    EXPECT_EQ(get_a("/api/reports/technician-productivity"), before_a);
    EXPECT_EQ(b("GET", "/api/reports/technician-productivity").json(), before_b);
}

// Average consumption is litres per fuelling, not litres per hour: ESC-01 has 100 + 150 + 200 =
// 450 over 3 events, so 150.
TEST_F(IndicatorCostsTest, FuelConsumptionGroups) {
    int64_t e1 = make_equipment(tenant_a_, "ESC-01", {{"category", "Escavadeira Hidráulica"}, {"model", "320D"}});
    // A leading space, lower case and a missing accent: the category must still fall in the same
    // group as ESC-01's.
    int64_t e2 = make_equipment(tenant_a_, "ESC-02", {{"category", " escavadeira hidraulica"}});
    int64_t stranger = make_equipment(tenant_b_, "B-01", {{"category", "Tratores"}, {"model", "X"}});
    int64_t diesel = make_material(tenant_a_, "DSL", "Diesel S10", 1000);
    fueling(tenant_a_, e1, diesel, 100, 600, at("2025-03-01T08:00:00"));
    fueling(tenant_a_, e1, diesel, 150, 900, at("2025-03-02T08:00:00"));
    // The odd cents test rounding: 600 + 900 + 1200.333 = 2700.333 is reported as 2700.33.
    fueling(tenant_a_, e1, diesel, 200, 1200.333, at("2025-03-03T08:00:00"));
    fueling(tenant_a_, e2, diesel, 50, 300, at("2025-03-03T08:00:00"));
    fueling(tenant_a_, stranger, diesel, 10, 60, at("2025-03-03T08:00:00"));  // a machine the tenant does not have
    // The same machine, but fuelled under tenant B: its 999 litres must not reach tenant A.
    fueling(tenant_b_, stranger, diesel, 999, 999, at("2025-03-03T08:00:00"));
    struct Case {
        std::string group_by;
        std::string expected;
    };
    // The foreign machine's fuelling counts, but its model and category are not disclosed: it
    // appears as "Eq" plus its id, or in the groups for a missing value. By model, ESC-02 has none
    // either, so (50 + 10) / 2 = 30. By category, the two spellings merge to 500 litres over 4
    // events, 125.
    const std::vector<Case> cases{
        {"", R"([{"label":"ESC-01","avg_consumption":150.0,"events":3,"total_cost":2700.33},
                 {"label":"ESC-02","avg_consumption":50.0,"events":1,"total_cost":300.0},
                 {"label":"Eq ID","avg_consumption":10.0,"events":1,"total_cost":60.0}])"},
        {"model", R"([{"label":"320D","avg_consumption":150.0,"events":3,"total_cost":2700.33},
                      {"label":"Sem modelo","avg_consumption":30.0,"events":2,"total_cost":360.0}])"},
        {"category", R"([{"label":"Esc. Hid.","avg_consumption":125.0,"events":4,"total_cost":3000.33},
                         {"label":"Sem categoria","avg_consumption":10.0,"events":1,"total_cost":60.0}])"},
    };
    for (const auto& c : cases) {
        std::string expected = c.expected;
        // The id of the foreign machine is known only at run time, so the placeholder, five
        // characters long, is replaced by the real label before parsing.
        auto pos = expected.find("Eq ID");
        if (pos != std::string::npos) expected.replace(pos, 5, "Eq " + std::to_string(stranger));
        EXPECT_EQ(get_a("/api/reports/fuel-consumption?group_by=" + c.group_by)["grouped"], Json::parse(expected)) << c.group_by;
    }
    // Of ESC-01's three fuellings only the one on 3 March is left.
    EXPECT_EQ(get_a("/api/reports/fuel-consumption?start_date=2025-03-03")["grouped"][0]["events"], 1);
}

}  // namespace
}  // namespace zorv::testing
