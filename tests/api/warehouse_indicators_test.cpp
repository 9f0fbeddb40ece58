// Warehouse indicators over the report routes: stock value classes, turnover, coverage,
// inventory accuracy and storage cost, each from one tenant's rows.
#include "app/models/purchasing.hpp"
#include "app/utils/rounding.hpp"
#include "app/utils/time.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono;
// Reads integer and floating JSON numbers alike as double, and throws on null or text, so a
// missing figure fails the test instead of passing as zero.
double num(const Json& j) { return j.get<double>(); }

// Builds reports from rows inserted directly, so stock, cost and dates are chosen independently
// and each expected figure can be worked out by hand.
class WarehouseIndicatorsTest : public MaintenanceApiTest {
protected:
    Json get_a(const std::string& path) {
        auto r = a("GET", path);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one. The path in the message tells which report failed.
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return r.json();
    }
    // Inserts through `make_material`, then sets average cost, category and active flag in a
    // second step. An empty category is stored as null, which the reports group under "Sem
    // categoria".
    int64_t material(int64_t tenant, const std::string& code, double stock, double cost, const std::string& category = "",
                     bool active = true) {
        int64_t id = make_material(tenant, code, "Material " + code, stock);
        auto s = session();
        s.exec("UPDATE materials SET average_cost = ?, category = ?, is_active = ? WHERE id = ?",
               {cost, category.empty() ? db::Value() : db::Value(category), active, id});
        // Without the commit the report requests would not see the new values.
        s.commit();
        return id;
    }
    // Writes only the movement row. The material's current stock stays as given to `material`, so
    // the calculations below can use that figure directly. A missing total is stored as null, not
    // zero.
    void move(int64_t tenant, int64_t material, const std::string& type, double quantity, DateTime date,
              std::optional<double> total = std::nullopt) {
        insert(models::stock_movements, {{"material_id", material}, {"type", type}, {"quantity", quantity},
                                         {"total_cost", total ? db::Value(*total) : db::Value()}, {"previous_stock", 0.0},
                                         {"new_stock", 0.0}, {"date", date}, {"tenant_id", tenant}});
    }
    DateTime days_ago(int d) { return local_now() - hours(24 * d); }
};

TEST_F(WarehouseIndicatorsTest, AbcClassesFromTheRunningShare) {
    EXPECT_EQ(get_a("/api/reports/abc-analysis"), Json({{"total_value", 0}, {"materials", Json::array()}}));
    // Inserted out of order, so the descending order expected below must come from the report. The
    // stock values are 60, 700, 40 and 200.
    material(tenant_a_, "M-60", 60, 1);
    material(tenant_a_, "M-700", 7, 100);
    material(tenant_a_, "M-40", 4, 10);
    material(tenant_a_, "M-200", 20, 10);
    material(tenant_a_, "M-OFF", 1000, 1000, "", false);  // inactive: left out
    material(tenant_b_, "B-1", 1000, 1000);
    auto r = get_a("/api/reports/abc-analysis");
    // 60 + 700 + 40 + 200 = 1000. The inactive material and the other tenant's are each worth a
    // million and would swamp the total if they were counted.
    EXPECT_EQ(num(r["total_value"]), 1000.0);
    std::vector<std::tuple<std::string, double, double, std::string>> got;
    for (const auto& m : r["materials"])
        got.emplace_back(m["code"], num(m["percentage"]), num(m["accumulated_percentage"]), m["classification"]);
    // The class follows the running share, not the material's own: M-200 has 20% but brings the
    // sum to 90, hence B, and M-60 brings it to 96, hence C.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, double, double, std::string>>{
                       {"M-700", 70, 70, "A"}, {"M-200", 20, 90, "B"}, {"M-60", 6, 96, "C"}, {"M-40", 4, 100, "C"}}));
}

