// Work orders: numbering (also under concurrent openings), opening with a reading,
// status timestamps, closing, deletion, time logs, lists and tenant isolation.
#include <thread>

#include "app/services/work_orders.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

// Drives the work order routes as two tenants and checks both the answers and the rows left
// behind. The fixture gives each tenant an equipment; tests open orders through the API when the
// route's own rules matter, and insert rows directly when they need a chosen number, date or
// status. Refusals are followed by row counts in several tests, since a correct error could still
// leave something stored. Two tests open orders from several threads, once through the routes and
// once through the shared insert operation, to check that numbering holds under contention.
const std::string kApi = "/api/maintenance/api/work-orders";

class WorkOrderTest : public MaintenanceApiTest {
protected:
    // The base set-up runs first because the inserts below depend on it. The current hour meter of
    // 1200 is the value the reading tests compare against; the second equipment belongs to the
    // other tenant and serves the isolation tests.
    void SetUp() override {
        MaintenanceApiTest::SetUp();
        equipment_ = make_equipment(tenant_a_, "EX-01", {{"initial_horimeter", 1000.0}, {"current_horimeter", 1200.0}});
        other_equipment_ = make_equipment(tenant_b_, "CB-09");
    }
    // Holds just the three required fields, so a test can add, replace or erase one field and know
    // that this change caused the outcome.
    Json open_body(const std::string& title = "Vazamento hidráulico") {
        return {{"title", title}, {"type", "Corretiva"}, {"equipment_id", equipment_}};
    }
    // A failed status is reported without stopping the test, since a helper that returns a value
    // cannot use ASSERT. The parsed answer is handed back so callers can take the id and number
    // from it.
    Json open_ok(Json body) {
        auto r = a("POST", kApi, body);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    int64_t equipment_ = 0, other_equipment_ = 0;
};

TEST_F(WorkOrderTest, NumbersAreOneSequenceForAllTenantsFromTheHighestId) {
    // With no orders stored, numbering starts at 100000. Tenant B's order below gets 100001, which
    // shows that the sequence is shared and not kept per tenant.
    auto first = open_ok(open_body());
    EXPECT_EQ(first["number"], "100000");
    EXPECT_EQ(first["status"], "Aberta");
    EXPECT_EQ(first["priority"], "Normal");
    EXPECT_EQ(first["tenant_id"], tenant_a_);
    auto other = b("POST", kApi, {{"title", "Pneu"}, {"type", "Corretiva"}, {"equipment_id", other_equipment_}});
    ASSERT_EQ(other.status, 200) << other.body;
    EXPECT_EQ(other.json()["number"], "100001");

    // The row with the highest id decides, not the highest number.
    make_work_order(tenant_b_, other_equipment_, "100090");
    // Inserted last, this row has the highest id, so the next number is 100050 + 1 = 100051, even
    // though 100090 is already in the table.
    make_work_order(tenant_b_, other_equipment_, "100050");
    EXPECT_EQ(open_ok(open_body())["number"], "100051");
}

TEST_F(WorkOrderTest, ANumberAlreadyTakenByAnOlderRowIsSkipped) {
    // The insertion order matters: 100051 goes in first, so 100050 has the higher id and becomes
    // the base for the next number.
    make_work_order(tenant_a_, equipment_, "100051");
    make_work_order(tenant_a_, equipment_, "100050");
    // By the rule the next number is 100051, which an older row holds.
    EXPECT_EQ(open_ok(open_body())["number"], "100052");
    // The order just opened holds 100052 and is now the newest row, so numbering goes on from
    // there without another skip.
    EXPECT_EQ(open_ok(open_body())["number"], "100053");
}

TEST_F(WorkOrderTest, ALastNumberThatIsNotWholeFailsOrRestartsOnRequest) {
    make_work_order(tenant_a_, equipment_, "OS-7");
    // Both calls only compute a number and insert no row, so the second still sees "OS-7" as the
    // last one. By default such a number is an error; passing true restarts the sequence at
    // 100000.
    auto s = session();
    EXPECT_THROW(next_work_order_number(s), std::runtime_error);
    EXPECT_EQ(next_work_order_number(s, true), "100000");
}

TEST_F(WorkOrderTest, ConcurrentOpeningsThroughTheRoutesAllSucceedWithDistinctNumbers) {
    constexpr int kThreads = 8, kEach = 6;
    // One list per thread, all created before the threads start. Each thread appends to its own
    // list and the outer vector does not grow, so no lock is needed.
    std::vector<std::vector<Reply>> replies(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) replies[t].push_back(a("POST", kApi, open_body("OS paralela")));
            });
        // The replies may be read only after the joins, because until then the threads are still
        // writing to them.
        for (auto& th : threads) th.join();
    }
    std::set<std::string> numbers;
    for (const auto& list : replies)
        for (const auto& r : list) {
            // Assertions run here on the main thread, after the requests, and show the body of the
            // first reply that failed.
            ASSERT_EQ(r.status, 200) << r.body;
            numbers.insert(r.json()["number"].get<std::string>());
        }
    // The set drops duplicates, so 48 entries mean that 8 threads with 6 openings each got 48
    // different numbers.
    EXPECT_EQ(numbers.size(), size_t{kThreads * kEach});
    EXPECT_EQ(*numbers.begin(), "100000");
    // The lowest is 100000 and the highest 100047. Together with 48 distinct values this proves
    // there are no gaps. The set sorts as text, which matches numeric order because all these
    // numbers have six digits.
    EXPECT_EQ(*numbers.rbegin(), std::to_string(100000 + kThreads * kEach - 1));
}

