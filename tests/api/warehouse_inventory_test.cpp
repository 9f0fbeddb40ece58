// Inventory counts: the counting sheet, processing with its adjustments and accuracy,
// the daily numbering, refusals that leave nothing behind, counts processed at the same
// moment, the accuracy series and the stock indicators.
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/models/warehouse.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

constexpr const char* kProcess = "/api/warehouse/api/inventory/process";

// Drops the dashes from the date text and keeps the other characters, so a text of 2024-03-05
// gives "INV-20240305-". The tests append the three or more counter digits themselves.
std::string day_prefix(DateTime t) {
    std::string digits;
    for (char ch : to_date_text(t))
        if (ch != '-') digits += ch;
    return "INV-" + digits + "-";
}

// Materials are inserted straight into the table, so a test starts from a stock that no movement
// explains. That is why ledger() has to be told the first stock, and why counts on stock_movements
// start from zero.
class InventoryTest : public MaintenanceApiTest {
protected:
    // The fixed columns are appended after whatever the caller put in extra, so extra must not
    // name code, name, description, unit, current_stock, maximum_stock or tenant_id, or the column
    // would be given twice. Columns such as location, is_active or unit_price are free to use.
    int64_t material(double stock, std::vector<std::pair<std::string, db::Value>> extra = {}, std::optional<int64_t> tenant = {}) {
        // The counter moves here and the next two lines reuse it, so this line has to stay first.
        // The first material of a test is M1, "Filtro de óleo 1", "Filtro 1", and the expected
        // texts below rely on that order of creation.
        extra.emplace_back("code", "M" + std::to_string(++codes_));
        extra.emplace_back("name", "Filtro de óleo " + std::to_string(codes_));
        extra.emplace_back("description", "Filtro " + std::to_string(codes_));
        extra.emplace_back("unit", "UN");
        extra.emplace_back("current_stock", stock);
        // Goes through fill and not emplace_back because some tests pass their own minimum_stock
        // in extra.
        fill(extra, "minimum_stock", 0.0);
        extra.emplace_back("maximum_stock", 100.0);
        extra.emplace_back("tenant_id", tenant.value_or(tenant_a_));
        return insert(models::materials, extra);
    }
    // The id must belong to a stored material, because the row is dereferenced directly. The
    // fallback of -1 matches no stock expected in these tests, so an unreadable value shows up as
    // a failed comparison.
    double stock(int64_t id) { return row(models::materials, id)->operator[]("current_stock").double_or(-1); }
    Reply process(const std::vector<Json>& lines) { return a("POST", kProcess, {{"inventory_data", Json(lines)}}); }
    // sent is the stock the counting sheet showed and counted is what was found on the shelf. sent
    // may differ from the stored stock, which is what the test on the stock as it stands makes use
    // of.
    static Json line(int64_t id, double sent, double counted) {
        return {{"material_id", id}, {"current_stock", sent}, {"physical_count", counted}};
    }
    // A stored inventory record, for the numbering and the series.
    void record(const std::string& number, double accuracy, DateTime when, int counted = 2, int with_difference = 1) {
        // The accuracy is stored as given and not worked out from the counts, so a test can choose
        // a figure such as 66.667. items_correct is derived: the defaults 2 and 1 leave 1 correct.
        // No item lines are written for the record.
        insert(models::inventory_history, {{"inventory_number", number}, {"process_date", when}, {"processed_by", "Sistema"},
                                           {"total_items", counted}, {"items_counted", counted},
                                           {"items_correct", counted - with_difference},
                                           {"items_with_difference", with_difference}, {"accuracy_percentage", accuracy},
                                           {"tenant_id", tenant_a_}});
    }
    // Stock a material would have from its first stock and its movements alone.
    double ledger(int64_t id, double initial) {
        auto s = session();
        double total = initial;
        // The sign comes from the type and the size from the absolute quantity, so an exit lowers
        // the total whichever sign it was stored with. A first stock of 8 and one "Entrada" of 1
        // give 9. A sum does not depend on row order, so none is asked for.
        for (const auto& m : s.query("SELECT type, quantity FROM stock_movements WHERE material_id = ?", {id}))
            total += (m["type"].text_or("") == "Entrada" ? 1 : -1) * std::abs(m["quantity"].double_or(0));
        return total;
    }
    // The test framework builds a new fixture object for each test, so the codes start again at
    // M1.
    int codes_ = 0;
};

