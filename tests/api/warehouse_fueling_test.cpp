// Fuelling: required fields and refusals, the hour-meter order, the stock exit and its
// costs, the equipment's reading and the preventive engine, the lists of the form, the
// fuel average price and fuellings of one fuel at the same moment.
#include <chrono>
#include <thread>

#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/warehouse.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

constexpr const char* kFueling = "/api/warehouse/fueling";

// Gives each test one excavator reading 100 hours and one tank of 1000 litres. The expected stocks
// and readings below are worked out from these two numbers and the default quantity of 50.
class FuelingTest : public MaintenanceApiTest {
protected:
    void SetUp() override {
        // Runs first because the rows inserted next depend on the base fixture, including its
        // tenant.
        MaintenanceApiTest::SetUp();
        equipment_ = make_equipment(tenant_a_, "CB-01", {{"initial_horimeter", 0.0}, {"current_horimeter", 100.0}});
        diesel_ = fuel("DSL", "Diesel S10", 1000, "Combustível");
    }
    // Without a tenant the fuel belongs to `tenant_a_`. The category is a parameter because the
    // fuel list selects by it, and the fixed unit price of 5.5 is what that list is expected to
    // show.
    int64_t fuel(const std::string& code, const std::string& description, double stock, const std::string& category,
                 std::optional<int64_t> tenant = {}, bool active = true) {
        return insert(models::materials, {{"code", code}, {"name", "Combustível " + code}, {"description", description}, {"unit", "L"},
                                          {"category", category}, {"current_stock", stock}, {"minimum_stock", 0.0},
                                          {"maximum_stock", 5000.0}, {"unit_price", 5.5}, {"is_active", active},
                                          {"tenant_id", tenant.value_or(tenant_a_)}});
    }
    Reply fuel_up(const Json& body) { return a("POST", kFueling, body); }
    // A complete, valid request for the fixture's equipment and fuel. Only the reading has to be
    // chosen, since it must rise from one fuelling to the next.
    Json body(double horimeter, double quantity = 50) {
        return {{"equipment_id", equipment_}, {"material_id", diesel_}, {"quantity", quantity}, {"horimeter", horimeter}};
    }
    // The row must exist, because the result is dereferenced directly. A null column reads as -1,
    // a value none of the tests expect, so it fails the comparison. `reading` works the same way.
    double stock(int64_t id) { return row(models::materials, id)->operator[]("current_stock").double_or(-1); }
    double reading(int64_t id) { return row(models::equipments, id)->operator[]("current_horimeter").double_or(-1); }

    int64_t equipment_ = 0, diesel_ = 0;
};

