// Stock movements: both writers with their average cost rules, exits against the stock,
// consumption, listings, the link to notification items, and a movement never written
// without its stock change (or the other way round).
#include <thread>

#include "app/models/equipment.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "app/services/stock.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Exercises the two routes that write stock movements, the general one with the material in the
// body and the per-material one with it in the path, and pins where they agree and differ.
// Materials are seeded directly in the database, so a test can start from any balance, even a
// negative one, without a movement. Requests then go through movement() or per_material(), and
// results are checked in the answer, in stored() rows and in movement counts. Case names call the
// general route the "new writer". Consumption is also checked by calling the stock service
// directly.
class StockTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        auto mine = tenant_with_user("021", "Construtora Norte", "estoque");
        tenant_ = mine.tenant, token_ = mine.token;
        other_tenant_ = make_tenant("022", "Pedreira Oeste");
    }
    Reply as(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return call(method, path, body, {bearer(token_)});
    }
    // Seeding writes no movement row, so the tests can count movements from 0. Negative stock is
    // accepted, which the average cost cases depend on.
    int64_t material(double stock, double average_cost = 0, std::optional<int64_t> tenant = std::nullopt) {
        auto s = session();
        // Initialisers in braces run left to right, so the counter has already moved when the name
        // uses it, and both carry the same number: "S1" goes with "#1".
        int64_t id = s.insert(models::materials, {{"code", "S" + std::to_string(++codes_)},
                                                  {"name", "Óleo 15W40 #" + std::to_string(codes_)},
                                                  {"unit", "L"},
                                                  {"current_stock", stock},
                                                  {"minimum_stock", 0.0},
                                                  {"maximum_stock", 500.0},
                                                  {"average_cost", average_cost},
                                                  {"tenant_id", tenant.value_or(tenant_)}});
        s.commit();
        return id;
    }
    // Returns a copy taken at that moment, so a test must call it again after each request. The
    // lookup is unscoped to reach the other tenant's materials, and the id must exist.
    db::Row stored(int64_t material_id) {
        auto s = session();
        return *s.find(models::materials, material_id, unscoped());
    }
    Reply movement(const Json& body) { return as("POST", "/api/warehouse/stock-movements", body); }
    // This route reads "type", "unit_cost" and "total_cost" where the general one reads
    // "movement_type" and "unit_price".
    Reply per_material(int64_t id, const Json& body) {
        return as("POST", "/api/warehouse/materials/" + std::to_string(id) + "/movements", body);
    }

    int64_t tenant_ = 0, other_tenant_ = 0;
    // GoogleTest builds a new fixture object for each test, so the codes start again at S1 every
    // time.
    int codes_ = 0;
    std::string token_;
};

