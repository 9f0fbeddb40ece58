// The preventive engine: pre-alerts, one work order per reached milestone, material
// requests, the start-up reconciliation, the two alert lists and work orders from alerts.
#include <thread>

#include "app/services/preventive_engine.hpp"
#include "app/startup.hpp"
#include "equipment_support.hpp"

namespace zorv::testing {
namespace {

// Drives the preventive engine in three ways, through the reading routes, by a direct call and
// through the start-up pass, and then checks the rows left in the database. Equipment and plans
// are made first; the engine compares hours worked, which is current reading minus initial
// reading, with multiples of the plan's interval. A reached multiple becomes a work order and a
// close one becomes an alert. What has already been raised counts on the next run, so repeating a
// run adds nothing and the order of calls inside a test matters. The last tests read alerts
// through the API and turn one into an order.
class EngineTest : public EquipmentApiTest {
protected:
    // Calls the engine without a reading route, on a session that ends with the call; the helper
    // commits nothing itself. The answer is an object with counts and lists when hours can be
    // worked out and an empty array otherwise, so is_object() tells the two apart.
    Json run_engine(int64_t equipment_id) {
        auto s = session();
        return check_and_create_preventive_maintenance(s, equipment_id);
    }
    // The PUT route stores the reading first and then runs the engine, whose answer comes back
    // under maintenance_orders_created. A value must be above the current reading, so successive
    // calls in a test have to rise.
    Reply reading(int64_t equipment_id, double value) {
        return api("PUT", "/equipment/" + std::to_string(equipment_id) + "/horimeter", {{"new_value", value}});
    }
    // Returns what f prints to standard output, where the start-up pass reports its totals.
    // GoogleTest allows one stdout capture at a time, so f must not start another.
    std::string capture(const std::function<void()>& f) {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    }
};

// Takes one milestone through its life with rising readings. The meter starts at 1000, which shows
// that the 250 hours count from the initial reading: measured from zero, the first reading of 1230
// would already have passed four milestones.
TEST_F(EngineTest, PreAlertThenWorkOrderThenAcknowledgement) {
    int64_t eq = make_equipment("ESC-01", 1000, 1000);
    int64_t plan = make_plan(eq, "Troca de óleo", "Horímetro", 250);

    auto first = reading(eq, 1230);
    ASSERT_EQ(first.status, 200) << first.body;
    auto result = first.json()["maintenance_orders_created"];
    EXPECT_EQ(result["orders_created"], 0);
    // 1230 - 1000 = 230 hours worked, which leaves 20. The last tenth of a 250 hour interval is 25
    // hours, so the alert is due.
    EXPECT_EQ(result["alerts_created"], 1);
    EXPECT_EQ(first.json()["message"], "Horímetro atualizado com sucesso");
    std::string message = result["alerts"][0]["message"];
    EXPECT_EQ(message, "Manutenção preventiva próxima para Escavadeira (ESC-01). Restam 20.0 horas para atingir 250h.");
    EXPECT_EQ(result["alerts"][0]["hours_remaining"], 20.0);
    // The two columns use different scales: target_horimeter holds the milestone in hours worked,
    // 250, while current_horimeter holds the meter value, 1230.
    EXPECT_EQ(count("maintenance_alerts", "maintenance_plan_id = ? AND target_horimeter = ? AND current_horimeter = ? "
                                          "AND alert_type = 'Previsto' AND is_acknowledged = ?",
                    {plan, 250.0, 1230.0, false}),
              1);
    EXPECT_EQ(count("work_orders"), 0);

    // Still inside the last 10%: no second alert for the same milestone.
    EXPECT_EQ(reading(eq, 1240).json()["maintenance_orders_created"]["alerts_created"], 0);
    EXPECT_EQ(count("maintenance_alerts"), 1);

    // 260 hours worked, 10 past the milestone: the order must come even though no reading landed
    // on 250 exactly.
    auto reached = reading(eq, 1260);
    ASSERT_EQ(reached.status, 200) << reached.body;
    // The order count is added to the message only when orders were made; the first reading
    // returned the bare sentence.
    EXPECT_EQ(reached.json()["message"], "Horímetro atualizado com sucesso. 1 ordem(ns) de manutenção preventiva criada(s).");
    auto orders = reached.json()["maintenance_orders_created"]["orders"];
    ASSERT_EQ(orders.size(), 1u);
    // Numbering starts at 100000 when there are no work orders yet, and the number is text, not an
    // integer.
    EXPECT_EQ(orders[0]["number"], "100000");
    EXPECT_EQ(orders[0]["title"], "Manutenção Preventiva - Troca de óleo");
    auto wo = row(models::work_orders, orders[0]["id"]);
    EXPECT_EQ(wo["description"].text_or(),
              "Manutenção preventiva automática gerada ao atingir 250 horas trabalhadas. Horímetro atual: 1260.0h. Plano: "
              "Troca de óleo");
    EXPECT_EQ(wo["type"].text_or(), "Preventiva");
    EXPECT_EQ(wo["status"].text_or(), "Aberta");
    EXPECT_EQ(wo["priority"].text_or(), "Alta");
    EXPECT_EQ(wo["estimated_hours"].double_or(0), 3.5);
    EXPECT_EQ(wo["tenant_id"].int_or(0), tenant_);
    EXPECT_TRUE(wo["technician_id"].is_null());
    // Raising the order also acknowledges the milestone's pending alert in the name of 'Sistema'.
    // The row is kept and marked, not deleted.
    EXPECT_EQ(count("maintenance_alerts", "is_acknowledged = ? AND acknowledged_by = 'Sistema' AND acknowledged_at IS NOT NULL",
                    {true}),
              1);

    // At 270 hours the 250 milestone already has its order, and the alert zone of the next one,
    // 500, starts at 475. Nothing is due.
    auto later = reading(eq, 1270).json()["maintenance_orders_created"];
    EXPECT_EQ(later["orders_created"], 0);
    EXPECT_EQ(later["alerts_created"], 0);
    EXPECT_EQ(count("work_orders"), 1);
}

// A plan first checked long after its milestones went by gets one order for each, not a single
// catch-up order. 1500 - 500 = 1000 hours at an interval of 250 gives 250, 500, 750 and 1000; the
// last is reached exactly and still counts.
TEST_F(EngineTest, LatePlanRaisesOneOrderPerPassedMilestone) {
    int64_t eq = make_equipment("CAM-01", 500, 1500);
    // The engine accepts this lower-case spelling without the accent. The simplified alert list
    // further down does not.
    make_plan(eq, "Revisão geral", "horimetro", 250);
    auto result = run_engine(eq);
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["orders_created"], 4);
    // The next milestone, 1250, is still 250 hours away, far outside its 25 hour alert zone.
    EXPECT_EQ(result["alerts_created"], 0);
    std::vector<std::string> numbers;
    for (const auto& o : result["orders"]) numbers.push_back(o["number"]);
    EXPECT_EQ(numbers, (std::vector<std::string>{"100000", "100001", "100002", "100003"}));
    // The words in front of the number anchor the match, so 250 cannot be found inside a longer
    // number that merely ends in 250.
    for (int m : {250, 500, 750, 1000})
        EXPECT_EQ(count("work_orders", "description LIKE ?", {"%ao atingir " + std::to_string(m) + " horas trabalhadas%"}), 1)
            << m;
    // A second run finds every milestone covered.
    EXPECT_EQ(run_engine(eq)["orders_created"], 0);
    EXPECT_EQ(count("work_orders"), 4);
}

// Every case has 260 hours worked, enough for exactly one order at an interval of 250, so an
// expected 0 means the plan was passed over, not that it was not yet due. The type is matched
// without regard to case, including the accented Í. Inactive plans and intervals of zero or less
// give nothing.
TEST_F(EngineTest, WhichPlansTheEngineUses) {
    struct Case {
        const char* interval_type;
        std::optional<int64_t> interval;
        bool active;
        int orders;
    } cases[] = {
        {"Horímetro", 250, true, 1}, {"HORAS", 250, true, 1},    {"Horas", 250, true, 1}, {"HORÍMETRO", 250, true, 1},
        {"Tempo", 250, true, 0},     {"Horímetro", 250, false, 0}, {"Horímetro", 0, true, 0}, {"Horímetro", -5, true, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new equipment for each case keeps the orders of earlier cases out of the result.
        int64_t eq = make_equipment("EQ-" + std::to_string(++n), 0, 260);
        make_plan(eq, "Plano", c.interval_type, c.interval, c.active);
        auto result = run_engine(eq);
        // A plan that is passed over still leaves an object with zero counts, because the hours
        // themselves are known.
        ASSERT_TRUE(result.is_object()) << c.interval_type;
        EXPECT_EQ(result["orders_created"], c.orders) << c.interval_type << " " << c.interval.value_or(0) << " " << c.active;
    }
}

// Hours worked need both readings, and the current one must not lie below the initial one. Here
// one of them is missing, or 500 - 600 would give -100, and the engine answers an empty array
// instead of zero counts.
TEST_F(EngineTest, NoHourBasisAnswersEmptyList) {
    struct Case {
        std::optional<double> initial, current;
    } cases[] = {{std::nullopt, 500}, {100, std::nullopt}, {600, 500}};
    int n = 0;
    for (const auto& c : cases) {
        int64_t eq = make_equipment("NB-" + std::to_string(++n), c.initial, c.current);
        // The short interval makes a slip visible: a missing initial reading taken as 0 would give
        // 500 hours, or 50 passed milestones.
        make_plan(eq, "Plano", "Horímetro", 10);
        EXPECT_EQ(run_engine(eq), Json::array());
    }
    EXPECT_EQ(count("work_orders"), 0);
    EXPECT_EQ(count("maintenance_alerts"), 0);
    // The reading routes then answer without the engine keys.
    int64_t eq = make_equipment("NB-X", std::nullopt, 5);
    make_plan(eq, "Plano", "Horímetro", 10);
    // The reading is accepted all the same; a missing initial value only leaves out the engine's
    // part of the answer.
    auto put = reading(eq, 50);
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_FALSE(put.json().contains("maintenance_orders_created"));
    // This route names the engine's answer maintenance, not maintenance_orders_created, so its own
    // key is checked. The value has to exceed the 50 just stored.
    auto post = api("POST", "/equipment/" + std::to_string(eq) + "/horimeter", {{"new_value", 60}});
    ASSERT_EQ(post.status, 200) << post.body;
    EXPECT_FALSE(post.json().contains("maintenance"));
}

// Both equipment stand at 260 hours with the same interval; the material on the first plan is the
// difference that decides whether a request is raised.
TEST_F(EngineTest, MaterialRequestOnlyForPlansWithMaterials) {
    int64_t with = make_equipment("MAT-1", 0, 260);
    int64_t without = make_equipment("MAT-2", 0, 260);
    int64_t plan = make_plan(with, "Troca de óleo", "Horímetro", 250);
    make_plan(without, "Inspeção", "Horímetro", 250);
    int64_t oil = make_material("M001", 42);
    add_plan_material(plan, oil, 15);

    auto result = run_engine(with);
    ASSERT_EQ(result["orders_created"], 1);
    std::string number = result["orders"][0]["number"];
    // The request's message ends with the order number, so the number is read from the result
    // first. Matching the whole text ties the request to this order.
    EXPECT_EQ(count("stock_notifications", "equipment_id = ? AND maintenance_plan_id = ? AND status = 'Pendente' AND "
                                           "priority = 'Alta' AND tenant_id = ? AND message = ?",
                    {with, plan, tenant_,
                     "Solicitação automática de materiais para manutenção preventiva - Escavadeira (MAT-1). OS: " + number}),
              1);
    // 15 is what the plan needs and 42 is the stock. The request is raised even though the stock
    // covers the need.
    EXPECT_EQ(count("stock_notification_items", "material_id = ? AND quantity_needed = ? AND quantity_available = ?",
                    {oil, 15.0, 42.0}),
              1);
    run_engine(without);
    EXPECT_EQ(count("stock_notifications"), 1);
}

TEST_F(EngineTest, NumberTakenByAnOlderRowIsSkipped) {
    // The highest-id row says 100000, but an older row already holds 100001: the
    // engine's insertion must take the next free number instead of failing.
    int64_t eq = make_equipment("NUM-1", 0, 260);
    // Insertion order makes the case: 100001 goes in first, so 100000 gets the higher id and the
    // number that follows it is already in use.
    make_work_order(eq, "100001", "Corretiva", "Aberta");
    make_work_order(eq, "100000", "Corretiva", "Aberta");
    make_plan(eq, "Troca de óleo", "Horímetro", 250);
    auto result = run_engine(eq);
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(result["orders_created"], 1);
    EXPECT_EQ(result["orders"][0]["number"], "100002");
}

TEST_F(EngineTest, ConcurrentReadingsNeitherLoseWorkOrdersNorMoveBackwards) {
    // Readings on several equipment at once all cross milestones: every work order gets
    // its own number (no refusal reaches the user), and readings racing on one
    // equipment leave a consistent log chain whose last value is the current reading.
    constexpr int kThreads = 6, kSteps = 8;
    std::vector<int64_t> fleet;
    for (int i = 0; i < kThreads; ++i) {
        fleet.push_back(make_equipment("CON-" + std::to_string(i), 0, 0));
        // Each thread's readings on its own equipment are 11, 21 and so on up to 81, so at an
        // interval of 10 each step crosses one milestone: 6 threads times 8 steps must give 48
        // orders.
        make_plan(fleet.back(), "Troca de óleo", "Horímetro", 10);
    }
    // No plan is attached here, so the race on this equipment cannot change the order count.
    int64_t shared = make_equipment("CON-S", 0, 0);
    // Atomic because the threads increment it together. It is asserted once they have all ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The other locals are
        // captured by reference, which holds only because the threads are joined before the test
        // returns.
        threads.emplace_back([&, t] {
            for (int k = 1; k <= kSteps; ++k) {
                auto own = reading(fleet[t], 10.0 * k + 1);
                if (own.status != 200) ++failures;
                // t + 6k gives each whole number from 6 to 53 once, so no two threads send the
                // same value.
                auto race = reading(shared, static_cast<double>(t + kThreads * k));
                // A 400 is a proper answer here, since another thread may have stored a higher
                // value first. The largest value, 5 + 48 = 53, cannot be overtaken, so at least
                // one log must exist.
                if (race.status != 200 && race.status != 400) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(count("work_orders"), kThreads * kSteps);
    auto s = session();
    // As many distinct numbers as orders means that no number was given twice.
    EXPECT_EQ(s.query("SELECT COUNT(DISTINCT number) FROM work_orders").scalar().int_or(0), kThreads * kSteps);
    auto logs = s.query("SELECT previous_value, new_value FROM horimeter_logs WHERE equipment_id = ? ORDER BY id", {shared});
    ASSERT_FALSE(logs.empty());
    double last = 0;
    // Each log must begin where the one before it ended, and end higher. Two readings that both
    // worked from the same old value would break the first check.
    for (const auto& l : logs) {
        EXPECT_EQ(l["previous_value"].double_or(-1), last);
        EXPECT_GT(l["new_value"].double_or(0), last);
        last = l["new_value"].double_or(0);
    }
    EXPECT_EQ(s.find(models::equipments, shared, unscoped())->operator[]("current_horimeter").double_or(0), last);
}

// Start-up runs three times: with nothing to do, with a milestone passed but not yet handled, and
// once more. REC-1 has 1260 - 1000 = 260 hours against 250, so the second pass raises one order
// and the third finds it covered.
TEST_F(EngineTest, ReconciliationAtStartUp) {
    std::string fresh = capture([&] { startup::run_all(*database_); });
    EXPECT_NE(fresh.find("🔎 Reconciliação preventiva inicial concluída: 0 OS, 0 alertas."), std::string::npos) << fresh;

    int64_t eq = make_equipment("REC-1", 1000, 1260);
    make_plan(eq, "Troca de óleo", "Horímetro", 250);
    make_equipment("REC-2", std::nullopt, 1260);  // no initial reading: not visited
    std::string first = capture([&] { startup::run_all(*database_); });
    EXPECT_NE(first.find("🔎 Reconciliação preventiva inicial concluída: 1 OS, 0 alertas."), std::string::npos) << first;
    std::string second = capture([&] { startup::run_all(*database_); });
    EXPECT_NE(second.find("🔎 Reconciliação preventiva inicial concluída: 0 OS, 0 alertas."), std::string::npos) << second;
    EXPECT_EQ(count("work_orders", "equipment_id = ?", {eq}), 1);
}

// T1-1 at 240 of 250 hours is in the last tenth and gives the one alert. T2-1 at 510 has passed
// 250 and 500 and gives the two orders, so the totals come out right only if both tenants are
// visited.
TEST_F(EngineTest, ReconciliationCoversEveryTenant) {
    int64_t mine = make_equipment("T1-1", 0, 240);
    int64_t theirs = make_equipment("T2-1", 0, 510, other_tenant_);
    make_plan(mine, "Plano A", "Horímetro", 250);
    make_plan(theirs, "Plano B", "Horas", 250, true, other_tenant_);
    // Not due: a reading below the initial one, an inactive plan, a plan counted in days.
    make_plan(make_equipment("T1-2", 500, 400), "Plano C", "Horímetro", 50);
    // At 900 hours, ignoring the inactive flag would add three orders, and reading the next plan's
    // 30 days as hours would add thirty. Either slip changes the totals.
    make_plan(make_equipment("T1-3", 0, 900), "Plano D", "Horímetro", 250, /*active=*/false);
    make_plan(make_equipment("T1-4", 0, 900), "Plano E", "Tempo", 30);
    std::string out = capture([&] { startup::run_all(*database_); });
    EXPECT_NE(out.find("concluída: 2 OS, 1 alertas."), std::string::npos) << out;
    // The printed total does not show who owns the orders, so the tenant is checked in the table.
    EXPECT_EQ(count("work_orders", "tenant_id = ?", {other_tenant_}), 2);
}

TEST_F(EngineTest, PreventiveAlertList) {
    const auto day = std::chrono::hours(24);
    int64_t hours_eq = make_equipment("ALR-1", 1000, 1230, std::nullopt, "Trator");
    int64_t days_eq = make_equipment("ALR-2", 0, 0, std::nullopt, "Caminhão");
    int64_t closed_eq = make_equipment("ALR-3", 0, 0, std::nullopt, "Rolo");
    // This plan is inactive and still expected in the list, whereas the engine passes over
    // inactive plans.
    int64_t hour_plan = make_plan(hours_eq, "Óleo", "Horímetro", 250, /*active=*/false);
    // A time plan counts from the date passed here: 25 of 30 days gone leaves 5.
    int64_t soon = make_plan(days_eq, "Lubrificação", "Tempo", 30, true, std::nullopt, local_now() - 25 * day);
    // One day late, and stored before the plan that is ten days late, so the expected order of the
    // overdue alerts cannot come from plan order.
    int64_t late = make_plan(days_eq, "Filtros", "Tempo", 30, true, std::nullopt, local_now() - 31 * day);
    int64_t later = make_plan(days_eq, "Correias", "Tempo", 30, true, std::nullopt, local_now() - 40 * day);
    // An interval of zero gives no alert, however old the plan is.
    make_plan(days_eq, "Sem intervalo", "Tempo", 0, true, std::nullopt, local_now() - 400 * day);
    // A recent closing restarts the calendar of the equipment's time plans.
    make_plan(closed_eq, "Pintura", "Tempo", 30, true, std::nullopt, local_now() - 400 * day);
    // Counted from its own date the plan would be 370 days late. Counted from this closing it has
    // 20 days left, too many to be listed.
    make_work_order(closed_eq, "900001", "Preventiva", "Fechada", std::nullopt, local_now() - 10 * day);
    // An open preventive order does not remove the alert; its number is shown inside it.
    make_work_order(hours_eq, "900002", "Preventiva", "Aberta");
    // Another tenant's plan is not listed.
    int64_t foreign = make_equipment("ALR-X", 0, 0, other_tenant_);
    make_plan(foreign, "Alheio", "Tempo", 30, true, other_tenant_, local_now() - 31 * day);

    auto r = api("GET", "/preventive-alerts");
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["total_alerts"], 4);
    EXPECT_EQ(j["overdue_count"], 2);
    EXPECT_EQ(j["upcoming_count"], 2);
    auto a = j["alerts"];
    ASSERT_EQ(a.size(), 4u);
    // Upcoming first in plan order, then overdue from the largest amount.
    EXPECT_EQ(a[0]["plan_id"], hour_plan);
    EXPECT_EQ(a[0]["alert_type"], "upcoming");
    EXPECT_EQ(a[0]["priority"], "medium");
    EXPECT_EQ(a[0]["message"], "Manutenção em 20.0 horas (90% atingido) - OS nº 900002 - Plano de 250 horas");
    // The due point is given in hours worked, not as the meter value of 1250.
    EXPECT_EQ(a[0]["next_due"], "250.0h");
    EXPECT_EQ(a[0]["existing_work_order"], "900002");
    EXPECT_EQ(a[1]["plan_id"], soon);
    EXPECT_EQ(a[1]["message"], "Manutenção em 5 dias");
    std::string due = to_date_text(local_now() + 5 * day);
    // Rearranges year-month-day text into day/month/year by position: 2024-05-01 would become
    // 01/05/2024.
    EXPECT_EQ(a[1]["next_due"], due.substr(8, 2) + "/" + due.substr(5, 2) + "/" + due.substr(0, 4));
    EXPECT_EQ(a[1]["existing_work_order"], nullptr);
    EXPECT_EQ(a[2]["plan_id"], later);
    EXPECT_EQ(a[2]["message"], "Manutenção vencida há 10 dias");
    EXPECT_EQ(a[2]["overdue_amount"], 10);
    EXPECT_EQ(a[3]["plan_id"], late);
    EXPECT_EQ(a[3]["alert_type"], "overdue");
    EXPECT_EQ(a[3]["priority"], "high");
    EXPECT_EQ(a[3]["message"], "Manutenção vencida há 1 dias");
    EXPECT_EQ(a[3]["overdue_amount"], 1);
    EXPECT_EQ(a[3]["equipment_name"], "Caminhão");
    EXPECT_EQ(a[3]["maintenance_type"], "Preventiva");
}

// This list does no due calculation: the equipment has 0 hours, yet its hour plans appear. Only
// active plans of the caller's tenant with an accepted type are kept.
TEST_F(EngineTest, SimplifiedAlertList) {
    int64_t eq = make_equipment("SIM-1", 0, 0, std::nullopt, "Pá carregadeira");
    int64_t listed = make_plan(eq, "Óleo", "Horímetro", 250);
    // Unlike the engine, this list keeps a plan whose interval is zero.
    int64_t zero = make_plan(eq, "Sem intervalo", "Horas", 0);
    make_plan(eq, "Inativo", "Horímetro", 250, false);
    // The type has to be spelt exactly as stored for the listed plans, so this variant is left out
    // here although the engine takes it.
    make_plan(eq, "Minúsculo", "horimetro", 250);
    make_plan(eq, "Calendário", "Tempo", 30);
    int64_t foreign = make_equipment("SIM-X", 0, 0, other_tenant_);
    make_plan(foreign, "Alheio", "Horímetro", 250, true, other_tenant_);

    auto r = api("GET", "/alerts");
    ASSERT_EQ(r.status, 200) << r.body;
    auto a = r.json();
    ASSERT_EQ(a.size(), 2u) << a;
    EXPECT_EQ(a[0]["id"], std::to_string(listed) + "_" + std::to_string(eq));
    EXPECT_EQ(a[0]["equipment_name"], "Pá carregadeira");
    EXPECT_EQ(a[0]["equipment_prefix"], "SIM-1");
    EXPECT_EQ(a[0]["plan_name"], "Óleo");
    EXPECT_EQ(a[0]["alert_type"], "Previsto");
    EXPECT_EQ(a[0]["message"], "Manutenção preventiva programada (sistema simplificado)");
    EXPECT_EQ(a[0]["priority"], "Alta");
    EXPECT_EQ(a[0]["estimated_hours"], 3.5);
    EXPECT_EQ(a[1]["plan_id"], zero);
}

// Refusals come first; the later number 100000 and the final count of 1 also show that they
// created nothing.
TEST_F(EngineTest, WorkOrderFromAlert) {
    int64_t eq = make_equipment("GEN-1", 0, 0, std::nullopt, "Motoniveladora");
    int64_t plan = make_plan(eq, "Lubrificação", "Tempo", 30);
    int64_t foreign = make_equipment("GEN-X", 0, 0, other_tenant_);
    // Another tenant's plan gets the same 404 as an unknown id, so the answer does not reveal that
    // it exists.
    int64_t foreign_plan = make_plan(foreign, "Alheio", "Tempo", 30, true, other_tenant_);
    struct Case {
        Json body;
        int status;
        const char* detail;
    } refusals[] = {
        {Json::object(), 400, "plan_id é obrigatório"},
        {{{"plan_id", ""}}, 400, "plan_id é obrigatório"},
        {{{"plan_id", 99999}}, 404, "Plano de manutenção não encontrado"},
        {{{"plan_id", foreign_plan}}, 404, "Plano de manutenção não encontrado"},
    };
    for (const auto& c : refusals) {
        auto r = api("POST", "/generate-work-order-from-alert", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
    }

    auto made = api("POST", "/generate-work-order-from-alert", {{"plan_id", plan}});
    ASSERT_EQ(made.status, 200) << made.body;
    auto j = made.json();
    EXPECT_EQ(j["message"], "Ordem de serviço gerada com sucesso");
    // The title carries the equipment name here, whereas the engine's own orders carry the plan
    // name. The priority differs too, Média instead of Alta.
    EXPECT_EQ(j["work_order"]["title"], "Manutenção Preventiva - Motoniveladora");
    EXPECT_EQ(j["work_order"]["description"], "Manutenção preventiva conforme plano: Preventiva");
    EXPECT_EQ(j["work_order"]["priority"], "Média");
    EXPECT_EQ(j["work_order"]["status"], "Aberta");
    EXPECT_EQ(j["work_order"]["equipment_name"], "Motoniveladora");
    auto wo = row(models::work_orders, j["work_order_id"]);
    EXPECT_EQ(wo["estimated_hours"].double_or(0), 3.5);
    EXPECT_EQ(wo["number"].text_or(), "100000");
    // The material request is raised even without plan materials.
    EXPECT_EQ(count("stock_notifications", "work_order_id = ? AND message = ?",
                    {j["work_order_id"].get<int64_t>(),
                     "Materiais necessários para preventiva gerada via alerta - Motoniveladora (GEN-1). OS: 100000"}),
              1);

    // Asking again is not an error: the open order is returned with status 200 and no second one
    // is made.
    auto again = api("POST", "/generate-work-order-from-alert", {{"plan_id", plan}});
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["message"], "Já existe uma ordem de serviço aberta para este plano");
    EXPECT_EQ(again.json()["work_order_id"], j["work_order_id"]);
    EXPECT_EQ(count("work_orders"), 1);
}

// An estimate of 0 counts as none and is replaced by 2 hours, and a description on the plan takes
// the place of the generic sentence.
TEST_F(EngineTest, AlertWorkOrderWithoutEstimateTakesTwoHours) {
    int64_t eq = make_equipment("GEN-2", 0, 0);
    int64_t plan = make_plan(eq, "Lubrificação", "Tempo", 30);
    {
        // The block ends the session before the request, and the commit makes the change visible
        // to the route's own session.
        auto s = session();
        s.update(models::maintenance_plans, plan, {{"estimated_hours", 0.0}, {"description", "Lubrificar pinos"}});
        s.commit();
    }
    // The id is sent as text here and is accepted like the number in the test above.
    auto r = api("POST", "/generate-work-order-from-alert", {{"plan_id", std::to_string(plan)}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["work_order"]["description"], "Lubrificar pinos");
    EXPECT_EQ(row(models::work_orders, r.json()["work_order_id"])["estimated_hours"].double_or(0), 2.0);
}

}  // namespace
}  // namespace zorv::testing