TEST_F(WarehouseIndicatorsTest, TurnoverAndCoverage) {
    int64_t turning = material(tenant_a_, "M-1", 5, 1, "Filtros");
    int64_t empty = material(tenant_a_, "M-2", 0, 1, "Filtros");
    int64_t slow = material(tenant_a_, "M-3", 1000, 1, "Óleos");
    int64_t paced = material(tenant_a_, "M-4", 30, 1);
    // Signs are dropped before adding: 6 + 4 = 10 units out over a stock of 5 gives a turnover of
    // 2. Adding them as stored would give -2.
    move(tenant_a_, turning, "Saída", -6, days_ago(10));  // exits of either sign
    move(tenant_a_, turning, "Saída", 4, days_ago(20));
    move(tenant_a_, turning, "Saída", 100, days_ago(400));  // before the default year
    move(tenant_a_, turning, "Entrada", 50, days_ago(5));
    move(tenant_a_, empty, "Saída", -3, days_ago(5));
    move(tenant_a_, slow, "Saída", -1, days_ago(5));
    move(tenant_a_, paced, "Saída", -90, days_ago(30));
    move(tenant_b_, material(tenant_b_, "B-1", 1, 1), "Saída", -500, days_ago(5));

    auto plain = get_a("/api/reports/stock-turnover");
    std::vector<std::pair<std::string, double>> rows;
    for (const auto& m : plain["materials"]) rows.emplace_back(m["material_code"], num(m["turnover"]));
    // Highest first. M-4 is 90 / 30 = 3 and M-3 is 1 / 1000, which rounds to 0. M-2 has no stock
    // and is left out.
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, double>>{{"M-4", 3.0}, {"M-1", 2.0}, {"M-3", 0.0}}));
    EXPECT_NE(plain["period"].get<std::string>().find(" até "), std::string::npos);

    // Out of stock materials have no turnover in the grouped answer either (no division by 0).
    auto grouped = get_a("/api/reports/warehouse/stock-turnover-grouped");
    EXPECT_EQ(grouped["grouped"], Json::parse(R"([{"label":"Filtros","turnover":2.0},{"label":"Óleos","turnover":0.0},
                                                 {"label":"Sem categoria","turnover":3.0}])"));
    // The mean of the turnovers: (2 + 0 + 3) / 3, rounded to 1.67.
    EXPECT_EQ(num(grouped["overall"]), 1.67);
    EXPECT_EQ(grouped["materials"][0]["label"], "M-1 - Material M-1");

    auto cover = get_a("/api/reports/warehouse/stock-coverage");
    std::vector<std::pair<std::string, double>> days;
    for (const auto& m : cover["materials"]) days.emplace_back(m["label"], num(m["coverage_days"]));
    // Stock divided by daily exits over 90 days: M-1 is 5 / (10 / 90) = 45 and M-4 is 30 / (90 /
    // 90) = 30. M-3 would reach 90000 days and is capped at 365, while empty M-2 stays listed with
    // 0.
    EXPECT_EQ(days, (std::vector<std::pair<std::string, double>>{{"M-1 - Material M-1", 45.0}, {"M-2 - Material M-2", 0.0},
                                                                  {"M-3 - Material M-3", 365.0}, {"M-4 - Material M-4", 30.0}}));
    // A window without exits gives an empty list and an overall of 0, not an error. The period
    // repeats both dates as written, with or without a time.
    auto given = get_a("/api/reports/warehouse/stock-coverage?start_date=2025-01-01&end_date=2025-01-01T12:00:00");
    EXPECT_EQ(given["period"], "2025-01-01 até 2025-01-01T12:00:00");
    EXPECT_EQ(given["materials"], Json::array());
    EXPECT_EQ(num(given["overall"]), 0.0);
    EXPECT_EQ(a("GET", "/api/reports/stock-turnover?start_date=amanh%C3%A3").status, 422);
}