TEST_F(InventoryTest, CountingSheetListsActiveMaterialsInStock) {
    int64_t in_stock = material(12.5, {{"location", "A-01"}, {"category", "Filtros"}});
    // This material and the two after it each miss one condition: no stock, not active, another
    // tenant. If one of those filters were lost, the size check below would see more than one
    // entry.
    material(0);
    material(4, {{"is_active", false}});
    material(9, {}, tenant_b_);
    auto r = a("GET", "/api/warehouse/api/inventory/materials-with-stock");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json().size(), 1u);
    auto l = r.json()[0];
    EXPECT_EQ(l["id"], in_stock);
    EXPECT_EQ(l["code"], "M1");
    EXPECT_EQ(l["description"], "Filtro 1");
    EXPECT_EQ(l["location"], "A-01");
    EXPECT_EQ(l["current_stock"], 12.5);
    EXPECT_EQ(l["category"], "Filtros");
    // The sheet leaves the count open as null rather than 0, because 0 is a valid count.
    EXPECT_TRUE(l["physical_count"].is_null());
    EXPECT_EQ(get("/api/warehouse/api/inventory/materials-with-stock").status, 401);
}

TEST_F(InventoryTest, ProcessingAdjustsTheDifferencesAndMeasuresAccuracy) {
    // The declarators run from left to right, which fixes the codes as M1, M2 and M3. The
    // adjustment expected below names M2.
    int64_t right = material(10), short_count = material(5), over = material(8);
    int64_t foreign = material(3, {}, tenant_b_);
    // One line is right, one differs by 2, one names an id that does not exist and one belongs to
    // the other tenant. The last two are passed over without refusing the request, yet they still
    // enter total_items, which is 4 against 2 counted.
    auto r = process({line(right, 10, 10), line(short_count, 5, 7), line(987654, 1, 2), line(foreign, 3, 0)});
    ASSERT_EQ(r.status, 200) << r.body;
    auto out = r.json();
    EXPECT_EQ(out["success"], true);
    EXPECT_EQ(out["inventory_number"], day_prefix(local_now()) + "001");
    // One correct line out of two counted gives 50. Dividing by the four lines sent would give 25.
    EXPECT_EQ(out["accuracy_percentage"], 50.0);
    EXPECT_EQ(out["processed_items"], 2);
    EXPECT_EQ(out["correct_items"], 1);
    EXPECT_EQ(out["difference_items"], 1);
    // The correct line is absent from the adjustments. The parentheses around the array are needed
    // because braces do not stop the preprocessor from splitting macro arguments at commas.
    EXPECT_EQ(out["adjustments"], (Json::array({{{"material_code", "M2"}, {"material_description", "Filtro 2"}, {"previous_stock", 5.0},
                                                 {"physical_count", 7.0}, {"adjustment", 2.0}}})));
    EXPECT_EQ(stock(short_count), 7.0);
    EXPECT_EQ(stock(foreign), 3.0);  // another tenant's material is not counted
    EXPECT_EQ(count("inventory_history", "total_items = 4 AND items_counted = 2 AND items_correct = 1 AND "
                                         "items_with_difference = 1 AND total_adjustments = 1 AND processed_by = 'Sistema' AND "
                                         "notes = 'Inventário processado com 2 itens contados' AND tenant_id = ?",
                    {tenant_a_}),
              1);
    // A correct count is stored as a line too; it just causes no movement.
    EXPECT_EQ(count("inventory_history_items", "tenant_id = ?", {tenant_a_}), 2);
    EXPECT_EQ(count("inventory_history_items", "material_id = ? AND system_stock = 5 AND physical_count = 7 AND difference = 2 AND "
                                               "adjustment_made = ?",
                    {short_count, true}),
              1);
    EXPECT_EQ(count("stock_movements", "material_id = ? AND type = 'Entrada' AND quantity = 2 AND previous_stock = 5 AND new_stock = 7 "
                                       "AND reason = 'Ajuste de Inventário' AND notes = 'Ajuste por inventário físico. Diferença: 2.0' "
                                       "AND tenant_id = ?",
                    {short_count, tenant_a_}),
              1);
    // Counts the whole table, so it also shows that the correct, unknown and foreign lines moved
    // nothing. It has to run before the next request, which adds a second movement.
    EXPECT_EQ(count("stock_movements"), 1);

    // A count below the stock is an exit whose quantity is positive.
    r = process({line(over, 8, 5.5)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["accuracy_percentage"], 0.0);
    // 8 in stock and 5.5 counted give an exit of 2.5, stored without a minus sign; the direction
    // is in the type.
    EXPECT_EQ(count("stock_movements", "material_id = ? AND type = 'Saída' AND quantity = 2.5 AND new_stock = 5.5", {over}), 1);

    // Only unknown materials: stored with accuracy 0 and no lines.
    r = process({line(987654, 1, 1), {{"material_id", "abc"}, {"current_stock", 1}, {"physical_count", 1}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // With nothing counted there is no ratio to compute, so the reply carries 0. The id "abc" is
    // treated like an unknown material and does not turn the request into an error.
    EXPECT_EQ(r.json()["accuracy_percentage"], 0.0);
    EXPECT_EQ(r.json()["processed_items"], 0);
    EXPECT_EQ(count("inventory_history_items", "inventory_id = (SELECT id FROM inventory_history WHERE inventory_number = ?)",
                    {r.json()["inventory_number"].get<std::string>()}),
              0);
}

TEST_F(InventoryTest, NumberingRestartsEachDayAndReadsTheCounterAsANumber) {
    const std::string today = day_prefix(local_now());
    // A record of the day before with counter 007. If the counter ignored the date, the first
    // count below would get 008 and not 001.
    record(day_prefix(local_now() - std::chrono::hours(24)) + "007", 100, local_now() - std::chrono::hours(24));
    int64_t m = material(1);
    EXPECT_EQ(process({line(m, 1, 1)}).json()["inventory_number"], today + "001");
    EXPECT_EQ(process({line(m, 1, 1)}).json()["inventory_number"], today + "002");
    // Past 999 text order puts "-999" above "-1000": the next one must still be 1001.
    record(today + "999", 100, local_now());
    record(today + "1000", 100, local_now());
    auto r = process({line(m, 1, 1)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["inventory_number"], today + "1001");
    // Numbers are unique across tenants.
    int64_t theirs = material(1, {}, tenant_b_);
    // Sent without process(), which goes through a() and so could not speak for the other tenant.
    // The counter goes on from 1001 to 1002 instead of starting at 001.
    r = b("POST", kProcess, {{"inventory_data", Json::array({line(theirs, 1, 1)})}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["inventory_number"], today + "1002");
}

// In the cases with a bad line, a good line for another material comes first (4 in stock, 3
// counted). Were the work on it kept when the later line fails, the stock of that material would
// end at 3 and a movement would remain.
TEST_F(InventoryTest, RefusedCountsLeaveNothingBehind) {
    int64_t m = material(10), other = material(4);
    struct Case {
        const char* name;
        Json body;
        int status;
        std::string detail;  // empty: not compared; ending in ": " compares the beginning
    };
    const std::vector<Case> cases{
        {"empty list", {{"inventory_data", Json::array()}}, 400, "Nenhum item de inventário fornecido"},
        {"no list", Json::object(), 400, "Nenhum item de inventário fornecido"},
        {"null list", {{"inventory_data", nullptr}}, 400, "Nenhum item de inventário fornecido"},
        {"not a list", {{"inventory_data", "M1"}}, 422, ""},
        {"same material twice", {{"inventory_data", {line(other, 4, 3), line(m, 10, 8), line(m, 10, 9)}}}, 400,
         "Material M1 informado mais de uma vez no inventário"},
        {"negative count", {{"inventory_data", {line(other, 4, 3), line(m, 10, -1)}}}, 400,
         "Contagem física negativa para o material M1"},
        {"count not a number", {{"inventory_data", {line(other, 4, 3), {{"material_id", m}, {"current_stock", 10}, {"physical_count", "dez"}}}}},
         500, "Erro ao processar inventário: "},
        {"count missing", {{"inventory_data", {line(other, 4, 3), {{"material_id", m}, {"current_stock", 10}}}}}, 500,
         "Erro ao processar inventário: "},
    };
    for (const auto& c : cases) {
        auto r = a("POST", kProcess, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        // This test must come before the next line, since back() may not be called on an empty
        // string.
        if (c.detail.empty()) continue;
        std::string detail = r.json().value("detail", "");
        // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
        // The messages ending in ": " go on with the text of the failure, which is not fixed here.
        if (c.detail.back() == ' ') EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << c.name << ": " << detail;
        else EXPECT_EQ(detail, c.detail) << c.name;
    }
    EXPECT_EQ(a("POST", kProcess).status, 400);  // no body at all
    // The checks run once, after all the refused requests, and without a tenant filter, so a row
    // left by any of them would be found.
    EXPECT_EQ(count("inventory_history"), 0);
    EXPECT_EQ(count("inventory_history_items"), 0);
    EXPECT_EQ(count("stock_movements"), 0);
    EXPECT_EQ(stock(m), 10.0);
    EXPECT_EQ(stock(other), 4.0);
    // Numeric text is read as a number.
    auto r = process({Json{{"material_id", std::to_string(m)}, {"current_stock", "10"}, {"physical_count", "12"}}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The id, the sheet stock and the count were all sent as text. The refused requests left the
    // stock at 10, and this count sets it to 12.
    EXPECT_EQ(stock(m), 12.0);
}

TEST_F(InventoryTest, AdjustmentStartsFromTheStockAsItStandsWhenProcessed) {
    // The sheet showed 10; an exit of 2 happened while counting; 9 were counted.
    int64_t m = material(8);
    auto r = process({line(m, 10, 9)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["adjustments"][0]["adjustment"], -1.0);  // accuracy compares with the sheet
    // The stored line keeps the figures of the sheet: 10 shown, 9 counted, difference -1.
    EXPECT_EQ(count("inventory_history_items", "material_id = ? AND system_stock = 10 AND difference = -1", {m}), 1);
    EXPECT_EQ(stock(m), 9.0);
    // The movement is worked out from the real stock instead: from 8 to 9 is an entry of 1,
    // although the reported adjustment is -1. Booking the -1 would leave 7, not the 9 that were
    // counted.
    EXPECT_EQ(count("stock_movements", "material_id = ? AND type = 'Entrada' AND quantity = 1 AND previous_stock = 8 AND new_stock = 9",
                    {m}),
              1);
    EXPECT_EQ(ledger(m, 8), 9.0);
    // A line whose count already equals the stock moves nothing.
    r = process({line(m, 12, 9)});
    ASSERT_EQ(r.status, 200) << r.body;
    // The sheet said 12 and 9 were counted, so the line is a difference for the accuracy. The
    // stock is already 9, so the number of movements stays at 1.
    EXPECT_EQ(r.json()["difference_items"], 1);
    EXPECT_EQ(count("stock_movements", "material_id = ?", {m}), 1);
}

// Eight threads count the same three materials with different figures. The order in which they
// finish is open, so the checks compare stock with movements and do not expect a fixed final
// stock.
TEST_F(InventoryTest, CountsProcessedAtOnceKeepStockEqualToTheMovements) {
    constexpr int kCounts = 8;
    const std::vector<double> initial{10, 20, 30};
    std::vector<int64_t> ids;
    for (double s : initial) ids.push_back(material(s));
    std::vector<std::thread> workers;
    // Sized before the threads start, so each thread writes its own element and nothing is
    // reallocated. That is why no lock is needed.
    std::vector<Reply> replies(kCounts);
    // i is captured by value because the loop goes on changing it while the threads run; ids,
    // initial and replies are shared by reference.
    for (int i = 0; i < kCounts; ++i)
        workers.emplace_back([&, i] {
            // Every count sends the stock of the sheet (the first one) and its own figures.
            std::vector<Json> lines;
            // i % 3 - 1 gives -1, 0 or 1 and k shifts it, so the counts are 9 to 11, 20 to 22 and
            // 31 to 33. The sum starts from a double, so adding the unsigned k cannot wrap around.
            for (size_t k = 0; k < ids.size(); ++k) lines.push_back(line(ids[k], initial[k], initial[k] + (i % 3) - 1 + k));
            replies[i] = process(lines);
        });
    // All threads must have ended before the replies are read.
    for (auto& w : workers) w.join();
    std::set<std::string> numbers;
    for (const auto& r : replies) {
        ASSERT_EQ(r.status, 200) << r.body;
        numbers.insert(r.json()["inventory_number"].get<std::string>());
    }
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kCounts));
    // The set sorts as text, which agrees with the numeric order here because the counters have
    // three digits. Eight distinct numbers with 008 as the highest mean that none was skipped or
    // given twice.
    EXPECT_EQ(*numbers.rbegin(), day_prefix(local_now()) + "008");
    for (size_t k = 0; k < ids.size(); ++k) {
        const double now_in_stock = stock(ids[k]);
        // Two counts of 11 that both read a stock of 10 would each book an entry of 1: the
        // movements would then give 12 and the stock 11. Equality shows that each count started
        // from the result of the one before.
        EXPECT_DOUBLE_EQ(now_in_stock, ledger(ids[k], initial[k])) << "material " << k;
        auto s = session();
        auto last = s.query("SELECT new_stock FROM stock_movements WHERE material_id = ? ORDER BY id DESC LIMIT 1", {ids[k]}).scalar();
        // The movement with the highest id must also be the one that set the present stock, so
        // movements are stored in the order in which the stock changed.
        EXPECT_DOUBLE_EQ(last.double_or(-1), now_in_stock);
    }
    EXPECT_EQ(count("inventory_history_items"), kCounts * 3);
}

TEST_F(InventoryTest, AccuracySeriesCoversSixMonthsOldestFirst) {
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    // Rounds down to whole days first, since a calendar date is built from days. The month runs
    // from 1 to 12, hence the -1 for the index.
    auto name_of = [](DateTime t) {
        auto ymd = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t));
        return std::string(months[static_cast<unsigned>(ymd.month()) - 1]) + " " + std::to_string(static_cast<int>(ymd.year()));
    };
    auto empty = a("GET", "/api/warehouse/api/inventory/accuracy-history");
    ASSERT_EQ(empty.status, 200) << empty.body;
    // Months without a count are still listed, with zeros, so the series has six entries even when
    // nothing is stored.
    ASSERT_EQ(empty.json().size(), 6u);
    for (const auto& e : empty.json()) {
        EXPECT_EQ(e["accuracy_percentage"], 0.0);
        EXPECT_EQ(e["inventory_count"], 0);
    }
    const DateTime now = local_now();
    EXPECT_EQ(empty.json()[5]["month"], name_of(now));
    // The first entry is named after the day 150 days back, five steps of 30 days. This is not the
    // same as five calendar months: from 31 July it leads to 3 March, not to February.
    EXPECT_EQ(empty.json()[0]["month"], name_of(now - std::chrono::hours(24 * 150)));

    record("INV-A-001", 50, now, 4, 2);
    record("INV-A-002", 100, now, 3, 0);
    record("INV-A-003", 66.667, now - std::chrono::hours(24 * 90), 3, 1);
    record("INV-A-004", 10, now - std::chrono::hours(24 * 200), 3, 1);  // older than 180 days
    auto series = a("GET", "/api/warehouse/api/inventory/accuracy-history").json();
    auto current = series[5];
    // The plain mean of 50 and 100. Weighting by items would give 5 correct of 7, about 71.43.
    EXPECT_EQ(current["accuracy_percentage"], 75.0);
    EXPECT_EQ(current["items_counted"], 7);
    EXPECT_EQ(current["items_with_difference"], 2);
    EXPECT_EQ(current["inventory_count"], 2);
    auto ymd = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now));
    EXPECT_EQ(current["month_number"], static_cast<unsigned>(ymd.month()));
    EXPECT_EQ(current["year"], static_cast<int>(ymd.year()));
    // 90 days are three steps of 30, which leads from index 5 to index 2. The stored 66.667 comes
    // back rounded to two decimals.
    EXPECT_EQ(series[2]["accuracy_percentage"], 66.67);
    EXPECT_EQ(series[2]["month"], name_of(now - std::chrono::hours(24 * 90)));
    // Another tenant's records stay out.
    for (const auto& e : b("GET", "/api/warehouse/api/inventory/accuracy-history").json()) EXPECT_EQ(e["inventory_count"], 0);
}

TEST_F(InventoryTest, StockMetricsOfTheActiveMaterials) {
    material(0, {{"minimum_stock", 5.0}});                                          // zero, not low
    material(3, {{"minimum_stock", 5.0}, {"unit_price", 2.0}, {"average_cost", 9.0}});  // low; 6.0
    material(5, {{"minimum_stock", 5.0}, {"average_cost", 4.0}});                   // at the minimum; 20.0
    material(7, {{"is_active", false}, {"unit_price", 100.0}});
    material(7, {{"unit_price", 100.0}}, tenant_b_);
    // Carries the movements below. It counts as an active material, but without a price it adds
    // nothing to the value.
    int64_t moved = material(1);
    const DateTime now = local_now();
    auto ymd = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now));
    // Midnight at the start of the current month, on the same local clock as now. The movements
    // one minute to either side of it fix the boundary.
    DateTime month_start = std::chrono::sys_days(ymd.year() / ymd.month() / 1);
    auto movement = [&](DateTime when, int64_t tenant) {
        insert(models::stock_movements, {{"material_id", moved}, {"type", "Entrada"}, {"quantity", 1.0}, {"previous_stock", 0.0},
                                         {"new_stock", 1.0}, {"date", when}, {"tenant_id", tenant}});
    };
    movement(month_start + std::chrono::minutes(1), tenant_a_);  // early on the first day still counts
    movement(now, tenant_a_);
    movement(month_start - std::chrono::minutes(1), tenant_a_);  // last month
    movement(now, tenant_b_);
    auto r = a("GET", "/api/warehouse/api/stock-metrics");
    ASSERT_EQ(r.status, 200) << r.body;
    // Four active materials of the tenant; the value is 3 × 2 + 5 × 4 = 26, with the unit price
    // used ahead of the average cost. Low means strictly below the minimum and above zero, so of
    // the stocks 0, 3 and 5 only 3 counts. Two of the four movements fall in this month for this
    // tenant.
    EXPECT_EQ(r.json(), (Json{{"total_materials", 4}, {"low_stock", 1}, {"zero_stock", 1}, {"total_value", 26.0}, {"monthly_movements", 2}}));
}

TEST_F(InventoryTest, CountingPageMayUseTheCamera) {
    auto page = call("GET", "/warehouse/inventory", nullptr, {bearer(token_a_), {"Accept", "text/html"}});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.header("Permissions-Policy"), "geolocation=(), microphone=(), camera=(self)");
    // Without a login the same path redirects, and that answer keeps the camera closed. The
    // permission belongs to the page once it is served, not to the path.
    auto anonymous = get("/warehouse/inventory");
    EXPECT_EQ(anonymous.status, 302);
    EXPECT_EQ(anonymous.header("Location"), "/admin/login");
    EXPECT_EQ(anonymous.header("Permissions-Policy"), "geolocation=(), microphone=(), camera=()");
    EXPECT_EQ(a("GET", "/api/warehouse/api/stock-metrics").header("Permissions-Policy"), "geolocation=(), microphone=(), camera=()");
}

}  // namespace
}  // namespace zorv::testing