TEST_F(FuelingTest, RefusalsComeInTheFieldOrderAndStoreNothing) {
    int64_t their_equipment = make_equipment(tenant_b_, "B-01");
    int64_t their_fuel = fuel("BDS", "Diesel deles", 100, "Combustível", tenant_b_);
    struct Case {
        const char* name;
        Json body;
        int status;
        std::string detail;  // ending in ": " compares the beginning; empty: not compared
    };
    // The empty body lacks all four fields but names `equipment_id`, which shows that field is
    // checked first. A null counts as missing, whereas a zero quantity counts as present and gets
    // its own message.
    const std::vector<Case> cases{
        {"empty", Json::object(), 400, "Campo obrigatório: equipment_id"},
        {"equipment null", {{"equipment_id", nullptr}, {"material_id", diesel_}}, 400, "Campo obrigatório: equipment_id"},
        {"no fuel", {{"equipment_id", equipment_}, {"quantity", 5}, {"horimeter", 200}}, 400, "Campo obrigatório: material_id"},
        {"no quantity", {{"equipment_id", equipment_}, {"material_id", diesel_}, {"horimeter", 200}}, 400, "Campo obrigatório: quantity"},
        {"horimeter null", {{"equipment_id", equipment_}, {"material_id", diesel_}, {"quantity", 5}, {"horimeter", nullptr}}, 400,
         "Campo obrigatório: horimeter"},
        {"zero quantity", body(200, 0), 400, "Quantidade deve ser maior que zero"},
        {"negative quantity", body(200, -20), 400, "Quantidade deve ser maior que zero"},
        {"unknown equipment", {{"equipment_id", 987654}, {"material_id", diesel_}, {"quantity", 5}, {"horimeter", 200}}, 404,
         "Equipamento não encontrado"},
        {"their equipment", {{"equipment_id", their_equipment}, {"material_id", diesel_}, {"quantity", 5}, {"horimeter", 200}}, 404,
         "Equipamento não encontrado"},
        {"their fuel", {{"equipment_id", equipment_}, {"material_id", their_fuel}, {"quantity", 5}, {"horimeter", 200}}, 404,
         "Material não encontrado"},
        {"quantity not a number", {{"equipment_id", equipment_}, {"material_id", diesel_}, {"quantity", "muito"}, {"horimeter", 200}}, 422,
         ""},
        {"unreadable date", {{"equipment_id", equipment_}, {"material_id", diesel_}, {"quantity", 5}, {"horimeter", 200}, {"date", "ontem"}},
         500, "Erro ao registrar abastecimento: "},
    };
    for (const auto& c : cases) {
        auto r = fuel_up(c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // Leaves before `detail` is read as text: a 422 can carry a list there, as the tool crib's
        // does, and the conversion would throw.
        if (c.detail.empty()) continue;
        std::string detail = r.json().value("detail", "");
        // A search that may only match at position 0 is a test for the beginning of the string.
        // The trailing space in the expected text selects it.
        if (c.detail.back() == ' ') EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << c.name << ": " << detail;
        else EXPECT_EQ(detail, c.detail) << c.name;
    }
    // Checked once after all cases, so a single refusal that wrote a row, moved stock or changed
    // the reading would show here.
    EXPECT_EQ(count("fuelings"), 0);
    EXPECT_EQ(count("stock_movements"), 0);
    EXPECT_EQ(stock(diesel_), 1000.0);
    EXPECT_EQ(stock(their_fuel), 100.0);
    EXPECT_EQ(reading(equipment_), 100.0);
    // The body itself is valid, with a reading of 200 above the current 100, so only the missing
    // login can explain the refusal.
    EXPECT_EQ(post(kFueling, body(200)).status, 401);
}

TEST_F(FuelingTest, ExitCostsAndStock) {
    // The `fueling_` fields are compared with the fuelling record and the `exit_` fields with its
    // stock movement, because the two store a missing cost differently.
    struct Case {
        const char* name;
        Json extra;
        double stock_before, quantity;
        Json fueling_unit, fueling_total;
        double exit_unit, exit_total;
        Json performed_by;
    };
    // Priced: 50 x 6 = 300 in both records. Without a price the fuelling keeps null while the
    // movement gets 0; a price of zero is kept as the unit cost but gives the fuelling no total. A
    // missing operator becomes "Sistema", whereas an explicit null stays null.
    const std::vector<Case> cases{
        {"priced", {{"unit_cost", 6}, {"operator", "Marcos"}}, 1000, 50, 6.0, 300.0, 6, 300, "Marcos"},
        {"no price", Json::object(), 1000, 50, nullptr, nullptr, 0, 0, "Sistema"},
        {"zero price", {{"unit_cost", 0}}, 1000, 50, 0.0, nullptr, 0, 0, "Sistema"},
        {"more than in stock", {{"unit_cost", 5}, {"operator", nullptr}}, 20, 50, 5.0, 250.0, 5, 250, nullptr},
    };
    // Raised by 10 before each use, giving 110, 120, 130 and 140, because all cases fuel the same
    // equipment and a reading that did not rise would be refused.
    double horimeter = 100;
    for (const auto& c : cases) {
        // A fresh tank for each case gives a known starting stock and a movement list with exactly
        // one entry.
        int64_t tank = fuel(std::string("T-") + c.name, "Diesel", c.stock_before, "Combustível");
        Json b{{"equipment_id", equipment_}, {"material_id", tank}, {"quantity", c.quantity}, {"horimeter", horimeter += 10}};
        // Merging keeps an explicit null as a present key, which is how the last case differs from
        // one with no operator at all.
        b.update(c.extra);
        auto r = fuel_up(b);
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        EXPECT_EQ(r.json()["message"], "Abastecimento registrado com sucesso");
        // Reads the record back through the detail route, so what was stored and how it is shown
        // are checked together.
        auto f = a("GET", "/api/warehouse/fueling/" + std::to_string(r.json()["fueling_id"].get<int64_t>())).json();
        EXPECT_EQ(f["unit_cost"], c.fueling_unit) << c.name;
        EXPECT_EQ(f["total_cost"], c.fueling_total) << c.name;
        EXPECT_EQ(f["quantity"], c.quantity) << c.name;
        EXPECT_EQ(f["horimeter"], horimeter) << c.name;
        EXPECT_EQ(stock(tank), c.stock_before - c.quantity) << c.name;  // negative stock is accepted
        auto m = a("GET", "/api/warehouse/materials/" + std::to_string(tank) + "/movements").json();
        ASSERT_EQ(m.size(), 1u) << c.name;
        EXPECT_EQ(m[0]["type"], "Saída");
        EXPECT_EQ(m[0]["quantity"], c.quantity) << c.name;  // positive
        EXPECT_EQ(m[0]["unit_cost"], c.exit_unit) << c.name;
        EXPECT_EQ(m[0]["total_cost"], c.exit_total) << c.name;
        // Previous and new stock must describe this very exit: 1000 and 950 for the first case, 20
        // and -30 for the last.
        EXPECT_EQ(m[0]["previous_stock"], c.stock_before) << c.name;
        EXPECT_EQ(m[0]["new_stock"], c.stock_before - c.quantity) << c.name;
        EXPECT_EQ(m[0]["reference_document"], "Abastecimento");
        // The text is built from the equipment's prefix and name, so the movement can be
        // understood without opening the fuelling.
        EXPECT_EQ(m[0]["reason"], "Abastecimento - CB-01 - Escavadeira CB-01");
        EXPECT_EQ(m[0]["notes"], "Abastecimento - CB-01 - Escavadeira CB-01");
        EXPECT_EQ(m[0]["performed_by"], c.performed_by) << c.name;
        EXPECT_EQ(m[0]["tenant_id"], tenant_a_);
        EXPECT_EQ(reading(equipment_), horimeter) << c.name;
    }
}

TEST_F(FuelingTest, HourMeterGoesUpAgainstEarlierFuellingsAndNeverBack) {
    // The first fuelling takes any reading, even one below the equipment's current 100.
    auto first = fuel_up(body(80));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(reading(equipment_), 100.0);  // a reading recorded late never moves it back
    // The new reading must be strictly greater than the last fuelling's, so repeating 80 is
    // refused.
    auto equal = fuel_up(body(80));
    EXPECT_EQ(equal.status, 400);
    EXPECT_EQ(equal.json()["detail"], "Horímetro deve ser maior que o último registro (80.0)");
    EXPECT_EQ(fuel_up(body(79.5)).status, 400);
    // Accepted although the equipment already reads 100: the order is checked against the last
    // fuelling, 80, not against the equipment's current reading.
    ASSERT_EQ(fuel_up(body(80.5)).status, 200);
    ASSERT_EQ(fuel_up(body(130)).status, 200);
    // The reading moves only when a fuelling exceeds it: 80 and 80.5 left it at 100, and 130
    // raises it.
    EXPECT_EQ(reading(equipment_), 130.0);
    EXPECT_EQ(count("fuelings", "equipment_id = ?", {equipment_}), 3);
    // Three accepted fuellings of 50 litres: 1000 - 150 = 850. The two refused ones took nothing.
    EXPECT_EQ(stock(diesel_), 850.0);
    // Another equipment has its own order.
    int64_t other = make_equipment(tenant_a_, "CB-02");
    // A reading of 10 would be refused for CB-01, whose last fuelling is at 130, but this
    // equipment has no earlier fuelling.
    EXPECT_EQ(fuel_up({{"equipment_id", other}, {"material_id", diesel_}, {"quantity", 5}, {"horimeter", 10}}).status, 200);
}

TEST_F(FuelingTest, CrossingAMilestoneRunsTheEngineAndShowsInTheReadingHistory) {
    int64_t plan = make_plan(tenant_a_, equipment_, "Revisão 250h");
    int64_t filter = insert(models::materials, {{"code", "FLT"}, {"name", "Filtro de diesel"}, {"unit", "UN"}, {"current_stock", 4.0},
                                                {"minimum_stock", 0.0}, {"maximum_stock", 10.0}, {"tenant_id", tenant_a_}});
    // The plan needs two filters and four are in stock. The notification below is expected even
    // though the stock covers the need.
    insert(models::maintenance_plan_materials, {{"plan_id", plan}, {"material_id", filter}, {"quantity", 2.0}});
    // Moves the reading from 100 to 260 in one step, past the 250 hours of the plan, so the engine
    // must notice a milestone that was jumped over and not hit exactly.
    auto r = fuel_up(
        {{"equipment_id", equipment_}, {"material_id", diesel_}, {"quantity", 150}, {"horimeter", 260}, {"notes", "Frente 3"}, {"operator", "Ana"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(reading(equipment_), 260.0);
    EXPECT_EQ(count("work_orders", "equipment_id = ? AND type = 'Preventiva' AND tenant_id = ?", {equipment_, tenant_a_}), 1);
    EXPECT_EQ(count("stock_notifications", "equipment_id = ? AND maintenance_plan_id = ?", {equipment_, plan}), 1);
    // The needed quantity comes from the plan's material row, 2, not from the 4 in stock.
    EXPECT_EQ(count("stock_notification_items", "material_id = ? AND quantity_needed = 2", {filter}), 1);
    // Since no reading record exists, the entry found in the history below has to be drawn from
    // the fuelling itself.
    EXPECT_EQ(count("horimeter_logs"), 0);  // a fuelling writes no reading record

    auto history = a("GET", "/api/maintenance/equipment/" + std::to_string(equipment_) + "/horimeter/history");
    ASSERT_EQ(history.status, 200) << history.body;
    bool found = false;
    // Held in a named value so the list stays alive for the whole loop.
    const Json entries = history.json()["logs"];
    for (const auto& e : entries)
        if (e["source"] == "fueling") {
            // Without this flag the test would pass on a history that has no fuelling entry, as
            // the checks inside the loop would never run.
            found = true;
            EXPECT_EQ(e["new_value"], 260.0);
            EXPECT_EQ(e["recorded_by"], "Ana");
            // The note joins the fuel's name, the quantity and the request's own notes after a
            // bar.
            EXPECT_EQ(e["notes"], "Abastecimento de Combustível DSL - 150.0 | Frente 3");
        }
    EXPECT_TRUE(found) << history.body;
}

TEST_F(FuelingTest, AFailingEngineLeavesTheFuellingStored) {
    make_plan(tenant_a_, equipment_, "Revisão 250h");
    {
        auto s = session();
        // Done in its own session and committed before the request, so the server's connection
        // finds the table gone.
        s.exec("DROP TABLE maintenance_alerts");  // the engine can no longer record its pre-alert
        s.commit();
    }
    // A reading of 240 is close to the plan's 250 but still below it, which leads the engine to
    // the pre-alert and so to the dropped table.
    auto r = fuel_up(body(240));
    // The caller still gets a success: the fuelling, stock exit and new reading must be kept when
    // the preventive engine fails after them.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(count("fuelings"), 1);
    EXPECT_EQ(stock(diesel_), 950.0);
    EXPECT_EQ(reading(equipment_), 240.0);
    EXPECT_EQ(count("stock_movements", "material_id = ?", {diesel_}), 1);
}

TEST_F(FuelingTest, ListsOfTheFormStayInTheTenant) {
    // Inactive equipment is left out of the form, while equipment under maintenance can still be
    // fuelled. That leaves CB-01 and CB-03.
    make_equipment(tenant_a_, "CB-00", {{"status", "Inativo"}});
    int64_t idle = make_equipment(tenant_a_, "CB-03", {{"status", "Manutenção"}});
    make_equipment(tenant_b_, "B-01");
    auto eq = a("GET", "/api/warehouse/equipment/for-fueling").json()["equipments"];
    ASSERT_EQ(eq.size(), 2u) << eq.dump();
    EXPECT_EQ(eq[0], (Json{{"id", equipment_}, {"name", "Escavadeira CB-01"}, {"prefix", "CB-01"}, {"current_horimeter", 100.0}}));
    EXPECT_EQ(eq[1]["id"], idle);
    // Equipment created without a reading is shown with 0.0 and not null.
    EXPECT_EQ(eq[1]["current_horimeter"], 0.0);

    // The plural category counts as fuel as well. The next three rows are left out in turn for
    // being inactive, belonging to another tenant and being a lubricant.
    int64_t gasoline = fuel("GAS", "Gasolina", 10, "Combustíveis");
    fuel("OLD", "Querosene", 10, "Combustível", std::nullopt, false);
    fuel("BDS", "Diesel deles", 10, "Combustível", tenant_b_);
    insert(models::materials, {{"code", "OIL"}, {"name", "Óleo"}, {"unit", "L"}, {"category", "Lubrificantes"}, {"minimum_stock", 0.0},
                               {"maximum_stock", 1.0}, {"tenant_id", tenant_a_}});
    auto fuels = a("GET", "/api/warehouse/fuels").json()["fuels"];
    ASSERT_EQ(fuels.size(), 2u) << fuels.dump();
    // Compared as a set because the test makes no promise about the order. Both fuels share the
    // price 5.5, so the check on the first one holds either way.
    std::set<int64_t> ids{fuels[0]["id"].get<int64_t>(), fuels[1]["id"].get<int64_t>()};
    EXPECT_EQ(ids, (std::set<int64_t>{diesel_, gasoline}));
    EXPECT_EQ(fuels[0]["unit_price"], 5.5);

    ASSERT_EQ(fuel_up(body(150)).status, 200);
    // Stored second but dated 2024, so it must come last in the list. A list ordered by id would
    // put it in the middle.
    ASSERT_EQ(fuel_up({{"equipment_id", idle}, {"material_id", gasoline}, {"quantity", 3}, {"horimeter", 5}, {"date", "2024-05-01T07:30:00"}})
                  .status,
              200);
    ASSERT_EQ(fuel_up(body(170)).status, 200);
    auto list = a("GET", "/api/warehouse/fueling/list");
    ASSERT_EQ(list.status, 200) << list.body;
    auto rows = list.json()["fuelings"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["horimeter"], 170.0);  // newest first
    EXPECT_EQ(rows[2]["date"], "2024-05-01T07:30:00");
    EXPECT_EQ(rows[2]["fuel_type"], "Gasolina");
    EXPECT_EQ(rows[2]["equipment_prefix"], "CB-03");
    EXPECT_EQ(a("GET", "/api/warehouse/fueling/list?equipment_id=" + std::to_string(idle)).json()["fuelings"].size(), 1u);
    // Skips the newest fuelling (170) and takes one row, which is the one at 150.
    EXPECT_EQ(a("GET", "/api/warehouse/fueling/list?skip=1&limit=1").json()["fuelings"][0]["horimeter"], 150.0);
    EXPECT_EQ(b("GET", "/api/warehouse/fueling/list").json()["fuelings"].size(), 0u);
    int64_t id = rows[0]["id"];
    EXPECT_EQ(b("GET", "/api/warehouse/fueling/" + std::to_string(id)).status, 404);
    auto missing = a("GET", "/api/warehouse/fueling/987654");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["detail"], "Abastecimento não encontrado");
}

TEST_F(FuelingTest, AveragePriceOfTheLastSixtyDaysOfPricedEntries) {
    // Taken once, so that all entry ages are counted from the same moment.
    const DateTime now = local_now();
    // Every entry has the same quantity, so a plain and a weighted average give the same result,
    // and the test does not settle which one is used.
    auto entry = [&](const char* type, std::optional<double> unit_cost, int days_ago, int64_t material) {
        insert(models::stock_movements, {{"material_id", material}, {"type", type}, {"quantity", 100.0}, {"unit_cost", db::Value(unit_cost)},
                                         {"previous_stock", 0.0}, {"new_stock", 0.0}, {"date", now - std::chrono::hours(24 * days_ago)},
                                         {"tenant_id", tenant_a_}});
    };
    entry("Entrada", 5.0, 1, diesel_);
    // Ages of 59 and 61 days lie on either side of the 60-day limit, with a day to spare so the
    // time the test takes cannot move them across.
    entry("Entrada", 6.125, 59, diesel_);
    entry("Entrada", 100.0, 61, diesel_);    // too old
    entry("Entrada", std::nullopt, 2, diesel_);  // no cost
    entry("Entrada", 0.0, 2, diesel_);
    entry("Saída", 50.0, 2, diesel_);
    auto r = a("GET", "/api/warehouse/fuels/" + std::to_string(diesel_) + "/average-price");
    ASSERT_EQ(r.status, 200) << r.body;
    // Only the first two entries count: (5.0 + 6.125) / 2 = 5.5625, rounded to 5.56. Including the
    // zero-cost entry would pull the average down to 3.71.
    EXPECT_EQ(r.json(), (Json{{"fuel_id", diesel_}, {"average_price", 5.56}, {"entries_count", 2}, {"period_days", 60}}));
    EXPECT_EQ(a("GET", "/api/warehouse/fuels").json()["fuels"][0]["average_price"], 5.56);
    // An unknown fuel, or another tenant's, is no error.
    EXPECT_EQ(a("GET", "/api/warehouse/fuels/987654/average-price").json(),
              (Json{{"fuel_id", 987654}, {"average_price", 0.0}, {"entries_count", 0}, {"period_days", 60}}));
    EXPECT_EQ(b("GET", "/api/warehouse/fuels/" + std::to_string(diesel_) + "/average-price").json()["entries_count"], 0);
}

TEST_F(FuelingTest, ParallelFuellingsOfOneFuelLoseNoStock) {
    constexpr int kFuellings = 10;
    std::vector<int64_t> machines;
    // One machine per thread keeps the hour-meter rule out of the way, so the fuel's stock is the
    // only thing contended for.
    for (int i = 0; i < kFuellings; ++i) machines.push_back(make_equipment(tenant_a_, "P-" + std::to_string(i)));
    std::vector<std::thread> workers;
    std::vector<int> statuses(kFuellings);
    for (int i = 0; i < kFuellings; ++i)
        workers.emplace_back([&, i] {
            statuses[i] = fuel_up({{"equipment_id", machines[i]}, {"material_id", diesel_}, {"quantity", 12.5}, {"horimeter", 10 + i}})
                              .status;
        });
    for (auto& w : workers) w.join();
    for (int st : statuses) EXPECT_EQ(st, 200);
    // 1000 - 10 x 12.5 = 875. A fuelling that overwrote another's result would leave more. 12.5 is
    // exact in binary, so plain equality works.
    EXPECT_EQ(stock(diesel_), 1000 - kFuellings * 12.5);
    EXPECT_EQ(count("stock_movements", "material_id = ? AND type = 'Saída'", {diesel_}), kFuellings);
    // Run one after another, the exits see 1000, 987.5 and so on down to 887.5, all different. Two
    // that had read the same stock would lower this count.
    EXPECT_EQ(count("(SELECT DISTINCT previous_stock FROM stock_movements) AS d"), kFuellings);
    // Two fuellings of one equipment at once: the second sees the first one's reading.
    std::thread t1([&] { statuses[0] = fuel_up(body(500)).status; });
    std::thread t2([&] { statuses[1] = fuel_up(body(500)).status; });
    t1.join();
    t2.join();
    // Either thread may win, so the pair is compared by its smaller and larger status and not by
    // position.
    EXPECT_EQ(std::min(statuses[0], statuses[1]), 200);
    EXPECT_EQ(std::max(statuses[0], statuses[1]), 400);
    EXPECT_EQ(count("fuelings", "equipment_id = ?", {equipment_}), 1);
}

}  // namespace
}  // namespace zorv::testing