TEST_F(WarehouseIndicatorsTest, InventoryAccuracyOfTheChosenOrLatestCount) {
    // With no inventory at all the reply has no `inventory_id`, unlike the replies below that did
    // choose one.
    EXPECT_EQ(get_a("/api/reports/warehouse/inventory-accuracy-grouped"), Json({{"grouped", Json::array()}, {"overall", 0.0}}));
    int64_t f = material(tenant_a_, "M-1", 5, 1, "Filtros");
    int64_t o = material(tenant_a_, "M-2", 5, 1);
    // The stored summary figures are all zero, so the accuracy expected below can only come from
    // the item rows.
    auto count = [&](int64_t tenant, const std::string& number, const std::string& when) {
        return insert(models::inventory_history, {{"inventory_number", number}, {"process_date", *parse_datetime(when)},
                                                  {"total_items", 0}, {"items_counted", 0}, {"items_correct", 0},
                                                  {"items_with_difference", 0}, {"accuracy_percentage", 0.0}, {"tenant_id", tenant}});
    };
    // System and physical counts are equal in every item, so the `difference` column alone decides
    // whether an item is correct.
    auto item = [&](int64_t inventory, int64_t material, double difference) {
        insert(models::inventory_history_items, {{"inventory_id", inventory}, {"material_id", material}, {"system_stock", 1.0},
                                                 {"physical_count", 1.0}, {"difference", difference}, {"tenant_id", tenant_a_}});
    };
    int64_t older = count(tenant_a_, "INV-1", "2025-01-01");
    item(older, f, 0);
    item(older, f, 2);
    item(older, o, 0);
    // Left without items, so the choice of the latest inventory shows as an empty list carrying
    // this id.
    int64_t latest = count(tenant_a_, "INV-2", "2025-02-01");
    // The newest inventory of all belongs to another tenant and must not be taken as the latest
    // one.
    int64_t other = count(tenant_b_, "INV-3", "2030-01-01");
    // An id of 0 means the same as no id: the latest inventory of the tenant.
    for (std::string q : {"", "?inventory_id=0"})
        EXPECT_EQ(get_a("/api/reports/warehouse/inventory-accuracy-grouped" + q),
                  Json({{"grouped", Json::array()}, {"overall", 0}, {"inventory_id", latest}})) << q;
    auto r = get_a("/api/reports/warehouse/inventory-accuracy-grouped?inventory_id=" + std::to_string(older));
    EXPECT_EQ(r["grouped"], Json::parse(R"([{"label":"Filtros","accuracy_percent":50.0,"total":2,"correct":1},
                                            {"label":"Sem categoria","accuracy_percent":100.0,"total":1,"correct":1}])"));
    // Two of three items are correct, 66.67. The overall weighs items, since the mean of the two
    // groups would be 75.
    EXPECT_EQ(num(r["overall"]), 66.67);
    EXPECT_EQ(get_a("/api/reports/warehouse/inventory-accuracy-grouped?inventory_id=" + std::to_string(other))["grouped"],
              Json::array());
}

TEST_F(WarehouseIndicatorsTest, StorageCostRatio) {
    // The entries of 300 and 200 sum to 500 over a stock value of 10000, giving a ratio of 0.05.
    int64_t f = material(tenant_a_, "M-1", 100, 100, "Filtros");  // worth 10000
    material(tenant_a_, "M-2", 0, 5, "Óleos", false);
    move(tenant_a_, f, "Entrada", 10, days_ago(10), 300.0);
    move(tenant_a_, f, "Entrada", 10, days_ago(20), 200.0);
    move(tenant_a_, f, "Entrada", 10, days_ago(20));       // no cost
    move(tenant_a_, f, "Entrada", 10, days_ago(200), 999.0);  // before the default 90 days
    move(tenant_b_, material(tenant_b_, "B-1", 1, 1, "Filtros"), "Entrada", 1, days_ago(1), 5000.0);
    auto r = get_a("/api/reports/warehouse/storage-cost");
    // Keyed by label so the checks do not depend on the order of the groups.
    std::map<std::string, Json> by_label;
    for (const auto& g : r["grouped"]) by_label[g["label"]] = g;
    EXPECT_EQ(by_label["Filtros"], Json({{"label", "Filtros"}, {"total_cost", 500.0}, {"avg_stock_value", 10000.0}, {"storage_cost_ratio", 0.05}}));
    // This group has no stock value to divide by and must show 0. It also has to be present,
    // because `num` throws on the null a missing label would give.
    EXPECT_EQ(num(by_label["Óleos"]["storage_cost_ratio"]), 0.0);
    EXPECT_EQ(num(r["overall"]), 0.05);
    EXPECT_EQ(num(r["overall_cost"]), 500.0);
    // The other tenant's entry of 5000 over a stock worth 1 x 1 gives 5000, and none of it reaches
    // the ratio above.
    EXPECT_EQ(num(b("GET", "/api/reports/warehouse/storage-cost").json()["overall"]), 5000.0);
}