TEST_F(WorkOrderTest, ConcurrentInsertionsEachWithItsOwnSessionAllSucceed) {
    // As the engine and the plan and alert routes do: the shared operation, one unit of
    // work per caller.
    constexpr int kThreads = 8, kEach = 6;
    std::vector<std::vector<std::string>> numbers(kThreads);
    // Shared by all the threads, so it must be atomic, unlike the number lists, which have one
    // writer each.
    std::atomic<int> failures{0};
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    // An exception leaving a thread function would end the whole test process, so
                    // it is counted here and checked after the joins.
                    try {
                        // A new session for each insertion keeps the units of work separate, and
                        // it ends with the iteration. Sharing one between threads would remove the
                        // contention this test is about.
                        db::Session s(*database_, std::nullopt, true);
                        std::string number;
                        // The operation picks the number itself and hands it back through the last
                        // argument; the caller supplies the tenant because no request is there to
                        // provide it.
                        insert_work_order(s,
                                          {{"title", "Preventiva"}, {"type", "Preventiva"}, {"equipment_id", equipment_},
                                           {"tenant_id", tenant_a_}},
                                          &number);
                        numbers[t].push_back(number);
                    } catch (const std::exception&) {
                        ++failures;
                    }
                }
            });
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    std::set<std::string> distinct;
    for (const auto& list : numbers) distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
    // The row count complements the set of numbers: it shows that the insertions were really
    // stored and that retries, if there were any, left no extra rows.
    EXPECT_EQ(count("work_orders"), kThreads * kEach);
}