TEST_F(StockTest, EntriesAverageTheCostInBothWriters) {
    auto a = material(10, 5);
    // The quantity is sent as the text "10" to show that numeric strings are accepted.
    auto r = movement({{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", "10"}, {"unit_price", 8}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Movimentação registrada com sucesso");
    EXPECT_EQ(r.json()["new_stock"], 20.0);
    // Weighted by quantity: (10 * 5 + 10 * 8) / 20 = 6.5.
    EXPECT_DOUBLE_EQ(stored(a)["average_cost"].double_or(0), 6.5);
    auto m = as("GET", "/api/warehouse/materials/" + std::to_string(a) + "/movements").json()[0];
    EXPECT_EQ(m["quantity"], 10.0);
    EXPECT_EQ(m["unit_cost"], 8.0);
    // The total was not sent; this writer works it out as 10 * 8.
    EXPECT_EQ(m["total_cost"], 80.0);
    EXPECT_EQ(m["previous_stock"], 10.0);
    EXPECT_EQ(m["performed_by"], nullptr);

    auto b = material(10, 5);
    // Here the caller supplies the total as well, and the same figures must lead to the same
    // average.
    r = per_material(b, {{"type", "Entrada"}, {"quantity", 10}, {"unit_cost", 8}, {"total_cost", 80}, {"performed_by", "João"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["new_stock"], 20.0);
    // This route answers with the movement's own fields, not with a message as the general one
    // does.
    EXPECT_EQ(r.json()["performed_by"], "João");
    EXPECT_EQ(r.json()["material_id"], b);
    EXPECT_DOUBLE_EQ(stored(b)["average_cost"].double_or(0), 6.5);
}

TEST_F(StockTest, AverageCostEdgeRulesDifferBetweenWriters) {
    // The body leaves out the material, which is created in the loop; new_writer selects the route
    // and with it the field names the body must use.
    struct Case {
        const char* name;
        double stock, avg;
        bool new_writer;
        Json body;
        double expected_stock, expected_avg;
    };
    // In the first two rows -10 + 4 = -6, a balance that cannot weight an average. In the
    // zero-price rows, averaging in ten free units would give 50 / 20 = 2.5, but a price of zero
    // counts as no price and 5 stays. The last row sets the stock to 7, whatever it was before.
    const std::vector<Case> cases{
        // An entry that leaves the stock at or below zero: the new writer takes the price,
        // the per-material writer zero.
        {"new writer, stock ends negative", -10, 5, true, {{"movement_type", "Entrada"}, {"quantity", 4}, {"unit_price", 7}}, -6, 7},
        {"per material, stock ends negative", -10, 5, false, {{"type", "Entrada"}, {"quantity", 4}, {"unit_cost", 7}, {"total_cost", 28}}, -6, 0},
        // Entries without a cost and exits leave the average cost alone.
        {"new writer, no price", 10, 5, true, {{"movement_type", "Entrada"}, {"quantity", 10}}, 20, 5},
        {"new writer, zero price", 10, 5, true, {{"movement_type", "Entrada"}, {"quantity", 10}, {"unit_price", 0}}, 20, 5},
        {"new writer, exit with a price", 10, 5, true, {{"movement_type", "Saída"}, {"quantity", 4}, {"unit_price", 50}}, 6, 5},
        {"per material, zero cost", 10, 5, false, {{"type", "Entrada"}, {"quantity", 10}, {"unit_cost", 0}}, 20, 5},
        {"per material, exit", 10, 5, false, {{"type", "Saída"}, {"quantity", 10}, {"unit_cost", 9}, {"total_cost", 90}}, 0, 5},
        // Any other word sets the stock through the per-material writer.
        {"per material, adjustment", 30, 5, false, {{"type", "Ajuste"}, {"quantity", 7}}, 7, 5},
    };
    for (const auto& c : cases) {
        // A new material per case keeps one case's stock and cost out of the next.
        auto id = material(c.stock, c.avg);
        Json body = c.body;
        Reply r;
        if (c.new_writer) {
            body["material_id"] = id;
            r = movement(body);
        } else {
            r = per_material(id, body);
        }
        // A refused request ends the whole test, since the stored values would then mean nothing.
        // The checks after it only record a failure and let the other cases run.
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        auto m = stored(id);
        EXPECT_DOUBLE_EQ(m["current_stock"].double_or(-1), c.expected_stock) << c.name;
        EXPECT_DOUBLE_EQ(m["average_cost"].double_or(-1), c.expected_avg) << c.name;
    }
    // The adjustment stores the quantity as sent.
    auto adj = as("GET", "/api/warehouse/stock-movements?movement_type=Ajuste").json();
    ASSERT_EQ(adj.size(), 1u);
    // The stored 7 is the new balance, not the change of 7 - 30 = -23, so adding up quantities
    // does not give the stock.
    EXPECT_EQ(adj[0]["quantity"], 7.0);
}

TEST_F(StockTest, ExitsAreCheckedAgainstTheStock) {
    auto a = material(10);
    // Half a unit above the stock of 10 is enough to be refused.
    auto refused = movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 10.5}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["detail"], "Quantidade insuficiente em estoque. Disponível: 10.0");
    // Taking exactly what is there is allowed and leaves 0.
    auto exact = movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 10}, {"reason", "Consumo"}});
    ASSERT_EQ(exact.status, 200) << exact.body;
    EXPECT_EQ(exact.json()["new_stock"], 0.0);
    auto listed = as("GET", "/api/warehouse/stock-movements?material_id=" + std::to_string(a)).json();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["quantity"], -10.0);  // exits of this writer are stored negative
    EXPECT_EQ(listed[0]["movement_type"], "Saída");
    // With no price sent the cost is stored as null, not as 0.
    EXPECT_EQ(listed[0]["unit_cost"], nullptr);

    auto b = material(3);
    auto old_route = per_material(b, {{"type", "Saída"}, {"quantity", 4}});
    EXPECT_EQ(old_route.status, 400);
    // The per-material refusal does not name the available amount, unlike the general route's.
    EXPECT_EQ(old_route.json()["detail"], "Quantidade insuficiente em estoque");
    // The same kind of exit is positive here and negative in the other writer, so readers of the
    // table must go by the type and not by the sign.
    EXPECT_EQ(per_material(b, {{"type", "Saída"}, {"quantity", 3}}).json()["quantity"], 3.0);  // stored as sent
    // 3 - 3 = 0, so the refused exit of 4 took nothing.
    EXPECT_EQ(stored(b)["current_stock"].double_or(-1), 0.0);
}