TEST_F(WarehouseIndicatorsTest, StockoutServiceTimeAndSuppliers) {
    EXPECT_EQ(get_a("/api/reports/warehouse/stockout-rate"), Json({{"grouped", Json::array()}, {"overall", 0}}));
    int64_t filter = material(tenant_a_, "M-1", 1, 1, "Filtros");
    int64_t oil = material(tenant_a_, "M-2", 1, 1, "Óleos");
    int64_t supplier = insert(models::suppliers, {{"name", "Peças Sul"}, {"rating", 4.256}, {"tenant_id", tenant_a_}});
    int n = 0;
    // Stores a request dated as given, its items, and an order only when an order status is
    // passed. Request and order share the running number, so the numbers stay unique.
    auto request = [&](const std::string& status, const std::string& requested, std::optional<std::string> approved,
                       std::vector<int64_t> items, std::optional<std::string> order_status, double value = 0) {
        int64_t id = insert(models::purchase_requests,
                            {{"number", "SC-" + std::to_string(++n)}, {"requester", "Ana"}, {"status", status},
                             {"supplier_id", supplier}, {"total_value", value}, {"requested_date", *parse_datetime(requested)},
                             {"approved_date", approved ? db::Value(*parse_datetime(*approved)) : db::Value()},
                             {"tenant_id", tenant_a_}});
        for (auto m : items)
            insert(models::purchase_request_items, {{"purchase_request_id", id}, {"material_id", m}, {"quantity", 1.0}, {"tenant_id", tenant_a_}});
        if (order_status)
            insert(models::purchase_orders, {{"number", "PC-" + std::to_string(n)}, {"purchase_request_id", id}, {"supplier_id", supplier},
                                             {"status", *order_status}, {"total_value", 1.0}, {"created_by", "Ana"}, {"tenant_id", tenant_a_}});
    };
    request("Aprovada", "2025-03-01T00:00:00", "2025-03-02T12:00:00", {filter}, "ENTREGUE", 100);  // attended, 1.5 days
    request("Comprada", "2025-03-01T00:00:00", "2025-03-01T12:00:00", {filter, oil}, "Pendente", 50);  // 0.5 days, twice
    request("Rejeitada", "2025-03-01T00:00:00", std::nullopt, {oil}, "entregue");  // rejected: unattended
    // No items and no order: it belongs to no category, yet still has to count as unattended.
    request("Pendente", "2025-03-01T00:00:00", std::nullopt, {}, std::nullopt);

    auto s = get_a("/api/reports/warehouse/stockout-rate");
    EXPECT_EQ(s["grouped"], Json::parse(R"([{"label":"Filtros","stockout_rate":50.0,"total":2,"not_attended":1},
                                            {"label":"Óleos","stockout_rate":100.0,"total":2,"not_attended":2},
                                            {"label":"Sem categoria","stockout_rate":100.0,"total":1,"not_attended":1}])"));
    // Counts one row per requested item plus one for the request without items: 4 of 5 unattended
    // is 80. Counting requests would give 3 of 4, or 75.
    EXPECT_EQ(num(s["overall"]), 80.0);
    auto t = get_a("/api/reports/warehouse/request-service-time");
    // Filtros averages 1.5 and 0.5 days. The requests without an approval date have no service
    // time and are left out.
    EXPECT_EQ(t["grouped"], Json::parse(R"([{"label":"Filtros","avg_days":1.0},{"label":"Óleos","avg_days":0.5}])"));
    // The second request counts once for each of its two items, so the overall is 2.5 / 3 and not
    // the mean of the two groups.
    EXPECT_EQ(num(t["overall"]), round_to((1.5 + 0.5 + 0.5) / 3, 2));
    // The total of 150 is the sum of the two approved requests, 100 + 50. The orders are worth 1
    // each and there are three of them, so neither figure comes from the orders.
    EXPECT_EQ(get_a("/api/reports/supplier-performance"),
              Json::parse(R"([{"supplier_name":"Peças Sul","orders_count":2,"total_value":150.0,"avg_rating":4.26}])"));
    // All requests were made on 1 March, so the start date must apply to the approval: only the
    // one approved on 2 March remains.
    EXPECT_EQ(get_a("/api/reports/supplier-performance?start_date=2025-03-02")[0]["orders_count"], 1);
    EXPECT_EQ(b("GET", "/api/reports/warehouse/stockout-rate").json()["grouped"], Json::array());
}

}  // namespace
}  // namespace zorv::testing