TEST_F(WorkOrderTest, OpeningRefusesBodiesOutsideTheVocabularies) {
    struct Case {
        const char* key;
        Json value;
        const char* msg;
    };
    const std::vector<Case> cases{
        {"type", "Emergencial", "Type must be one of ['Preventiva', 'Corretiva', 'Preditiva']"},
        {"priority", "Urgente", "Priority must be one of ['Baixa', 'Normal', 'Alta', 'Crítica']"},
        {"maintenance_cause", "Chuva",
         "Maintenance cause must be one of ['Falha operacional', 'Desgaste natural', 'Ambas']"},
        {"equipment_id", "abc", "Input should be a valid integer, unable to parse string as an integer"},
        {"estimated_hours", "muitas", "Input should be a valid number, unable to parse string as a number"},
    };
    for (const auto& c : cases) {
        // Every case starts from a fresh valid body and spoils one field, which is why exactly one
        // error is expected, located at that field.
        Json body = open_body();
        body[c.key] = c.value;
        auto r = a("POST", kApi, body);
        ASSERT_EQ(r.status, 422) << c.key << " " << r.body;
        auto detail = r.json()["detail"];
        ASSERT_EQ(detail.size(), 1u) << r.body;
        EXPECT_EQ(detail[0]["loc"], Json::array({"body", c.key}));
        EXPECT_EQ(detail[0]["msg"], c.msg);
    }
    // These are the required fields. Leaving one out is reported with the type "missing", unlike a
    // value that is present but unacceptable.
    for (const char* missing : {"title", "type", "equipment_id"}) {
        Json body = open_body();
        body.erase(missing);
        auto r = a("POST", kApi, body);
        ASSERT_EQ(r.status, 422) << missing;
        EXPECT_EQ(r.json()["detail"][0]["type"], "missing");
    }
    // A null cause is allowed.
    Json body = open_body();
    body["maintenance_cause"] = nullptr;
    EXPECT_EQ(a("POST", kApi, body).status, 200);
    // The one row is the order with the null cause, so none of the refused bodies above was
    // stored.
    EXPECT_EQ(count("work_orders"), 1);

    // A work order with a material request keeps it: the request is refused, not broken.
    auto requested = open_ok(open_body());
    int64_t plan = make_plan(tenant_a_, equipment_, "Troca de óleo");
    // This notification ties the order to a material request, which is enough to block the
    // deletion even though the order is still open and has no request items.
    insert(models::stock_notifications, {{"work_order_id", requested["id"].get<int64_t>()}, {"equipment_id", equipment_},
                                         {"maintenance_plan_id", plan}, {"tenant_id", tenant_a_}});
    auto kept = a("DELETE", kApi + "/" + std::to_string(requested["id"].get<int64_t>()));
    EXPECT_EQ(kept.status, 400);
    EXPECT_EQ(kept.json()["detail"], "Não é possível excluir uma ordem de serviço com solicitações de materiais vinculadas");
    // Both orders remain: the one with the null cause and the one whose deletion was refused.
    EXPECT_EQ(count("work_orders"), 2);
}

TEST_F(WorkOrderTest, OpeningWithAReadingChecksItBeforeStoringAnything) {
    struct Case {
        int64_t equipment;
        Json horimeter;
        int status;
        const char* detail;
    };
    // A reading must be strictly greater than the current one, so 1200 against 1200 is refused
    // just like 900. The integer 900 appears in the message as 900.0. Another tenant's equipment
    // is answered exactly like an id that does not exist.
    const std::vector<Case> refused{
        {equipment_, 1200.0, 400, "O valor de horímetro informado (1200.0) deve ser maior que o valor atual (1200.0)"},
        {equipment_, 900, 400, "O valor de horímetro informado (900.0) deve ser maior que o valor atual (1200.0)"},
        {equipment_, "muito", 400, "Valor de horímetro inválido"},
        {other_equipment_, 1500.0, 404, "Equipamento não encontrado para registrar horímetro"},
        {999999, 1500.0, 404, "Equipamento não encontrado para registrar horímetro"},
    };
    for (const auto& c : refused) {
        Json body = open_body();
        body["equipment_id"] = c.equipment;
        body["horimeter"] = c.horimeter;
        auto r = a("POST", kApi, body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.json()["detail"], c.detail);
    }
    // No order, no log and an unchanged hour meter: the reading is checked before the order is
    // written, so a refusal leaves nothing half done.
    EXPECT_EQ(count("work_orders"), 0);
    EXPECT_EQ(count("horimeter_logs"), 0);
    EXPECT_DOUBLE_EQ(row(models::equipments, equipment_)->operator[]("current_horimeter").double_or(0), 1200.0);
}