TEST_F(StockTest, RefusalsOfTheNewWriter) {
    auto a = material(10);
    auto foreign = material(10, 0, other_tenant_);
    // A null detail means that only the status is checked for that body.
    struct Case {
        Json body;
        int status;
        Json detail;
    };
    // "Ajuste" is refused here although the per-material route accepts it, and a missing type gets
    // the same answer as an unknown one. A missing quantity or a non-numeric price gives 422,
    // while a non-numeric quantity gives 500.
    const std::vector<Case> cases{
        {{{"material_id", foreign}, {"movement_type", "Entrada"}, {"quantity", 1}}, 404, "Material não encontrado"},
        {{{"material_id", 999999}, {"movement_type", "Entrada"}, {"quantity", 1}}, 404, "Material não encontrado"},
        {{{"material_id", a}, {"movement_type", "Ajuste"}, {"quantity", 1}}, 400, "Tipo de movimentação inválido"},
        {{{"material_id", a}, {"quantity", 1}}, 400, "Tipo de movimentação inválido"},
        {{{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", 1}, {"date", "05/03/2024"}}, 400,
         "Formato de data inválido. Use YYYY-MM-DD ou ISO 8601."},
        {{{"material_id", a}, {"movement_type", "Entrada"}}, 422, nullptr},
        {{{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", 1}, {"unit_price", "caro"}}, 422, nullptr},
        {{{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", "dez"}}, 500, nullptr},
    };
    for (const auto& c : cases) {
        auto r = movement(c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.body;
        if (!c.detail.is_null()) {
            EXPECT_EQ(r.json()["detail"], c.detail) << c.body.dump();
        }
    }
    // Checked after all the refusals together: none of them may leave a movement or move either
    // tenant's stock.
    EXPECT_EQ(count("stock_movements"), 0);
    EXPECT_EQ(stored(a)["current_stock"].double_or(-1), 10.0);
    EXPECT_EQ(stored(foreign)["current_stock"].double_or(-1), 10.0);
    EXPECT_EQ(per_material(foreign, {{"type", "Entrada"}, {"quantity", 1}}).status, 404);
    // Sent without the bearer token, so it stops at 401 although the body is valid.
    EXPECT_EQ(post("/api/warehouse/stock-movements", {{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", 1}}).status, 401);
}

TEST_F(StockTest, DatesAreReadAsIsoOrYearMonthDay) {
    auto a = material(0);
    for (const char* date : {"2024-03-05", "2024-03-05T14:30:00", "2024-03-05 14:30"}) {
        auto r = movement({{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", 1}, {"date", date}});
        EXPECT_EQ(r.status, 200) << date << " " << r.body;
    }
    auto listed = as("GET", "/api/warehouse/stock-movements").json();
    ASSERT_EQ(listed.size(), 3u);
    // The newest date comes first. Two of the entries fall on 14:30, so either may be at index 0
    // with the same result, and a time without seconds reads as :00.
    EXPECT_EQ(listed[0]["date"], "2024-03-05T14:30:00");
    // A date alone is stored as midnight, which puts it last.
    EXPECT_EQ(listed[2]["date"], "2024-03-05T00:00:00");
}

TEST_F(StockTest, AverageConsumptionCountsSixMonthsOfExits) {
    auto a = material(100);
    {
        auto s = session();
        // Read once, so that all the dates below are counted back from the same instant.
        auto now = local_now();
        auto days = [&](int d) { return now - std::chrono::hours(24 * d); };
        struct M {
            const char* type;
            double quantity;
            DateTime date;
        };
        for (const auto& m : std::vector<M>{{"Saída", -30, days(10)}, {"Saída", 0.5, days(50)}, {"Saída", 5, days(170)},
                                            {"Saída", 100, days(200)}, {"Entrada", 40, days(5)}})
            s.insert(models::stock_movements, {{"material_id", a}, {"type", m.type}, {"quantity", m.quantity}, {"previous_stock", 0.0},
                                               {"new_stock", 0.0}, {"date", m.date}, {"tenant_id", tenant_}});
        s.commit();
        // The exits of 10, 50 and 170 days ago count by size whatever their sign: 30 + 0.5 + 5 =
        // 35.5, and 35.5 / 6 rounds to 5.92. The exit of 200 days ago is outside the window and
        // the entry is not consumption.
        EXPECT_EQ(stock::calculate_average_consumption(s, a), 5.92);
        // A material without movements has an average of 0 and raises no error.
        EXPECT_EQ(stock::calculate_average_consumption(s, 999999), 0.0);
    }
    auto r = as("POST", "/api/warehouse/recalculate-consumption?material_id=" + std::to_string(a));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Consumo médio recalculado com sucesso"}, {"average_consumption", 5.92}}));
    // The route also stores the result on the material, where the direct call above only returned
    // it.
    EXPECT_EQ(stored(a)["average_consumption"].double_or(0), 5.92);

    // Each movement of the routes recomputes it: 35.5 + 12.5 = 48 over six months.
    movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 12.5}});
    // The new exit was sent without a date and still falls inside the window; 48 / 6 = 8.
    EXPECT_EQ(stored(a)["average_consumption"].double_or(0), 8.0);

    // The material is a required parameter: leaving it out gives 422, while one of another tenant
    // gives 404.
    EXPECT_EQ(as("POST", "/api/warehouse/recalculate-consumption").status, 422);
    auto foreign = material(1, 0, other_tenant_);
    EXPECT_EQ(as("POST", "/api/warehouse/recalculate-consumption?material_id=" + std::to_string(foreign)).status, 404);
}

TEST_F(StockTest, ListingsStayInTheTenantAndFilter) {
    auto a = material(0), b = material(0), foreign = material(0, 0, other_tenant_);
    // Explicit dates fix the order of the listing, which would otherwise hang on three requests
    // sent moments apart.
    movement({{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", 5}, {"date", "2024-01-01"}});
    movement({{"material_id", b}, {"movement_type", "Entrada"}, {"quantity", 5}, {"date", "2024-01-02"}});
    movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 2}, {"date", "2024-01-03"}, {"notes", "retirada"}});
    {
        auto s = session();
        // Inserted directly because the token used by the requests cannot write to the other
        // tenant's material.
        s.insert(models::stock_movements, {{"material_id", foreign}, {"type", "Entrada"}, {"quantity", 1.0}, {"previous_stock", 0.0},
                                           {"new_stock", 1.0}, {"tenant_id", other_tenant_}});
        s.commit();
    }
    auto all = as("GET", "/api/warehouse/stock-movements").json();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["notes"], "retirada");  // newest date first
    // `a` was the first material created in this test, hence code S1.
    EXPECT_EQ(all[0]["material_code"], "S1");
    EXPECT_EQ(all[0]["material_name"], "Óleo 15W40 #1");
    EXPECT_EQ(as("GET", "/api/warehouse/stock-movements?movement_type=Entrada").json().size(), 2u);
    // Both filters apply together: `a` has one entry and one exit, and only the exit remains.
    EXPECT_EQ(as("GET", "/api/warehouse/stock-movements?material_id=" + std::to_string(a) + "&movement_type=Saída").json().size(), 1u);
    // Three movements with two skipped leave one, although the limit would allow five.
    EXPECT_EQ(as("GET", "/api/warehouse/stock-movements?skip=2&limit=5").json().size(), 1u);
    // Filtering the general listing by another tenant's material gives an empty list, while the
    // per-material path answers 404.
    EXPECT_EQ(as("GET", "/api/warehouse/stock-movements?material_id=" + std::to_string(foreign)).json().size(), 0u);
    EXPECT_EQ(as("GET", "/api/warehouse/materials/" + std::to_string(foreign) + "/movements").status, 404);
    auto per = as("GET", "/api/warehouse/materials/" + std::to_string(a) + "/movements?limit=1").json();
    ASSERT_EQ(per.size(), 1u);
    // With limit=1 only the newest movement of `a` is left, the exit of 3 January.
    EXPECT_EQ(per[0]["notes"], "retirada");
    EXPECT_EQ(per[0]["tenant_id"], tenant_);
}

TEST_F(StockTest, MovementAndStockChangeAreNeverHalfWritten) {
    // The material is changed before the movement row is inserted; an insert that then
    // fails (an equipment that does not exist) must take the stock change with it.
    auto a = material(10, 5);
    // The entry itself is valid, so the failure can only come from the equipment id.
    auto r = movement({{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", 5}, {"unit_price", 20}, {"equipment_id", 987654}});
    EXPECT_EQ(r.status, 500);
    // rfind with position 0 tests for a prefix. The rest of the text describes the underlying
    // error and is left open.
    EXPECT_EQ(r.json()["detail"].get<std::string>().rfind("Erro ao processar movimentação: ", 0), 0u) << r.body;
    auto m = stored(a);
    // Had the material been saved on its own, it would show a stock of 15 and an average of (50 +
    // 100) / 15 = 10.
    EXPECT_EQ(m["current_stock"].double_or(-1), 10.0);
    EXPECT_EQ(m["average_cost"].double_or(-1), 5.0);
    EXPECT_EQ(count("stock_movements"), 0);

    r = per_material(a, {{"type", "Saída"}, {"quantity", 4}, {"equipment_id", 987654}});
    EXPECT_EQ(r.status, 500);
    // Per-material entries with a cost but no total, or bodies without type or quantity.
    for (const Json& body : {Json{{"type", "Entrada"}, {"quantity", 5}, {"unit_cost", 3}}, Json{{"quantity", 5}}, Json{{"type", "Entrada"}},
                             Json{{"type", "Entrada"}, {"quantity", 5}, {"unit_cost", 3}, {"total_cost", "quinze"}}}) {
        // A cost above zero needs a numeric total in this writer, whereas a unit_cost of 0 passes
        // without one in the average cost cases.
        EXPECT_EQ(per_material(a, body).status, 500) << body.dump();
    }
    // Reads the material again, since the earlier copy would not show what these requests did.
    m = stored(a);
    EXPECT_EQ(m["current_stock"].double_or(-1), 10.0);
    EXPECT_EQ(m["average_cost"].double_or(-1), 5.0);
    EXPECT_EQ(count("stock_movements"), 0);

    // Every stored movement agrees with its material's stock.
    movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 3}});
    // 10 - 3 = 7 through one writer, then 7 + 8 = 15 through the other, so both must work from the
    // same balance.
    per_material(a, {{"type", "Entrada"}, {"quantity", 8}});
    {
        auto s = session();
        // Ordered by id, not by date, to get the movement that was written last.
        auto last = s.query("SELECT new_stock FROM stock_movements WHERE material_id = ? ORDER BY id DESC LIMIT 1", {a}).scalar();
        EXPECT_EQ(last.double_or(-1), 15.0);
    }
    EXPECT_EQ(stored(a)["current_stock"].double_or(-1), 15.0);
}

TEST_F(StockTest, MovementsNameOnlyTheTenantsEquipment) {
    // Declared outside the block so the ids outlive the session that creates them.
    int64_t ours = 0, theirs = 0;
    {
        auto s = session();
        ours = s.insert(models::equipments, {{"prefix", "ESC-01"}, {"name", "Escavadeira"}, {"tenant_id", tenant_}});
        // This equipment does exist, so a foreign key alone would accept it; refusing it takes a
        // comparison of tenants.
        theirs = s.insert(models::equipments, {{"prefix", "ESC-09"}, {"name", "Escavadeira deles"}, {"tenant_id", other_tenant_}});
        s.commit();
    }
    auto a = material(10);
    auto r = movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 1}, {"equipment_id", theirs}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["detail"], "Erro ao processar movimentação: Equipamento não encontrado");
    EXPECT_EQ(per_material(a, {{"type", "Saída"}, {"quantity", 1}, {"equipment_id", theirs}}).status, 500);
    EXPECT_EQ(count("stock_movements"), 0);
    // The refused exits may not leave a trace in the balance either.
    EXPECT_EQ(stored(a)["current_stock"].double_or(-1), 10.0);

    ASSERT_EQ(movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 1}, {"equipment_id", ours}}).status, 200);
    ASSERT_EQ(per_material(a, {{"type", "Saída"}, {"quantity", 1}, {"equipment_id", ours}}).status, 200);
    // One movement from each writer, which shows that both store the equipment and not merely
    // accept it.
    EXPECT_EQ(count("stock_movements", "equipment_id = ?", {ours}), 2);
}

TEST_F(StockTest, ConcurrentExitsNeverLoseAnUpdate) {
    // Each exit reads the stock and writes it back; without the row lock on PostgreSQL
    // two of them could read the same stock and one exit would vanish from the balance.
    constexpr int kExits = 12;
    // The stock equals the number of exits, so each of them must succeed and the balance must end
    // at exactly 0. A lost update would leave something over.
    auto a = material(kExits);
    std::vector<std::thread> workers;
    // Sized in advance, so each thread writes to an element of its own and the vector needs no
    // lock.
    std::vector<int> statuses(kExits);
    // The lambda copies i, because the loop goes on changing it while the threads run; the rest is
    // captured by reference and outlives the join below.
    for (int i = 0; i < kExits; ++i)
        workers.emplace_back([&, i] {
            statuses[i] = movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 1}}).status;
        });
    // The statuses and the stored rows are read only after all the threads have finished.
    for (auto& w : workers) w.join();
    for (int st : statuses) EXPECT_EQ(st, 200);
    EXPECT_EQ(stored(a)["current_stock"].double_or(-1), 0.0);
    // Twelve rows, whose previous stocks must run from 12 down to 1. Two exits that read the same
    // balance would repeat a value and lower the distinct count below.
    EXPECT_EQ(count("stock_movements", "material_id = ?", {a}), kExits);
    // Every movement saw a different stock before it.
    EXPECT_EQ(count("(SELECT DISTINCT previous_stock FROM stock_movements) AS d"), kExits);
    // The balance is 0 now, so a thirteenth exit is refused like any other that exceeds the stock.
    EXPECT_EQ(movement({{"material_id", a}, {"movement_type", "Saída"}, {"quantity", 1}}).status, 400);
}

}  // namespace
}  // namespace zorv::testing