TEST_F(WorkOrderTest, OpeningWithAReadingRecordsItAndMovesTheEquipment) {
    Json body = open_body();
    // Above the current 1200, so it is accepted, and the logged difference is 1260.5 - 1200 =
    // 60.5.
    body["horimeter"] = 1260.5;
    auto wo = open_ok(body);
    {
    // The inner block ends this session before the next order is opened through the API.
    auto s = session();
    auto logs = s.query("SELECT previous_value, new_value, difference, recorded_by, notes FROM horimeter_logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_DOUBLE_EQ(logs.front()["previous_value"].double_or(0), 1200.0);
    EXPECT_DOUBLE_EQ(logs.front()["new_value"].double_or(0), 1260.5);
    EXPECT_DOUBLE_EQ(logs.front()["difference"].double_or(0), 60.5);
    // With no requester in the body, the log is signed with this fixed system name. The note
    // quotes the number of the order, so that number must be known by the time the log is written.
    EXPECT_EQ(logs.front()["recorded_by"].text_or(), "Sistema - Abertura de OS");
    EXPECT_EQ(logs.front()["notes"].text_or(), "Horímetro registrado ao abrir OS #" + wo["number"].get<std::string>());
    EXPECT_DOUBLE_EQ(s.find(models::equipments, equipment_, unscoped())->operator[]("current_horimeter").double_or(0), 1260.5);
    }

    // The requester signs the reading when named.
    Json named = open_body();
    // The first opening moved the equipment to 1260.5, so this reading has to exceed that value
    // and not the original 1200.
    named["horimeter"] = 1300;
    named["requested_by"] = "João Operador";
    open_ok(named);
    EXPECT_EQ(count("horimeter_logs", "recorded_by = ?", {"João Operador"}), 1);
}

TEST_F(WorkOrderTest, OpeningOnAnEquipmentOfAnotherTenantIsRefused) {
    // No reading is sent, so this is the equipment check of the opening itself; its message is
    // shorter than the one given when a reading is to be recorded.
    Json body = open_body();
    body["equipment_id"] = other_equipment_;
    auto r = a("POST", kApi, body);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["detail"], "Equipamento não encontrado");
    EXPECT_EQ(count("work_orders"), 0);
}

TEST_F(WorkOrderTest, StatusChangesStampStartAndCompletionOnce) {
    auto wo = open_ok(open_body());
    std::string path = kApi + "/" + std::to_string(wo["id"].get<int64_t>());

    auto started = a("PUT", path, {{"status", "Em andamento"}});
    ASSERT_EQ(started.status, 200) << started.body;
    // Kept as the reference for the rest of the test: repeating the status, and later reopening,
    // must return this same start.
    Json first_start = started.json()["started_at"];
    ASSERT_TRUE(first_start.is_string());
    auto again = a("PUT", path, {{"status", "Em andamento"}});
    EXPECT_EQ(again.json()["started_at"], first_start);

    // Closing sets the completion stamp itself, so the date sent along with the status must lose.
    auto closed = a("PUT", path, {{"status", "Fechada"}, {"completed_at", "2020-01-01T09:00:00"}});
    ASSERT_EQ(closed.status, 200);
    std::string completed = closed.json()["completed_at"];
    EXPECT_NE(completed, "2020-01-01T09:00:00");
    // ISO timestamps sort as text in time order. Comparing with just the start's ten-character
    // date also holds when both fall on the same day, because the longer string sorts after its
    // own prefix.
    EXPECT_GT(completed, first_start.get<std::string>().substr(0, 10));

    // Reopening keeps both stamps; with no status rule applying, a sent stamp is stored.
    auto reopened = a("PUT", path, {{"status", "Aberta"}, {"completed_at", "2021-05-02T10:00:00"}});
    EXPECT_EQ(reopened.json()["status"], "Aberta");
    EXPECT_EQ(reopened.json()["started_at"], first_start);
    EXPECT_EQ(reopened.json()["completed_at"], "2021-05-02T10:00:00");

    // Feminine "Concluída" is not one of the order statuses, so it fails validation before any
    // stamping rule can apply.
    auto bad = a("PUT", path, {{"status", "Concluída"}});
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(bad.json()["detail"][0]["msg"], "Status must be one of ['Aberta', 'Em andamento', 'Fechada']");

    // An update without a status changes just the fields it carries; the title checked at the end
    // was not sent and must survive.
    auto fields = a("PUT", path, {{"cost", 1250.5}, {"actual_hours", 3}, {"notes", "Trocado o retentor"}});
    EXPECT_EQ(fields.json()["cost"], 1250.5);
    EXPECT_EQ(fields.json()["actual_hours"], 3.0);
    EXPECT_EQ(fields.json()["notes"], "Trocado o retentor");
    EXPECT_EQ(fields.json()["title"], "Vazamento hidráulico");
}

TEST_F(WorkOrderTest, ClosingSettlesTheMaterialRequests) {
    auto wo = open_ok(open_body());
    int64_t id = wo["id"];
    int64_t plan = make_plan(tenant_a_, equipment_, "Troca de óleo 250h");
    int64_t oil = make_material(tenant_a_, "M0001", "Óleo 15W40", 50);
    int64_t filter = make_material(tenant_a_, "M0002", "Filtro de óleo", 5);
    // Creates one material request for the order, with one item per given status. An empty list
    // gives a request without items.
    auto notification = [&](std::vector<std::string> item_statuses) {
        int64_t n = insert(models::stock_notifications, {{"work_order_id", id}, {"equipment_id", equipment_},
                                                         {"maintenance_plan_id", plan}, {"tenant_id", tenant_a_}});
        for (const auto& st : item_statuses)
            insert(models::stock_notification_items, {{"notification_id", n}, {"material_id", oil}, {"quantity_needed", 1.0},
                                                      {"quantity_available", 1.0}, {"status", st}, {"tenant_id", tenant_a_}});
        (void)filter;
        return n;
    };
    // One pending item is enough to make the request "Cancelada" on closing, even though the other
    // item was delivered.
    int64_t mixed = notification({"Entregue", "Pendente"});
    int64_t delivered = notification({"Entregue", "Entregue"});
    // With no items there is nothing undelivered, so this request ends as "Atendida", like the
    // fully delivered one.
    int64_t empty = notification({});

    // A single status change settles all three requests, since they belong to the same order.
    auto r = a("PUT", kApi + "/" + std::to_string(id), {{"status", "Fechada"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(row(models::stock_notifications, mixed)->operator[]("status").text_or(), "Cancelada");
    EXPECT_EQ(row(models::stock_notifications, delivered)->operator[]("status").text_or(), "Atendida");
    EXPECT_EQ(row(models::stock_notifications, empty)->operator[]("status").text_or(), "Atendida");
}

TEST_F(WorkOrderTest, DeletionRefusesWorkInProgressAndRemovesTimeLogs) {
    auto busy = open_ok(open_body());
    std::string busy_path = kApi + "/" + std::to_string(busy["id"].get<int64_t>());
    // The order has to be moved out of its initial status first, because the refusal depends on
    // work being in progress.
    a("PUT", busy_path, {{"status", "Em andamento"}});
    auto refused = a("DELETE", busy_path);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["detail"], "Não é possível excluir uma ordem de serviço em andamento");

    for (const char* status : {"Aberta", "Fechada"}) {
        auto wo = open_ok(open_body());
        std::string path = kApi + "/" + std::to_string(wo["id"].get<int64_t>());
        // New orders start as "Aberta", so only the second round needs a status change before
        // deletion.
        if (std::string(status) == "Fechada") a("PUT", path, {{"status", "Fechada"}});
        // Adds a log so that the deletion has something to remove; otherwise the zero count below
        // would prove nothing.
        a("POST", path + "/time-logs",
          {{"technician", "Carlos"}, {"start_time", "2024-03-01T08:00:00"}, {"end_time", "2024-03-01T09:00:00"}});
        auto r = a("DELETE", path);
        EXPECT_EQ(r.status, 200) << status;
        EXPECT_EQ(r.json()["message"], "Ordem de serviço excluída com sucesso");
        EXPECT_EQ(a("GET", path).status, 404);
        EXPECT_EQ(count("time_logs", "work_order_id = ?", {wo["id"].get<int64_t>()}), 0);
    }
    // The order in progress is the sole survivor; both orders created in the loop are gone.
    EXPECT_EQ(count("work_orders"), 1);
}

TEST_F(WorkOrderTest, TimeLogsAddUpToTheActualHours) {
    auto wo = open_ok(open_body());
    std::string path = kApi + "/" + std::to_string(wo["id"].get<int64_t>());
    auto first = a("POST", path + "/time-logs",
                   {{"technician", "Carlos"}, {"start_time", "2024-03-01T08:00:00"}, {"end_time", "2024-03-01T09:30:00"},
                    {"activity_description", "Desmontagem"}});
    ASSERT_EQ(first.status, 200) << first.body;
    // The hours come from the two times and not from the caller: 08:00 to 09:30 is 1.5, and 13:00
    // to 15:15 below is 2.25.
    EXPECT_EQ(first.json()["hours_worked"], 1.5);
    EXPECT_EQ(first.json()["start_time"], "2024-03-01T08:00:00");
    EXPECT_EQ(first.json()["activity_description"], "Desmontagem");
    auto second = a("POST", path + "/time-logs",
                    {{"technician", "Ana"}, {"start_time", "2024-03-01T13:00:00"}, {"end_time", "2024-03-01T15:15:00"}});
    EXPECT_EQ(second.json()["hours_worked"], 2.25);
    // The order's total follows the logs without a separate update: 1.5 + 2.25 = 3.75.
    EXPECT_EQ(a("GET", path).json()["actual_hours"], 3.75);

    auto logs = a("GET", path + "/time-logs").json();
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[1]["technician"], "Ana");
    // The stored logs carry the work order's tenant, which stays out of the answer: that
    // tenant's productivity counts them, the other's does not.
    std::vector<std::string> keys;
    for (const auto& [key, value] : logs[1].items()) keys.push_back(key);
    // The comparison covers the order of the keys as well as their names, so adding, removing or
    // moving a field in the answer breaks it.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "work_order_id", "technician", "start_time", "end_time", "hours_worked",
                                              "activity_description", "date"}));
    EXPECT_EQ(count("time_logs", "tenant_id = ?", {tenant_a_}), 2);
    EXPECT_EQ(a("GET", "/api/reports/technician-productivity").json().size(), 2u);
    EXPECT_EQ(b("GET", "/api/reports/technician-productivity").json(), Json::array());

    // One body has a start that is not a date, the other has no technician.
    for (const Json& body : {Json{{"technician", "Ana"}, {"start_time", "ontem"}, {"end_time", "2024-03-01T15:15:00"}},
                             Json{{"start_time", "2024-03-01T13:00:00"}, {"end_time", "2024-03-01T15:15:00"}}}) {
        EXPECT_EQ(a("POST", path + "/time-logs", body).status, 422) << body.dump();
    }
    // The total is unchanged, so neither refused log was counted.
    EXPECT_EQ(a("GET", path).json()["actual_hours"], 3.75);
}

TEST_F(WorkOrderTest, ListFiltersCombine) {
    int64_t tech = insert(models::technicians, {{"name", "Rafael Mecânico"}, {"function", "Mecânico"}, {"hourly_rate", 80.0}});
    int64_t second_equipment = make_equipment(tenant_a_, "EX-02");
    // The three dates test the edges of a day: the first two rows fall within 5 March, the second
    // in its last second, and the third starts exactly at midnight on the 6th.
    make_work_order(tenant_a_, equipment_, "200001",
                    {{"status", "Fechada"}, {"technician_id", tech}, {"created_at", *parse_datetime("2024-03-05T10:00:00")}});
    make_work_order(tenant_a_, equipment_, "200002",
                    {{"assigned_to", "Equipe B"}, {"created_at", *parse_datetime("2024-03-05T23:59:59")}});
    make_work_order(tenant_a_, second_equipment, "200003", {{"created_at", *parse_datetime("2024-03-06T00:00:00")}});
    // Shares its opening time with the first row but belongs to tenant B, so it would show up in
    // the date filter if the tenant were not applied.
    make_work_order(tenant_b_, other_equipment_, "200004", {{"created_at", *parse_datetime("2024-03-05T10:00:00")}});

    // Reduces a listing to its order numbers in the order received, so the comparisons check
    // sorting as well as filtering.
    auto numbers = [&](const std::string& query) {
        auto r = a("GET", kApi + query);
        EXPECT_EQ(r.status, 200) << query << r.body;
        std::vector<std::string> out;
        for (const auto& w : r.json()) out.push_back(w["number"]);
        return out;
    };
    using V = std::vector<std::string>;
    // Newest first: the page that opens the list shows the work that came in last.
    EXPECT_EQ(numbers(""), (V{"200003", "200002", "200001"}));
    EXPECT_EQ(numbers("?status=Fechada"), (V{"200001"}));
    // An empty status, and likewise an equipment id of 0 below, means no filter rather than a
    // search that matches nothing.
    EXPECT_EQ(numbers("?status="), (V{"200003", "200002", "200001"}));
    EXPECT_EQ(numbers("?equipment_id=" + std::to_string(second_equipment)), (V{"200003"}));
    EXPECT_EQ(numbers("?equipment_id=0"), (V{"200003", "200002", "200001"}));
    EXPECT_EQ(numbers("?technician_id=" + std::to_string(tech)), (V{"200001"}));
    EXPECT_EQ(numbers("?number=200002"), (V{"200002"}));
    EXPECT_EQ(numbers("?opened_date=2024-03-05"), (V{"200002", "200001"}));
    // The time in the filter is ignored and the whole day is used, otherwise the order opened at
    // 10:00 or the one at 23:59:59 would drop out.
    EXPECT_EQ(numbers("?opened_date=2024-03-05T15:00:00&equipment_id=" + std::to_string(equipment_)),
              (V{"200002", "200001"}));
    // 30 February is not a real date, so the filter is dropped and the full list comes back
    // instead of an error.
    EXPECT_EQ(numbers("?opened_date=2024-02-30"), (V{"200003", "200002", "200001"}));
    // Pages follow one another without a gap or a repeat.
    EXPECT_EQ(numbers("?skip=0&limit=2"), (V{"200003", "200002"}));
    EXPECT_EQ(numbers("?skip=2&limit=2"), (V{"200001"}));
    EXPECT_EQ(numbers("?skip=1&limit=1"), (V{"200002"}));
    // A filtered list is paged after filtering.
    EXPECT_EQ(numbers("?equipment_id=" + std::to_string(equipment_) + "&skip=1&limit=1"), (V{"200001"}));
    EXPECT_EQ(numbers("?status=Aberta&limit=1"), (V{"200003"}));

    auto list = a("GET", kApi).json();
    // The name comes from the linked technician if there is one, otherwise from the assigned team,
    // and is null when neither is set.
    EXPECT_EQ(list[2]["technician_name"], "Rafael Mecânico");
    EXPECT_EQ(list[1]["technician_name"], "Equipe B");
    EXPECT_EQ(list[0]["technician_name"], nullptr);
    EXPECT_EQ(list[2]["equipment_name"], "Escavadeira EX-01");
    EXPECT_EQ(list[2]["equipment_prefix"], "EX-01");
    EXPECT_EQ(list[2]["created_at"], "2024-03-05T10:00:00");
    EXPECT_EQ(list[2]["cost"], 0.0);
}

TEST_F(WorkOrderTest, HistoryAndFilterOptionsShowOnlyTheTenantsRows) {
    // The sole closed order of tenant A, and therefore the single entry expected in both
    // histories. The next row is not closed and has an empty assignee; the third is closed but
    // belongs to tenant B.
    make_work_order(tenant_a_, equipment_, "300001",
                    {{"status", "Fechada"}, {"assigned_to", "Equipe A"}, {"completed_at", *parse_datetime("2024-04-01T17:00:00")}});
    make_work_order(tenant_a_, equipment_, "300002", {{"assigned_to", ""}});
    make_work_order(tenant_b_, other_equipment_, "300003", {{"status", "Fechada"}, {"assigned_to", "Equipe Beta"}});

    auto history = a("GET", "/maintenance/history").json();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["title"], "OS 300001");
    EXPECT_EQ(history[0]["completed_at"], "2024-04-01T17:00:00");

    auto detailed = a("GET", "/maintenance/history/list").json();
    ASSERT_EQ(detailed.size(), 1u);
    EXPECT_EQ(detailed[0]["equipment_name"], "Escavadeira EX-01");
    EXPECT_EQ(detailed[0]["equipment_model"], nullptr);
    EXPECT_EQ(detailed[0]["cost"], 0.0);

    auto options = a("GET", "/maintenance/filter-options").json();
    EXPECT_EQ(options["equipments"], Json::array({{{"id", equipment_}, {"name", "Escavadeira EX-01"}}}));
    // The empty assignee is left out instead of becoming a blank option, and tenant B's team does
    // not appear.
    EXPECT_EQ(options["technicians"], Json::array({{{"name", "Equipe A"}}}));
    // The filter options use a vocabulary of their own: "Emergencial" is listed here, although
    // opening an order with that type is refused. Do not derive one list from the other.
    EXPECT_EQ(options["types"][2]["label"], "Emergencial");
    EXPECT_EQ(options["priorities"][1], (Json{{"value", "medium"}, {"label", "Média"}}));
}

TEST_F(WorkOrderTest, AWorkOrderOfAnotherTenantIsNotFoundOnAnyRoute) {
    auto wo = open_ok(open_body());
    std::string path = kApi + "/" + std::to_string(wo["id"].get<int64_t>());
    struct Case {
        const char* method;
        std::string target;
        Json body;
    };
    // The bodies are valid, so the refusal comes from the tenant check and not from validation.
    const std::vector<Case> cases{
        {"GET", path, nullptr},
        {"PUT", path, {{"status", "Fechada"}}},
        {"DELETE", path, nullptr},
        {"POST", path + "/time-logs",
         {{"technician", "X"}, {"start_time", "2024-03-01T08:00:00"}, {"end_time", "2024-03-01T09:00:00"}}},
        {"GET", path + "/time-logs", nullptr},
        {"GET", path + "/print", nullptr},
    };
    for (const auto& c : cases) {
        auto r = b(c.method, c.target, c.body);
        EXPECT_EQ(r.status, 404) << c.method << " " << c.target << " " << r.body;
        EXPECT_EQ(r.json()["detail"], "Ordem de serviço não encontrada");
    }
    // The list route has no single order to miss, so it answers tenant B with an empty list
    // instead of a 404.
    EXPECT_TRUE(b("GET", kApi).json().empty());
    // The refused closing and deletion had no effect, and the count below shows the same for the
    // time log.
    EXPECT_EQ(a("GET", path).json()["status"], "Aberta");
    EXPECT_EQ(count("time_logs"), 0);
    // Without a login there is no request tenant.
    EXPECT_EQ(get(kApi).status, 401);
}

TEST_F(WorkOrderTest, PagesNeedALogin) {
    for (const char* page : {"/maintenance/work-orders", "/maintenance/labor"}) {
        auto anonymous = get(page, {{"Accept", "text/html"}});
        EXPECT_EQ(anonymous.status, 302) << page;
        EXPECT_EQ(anonymous.header("Location"), "/admin/login");
    }
    // The same address serves JSON to the history test; the Accept header is what makes it behave
    // as a page and redirect.
    auto history = call("GET", "/maintenance/history", nullptr, {{"Accept", "text/html"}});
    EXPECT_EQ(history.status, 302);

    const std::vector<std::pair<std::string, std::string>> pages{
        {"/maintenance/work-orders", "Ordens de serviço"},
        {"/maintenance/history", "Histórico de manutenção"},
        {"/maintenance/labor", "Mão de obra"},
        {"/maintenance/plans", "Planos de manutenção"},
        {"/maintenance/schedules", "Cronograma de manutenção"},
    };
    for (const auto& [page, title] : pages) {
        // Sends the token together with the HTML Accept header, since the history address would
        // otherwise answer with data instead of a page.
        auto r = call("GET", page, nullptr, {bearer(token_a_), {"Accept", "text/html"}});
        EXPECT_EQ(r.status, 200) << page << r.body.substr(0, 200);
        // The title is checked besides the status, so that a different page answered with 200 does
        // not pass.
        EXPECT_NE(r.body.find(title), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace zorv::testing
