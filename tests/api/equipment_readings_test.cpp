// Hour-meter readings (both routes), the current reading, the merged history, weekly
// hours and the disabled update route.
#include "equipment_support.hpp"

namespace zorv::testing {
namespace {

// Sends hour-meter readings through the two entry routes and checks the answer, the log row and
// the equipment row that each leaves. A reading is accepted only above the current value, so the
// order of requests in a test decides which succeed. An accepted reading is stored before the
// engine runs, and stays if the engine fails. The read side merges logs, fuellings and work orders
// into one history, while weekly hours are kept apart from the meter. Requests from a second
// tenant check that equipment stays hidden from it.
class ReadingsTest : public EquipmentApiTest {
protected:
    std::string path(int64_t id, const std::string& rest = "/horimeter") { return "/equipment/" + std::to_string(id) + rest; }
};

// An equal value is refused with 400 because the comparison is strict, while a body with a
// missing, textual or null value fails earlier with 422.
TEST_F(ReadingsTest, ChangeRouteAcceptsOnlyHigherValues) {
    int64_t eq = make_equipment("HOR-1", 900, 1000);
    auto same = api("PUT", path(eq), {{"new_value", 1000}});
    EXPECT_EQ(same.status, 400);
    EXPECT_EQ(same.json()["detail"], "Novo valor deve ser maior que o atual");
    for (const Json& bad : {Json::object(), Json{{"new_value", "muito"}}, Json{{"new_value", nullptr}}})
        EXPECT_EQ(api("PUT", path(eq), bad).status, 422) << bad;

    auto ok = api("PUT", path(eq), {{"new_value", 1000.1}, {"recorded_by", "Operador"}, {"notes", "Turno A"}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["message"], "Horímetro atualizado com sucesso");
    EXPECT_EQ(ok.json()["equipment"]["current_horimeter"], 1000.1);
    EXPECT_FALSE(ok.json()["equipment"]["last_horimeter_update"].is_null());
    // No plans: the engine still answers its result object.
    EXPECT_EQ(ok.json()["maintenance_orders_created"]["orders_created"], 0);
    auto s = session();
    // The first row is taken without a filter: its previous value of 1000 belongs to the accepted
    // reading, as the refused ones wrote no log.
    auto log = s.query("SELECT previous_value, new_value, difference, recorded_by, notes FROM horimeter_logs").front();
    EXPECT_EQ(log["previous_value"].double_or(0), 1000.0);
    // 1000.1 - 1000 is not exactly 0.1 in binary floating point, hence the tolerance.
    EXPECT_NEAR(log["difference"].double_or(0), 0.1, 1e-9);
    EXPECT_EQ(log["recorded_by"].text_or(), "Operador");
    EXPECT_EQ(log["notes"].text_or(), "Turno A");
}

// A missing current value counts as 0, so the difference is the whole reading of 5. The defaults
// for a missing author and note are 'Sistema' and an empty text.
TEST_F(ReadingsTest, FirstReadingWithoutCurrentValueStartsFromZero) {
    int64_t eq = make_equipment("HOR-2", std::nullopt, std::nullopt);
    auto r = api("POST", path(eq), {{"new_value", 5}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["log"]["previous_value"], 0.0);
    EXPECT_EQ(r.json()["log"]["difference"], 5.0);
    EXPECT_EQ(r.json()["log"]["recorded_by"], "Sistema");
    EXPECT_EQ(r.json()["log"]["notes"], "");
}

// This route converts its input itself: numbers may come as text, and bad values give 400 with a
// message instead of the 422 of the PUT route.
TEST_F(ReadingsTest, EntryFormRoute) {
    int64_t eq = make_equipment("HOR-3", 1000, 1000);
    struct Case {
        Json body;
        std::string detail_prefix;
    } refusals[] = {
        {{{"new_value", "abc"}}, "Valor inválido: "},
        {{{"new_value", 1200}, {"recorded_date", "ontem"}}, "Valor inválido: "},
        {{{"new_value", 1000}}, "O novo valor (1000.0) deve ser maior que o valor atual (1000.0)"},
        {{{"new_value", "999.5"}}, "O novo valor (999.5) deve ser maior que o valor atual (1000.0)"},
    };
    for (const auto& c : refusals) {
        auto r = api("POST", path(eq), c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        // rfind with position 0 tests for a prefix. Conversion errors are compared only up to the
        // colon, since the rest of their text varies with the cause.
        EXPECT_EQ(r.json()["detail"].get<std::string>().rfind(c.detail_prefix, 0), 0u) << r.body;
    }
    auto not_json = call("POST", "/api/maintenance" + path(eq), nullptr,
                         {bearer(token_), {"Content-Type", "application/json"}});
    // An empty body reads as the defaults: a value of 0.
    EXPECT_EQ(not_json.status, 400);
    EXPECT_EQ(not_json.json()["detail"], "O novo valor (0.0) deve ser maior que o valor atual (1000.0)");
    // None of the refusals above may leave a log behind.
    EXPECT_EQ(count("horimeter_logs"), 0);
    // The request is built by hand because the body must be malformed JSON, which a Json value
    // cannot express.
    http::Request broken = http::Request::make("POST", "/api/maintenance" + path(eq), "{new_value: 5");
    broken.client = "127.0.0.1";
    broken.headers.add("Authorization", "Bearer " + token_);
    broken.headers.add("Content-Type", "application/json");
    auto b = raw(std::move(broken));
    EXPECT_EQ(b.status, 400);
    EXPECT_EQ(b.json()["detail"].get<std::string>().rfind("Valor inválido: ", 0), 0u) << b.body;

    auto r = api("POST", path(eq), {{"new_value", "1234.25"}, {"recorded_by", "Ana"}, {"notes", "Frente 2"},
                                    {"recorded_date", "2024-05-01T10:00:00Z"}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["message"], "Horímetro lançado com sucesso");
    // The supplied date is stored instead of the time of the request, and comes back with the same
    // clock time but without the Z.
    EXPECT_EQ(j["log"]["recorded_at"], "2024-05-01T10:00:00");
    EXPECT_EQ(j["log"]["equipment_id"], eq);
    EXPECT_EQ(j["log"]["new_value"], 1234.25);
    EXPECT_EQ(j["maintenance"]["orders_created"], 0);
    // The equipment's update time follows the supplied date as well, not the moment of entry.
    auto stored = models::equipments.row_json(row(models::equipments, eq));
    EXPECT_EQ(stored["last_horimeter_update"], "2024-05-01T10:00:00");
    EXPECT_EQ(stored["current_horimeter"], 1234.25);
}

// A jump from 0 to 250 at an interval of 100 passes 100 and 200, so two orders are made. This
// route joins the count to the sentence without a full stop, unlike the PUT route.
TEST_F(ReadingsTest, EntryFormMessageCountsOrders) {
    int64_t eq = make_equipment("HOR-4", 0, 0);
    make_plan(eq, "Troca de óleo", "Horímetro", 100);
    auto r = api("POST", path(eq), {{"new_value", 250}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Horímetro lançado com sucesso 2 ordem(ns) de manutenção preventiva criada(s).");
    EXPECT_EQ(r.json()["maintenance"]["orders_created"], 2);
}

TEST_F(ReadingsTest, ReadingStaysWhenTheEngineFails) {
    // A last work order number that is not a whole number makes the engine's numbering
    // fail after the reading was committed.
    int64_t eq = make_equipment("HOR-F", 0, 0);
    make_plan(eq, "Troca de óleo", "Horímetro", 100);
    // The engine reads the last order's number to work out the next one, and this text cannot be
    // converted.
    make_work_order(eq, "OS-ANTIGA", "Corretiva", "Aberta");
    auto put = api("PUT", path(eq), {{"new_value", 150}});
    EXPECT_EQ(put.status, 500);
    // 160 is accepted only as a value above 150, so this second request also depends on the first
    // reading having been kept.
    auto post = api("POST", path(eq), {{"new_value", 160}});
    EXPECT_EQ(post.status, 500);
    EXPECT_EQ(post.json()["detail"].get<std::string>().rfind("Erro ao lançar horímetro: ", 0), 0u) << post.body;
    // Both readings are there although both requests answered 500, and the old order is still the
    // only one.
    EXPECT_EQ(count("horimeter_logs", "equipment_id = ?", {eq}), 2);
    EXPECT_EQ(row(models::equipments, eq)["current_horimeter"].double_or(0), 160.0);
    EXPECT_EQ(count("work_orders"), 1);
}

TEST_F(ReadingsTest, CurrentReading) {
    int64_t eq = make_equipment("HOR-5", std::nullopt, std::nullopt);
    // Missing readings are reported as 0.0, not null; only last_log is null when there is no log.
    auto empty = api("GET", path(eq)).json();
    EXPECT_EQ(empty["current_horimeter"], 0.0);
    EXPECT_EQ(empty["initial_horimeter"], 0.0);
    EXPECT_EQ(empty["has_previous_logs"], false);
    EXPECT_EQ(empty["last_log"], nullptr);
    EXPECT_EQ(empty["equipment_prefix"], "HOR-5");

    api("POST", path(eq), {{"new_value", 10}, {"recorded_date", "2024-01-02T08:00:00"}});
    // Acceptance goes by value alone: 20 is above 10 and is taken, although its date is a day
    // earlier. The current reading and the last log therefore differ from here on.
    api("POST", path(eq), {{"new_value", 20}, {"recorded_date", "2024-01-01T08:00:00"}, {"notes", "atrasado"}});
    auto j = api("GET", path(eq)).json();
    EXPECT_EQ(j["current_horimeter"], 20.0);
    EXPECT_EQ(j["has_previous_logs"], true);
    // The latest by recording time, not by insertion.
    EXPECT_EQ(j["last_log"]["new_value"], 10.0);
    // Pins the number of fields in the log, so adding or dropping one shows up here.
    EXPECT_EQ(j["last_log"].size(), 7u);
}

// A work order without a reading of its own takes over the last known value, so it shows 150 to
// 150 with a difference of 0. Entries come newest first.
TEST_F(ReadingsTest, MergedHistory) {
    int64_t eq = make_equipment("HIS-1", 100, 100);
    // The parsed result is dereferenced unchecked, so the text passed in must be a valid date and
    // time.
    auto at = [](const char* t) { return *parse_datetime(t); };
    {
        auto s = session();
        // Written directly to the table, so the equipment row still says 100. The 150 shown for
        // the work order can therefore only come from this log.
        s.insert(models::horimeter_logs, {{"equipment_id", eq}, {"previous_value", 100.0}, {"new_value", 150.0},
                                          {"difference", 50.0}, {"recorded_at", at("2024-06-01T08:00:00")}});
        s.commit();
    }
    make_work_order(eq, "100000", "Corretiva", "Aberta", at("2024-06-01T09:00:00"));
    auto r = api("GET", path(eq, "/horimeter/history"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["total_logs"], 2);
    auto logs = j["logs"];
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0]["source"], "work_order");
    EXPECT_EQ(logs[0]["previous_value"], 150.0);
    EXPECT_EQ(logs[0]["new_value"], 150.0);
    EXPECT_EQ(logs[0]["difference"], 0.0);
    EXPECT_EQ(logs[0]["notes"], "OS 100000 - Troca de filtro (Corretiva / Normal / Aberta)");
    EXPECT_EQ(logs[1]["source"], "horimeter_log");
    EXPECT_EQ(logs[1]["previous_value"], 100.0);
    EXPECT_EQ(logs[1]["new_value"], 150.0);
    EXPECT_EQ(logs[1]["difference"], 50.0);
    EXPECT_EQ(logs[1]["recorded_at"], "2024-06-01T08:00:00");
}

// A fuelling that has a meter value joins the chain: 40 after the log's 30 gives a difference of
// 10.
TEST_F(ReadingsTest, HistoryWithFuellingsAndPaging) {
    int64_t eq = make_equipment("HIS-2", 0, 0);
    int64_t diesel = make_material("D001", 1000);
    auto at = [](const char* t) { return *parse_datetime(t); };
    {
        auto s = session();
        // The later event is inserted first, so the expected order has to come from the dates and
        // not from insertion.
        s.insert(models::fuelings, {{"equipment_id", eq}, {"material_id", diesel}, {"quantity", 150.0}, {"horimeter", 40.0},
                                    {"operator", "Carlos"}, {"notes", "Tanque cheio"}, {"date", at("2024-06-02T07:00:00")},
                                    {"tenant_id", tenant_}});
        s.insert(models::horimeter_logs, {{"equipment_id", eq}, {"previous_value", 0.0}, {"new_value", 30.0},
                                          {"difference", 30.0}, {"recorded_at", at("2024-06-01T07:00:00")}});
        s.commit();
    }
    auto all = api("GET", path(eq, "/horimeter/history")).json();
    ASSERT_EQ(all["logs"].size(), 2u);
    EXPECT_EQ(all["logs"][0]["source"], "fueling");
    EXPECT_EQ(all["logs"][0]["notes"], "Abastecimento de Óleo 15W40 - 150.0 | Tanque cheio");
    EXPECT_EQ(all["logs"][0]["recorded_by"], "Carlos");
    EXPECT_EQ(all["logs"][0]["previous_value"], 30.0);
    EXPECT_EQ(all["logs"][0]["difference"], 10.0);
    auto page = api("GET", path(eq, "/horimeter/history?skip=1&limit=5")).json();
    // The total counts all entries before paging, while the page holds just the one left after the
    // skip, the older log.
    EXPECT_EQ(page["total_logs"], 2);
    ASSERT_EQ(page["logs"].size(), 1u);
    EXPECT_EQ(page["logs"][0]["source"], "horimeter_log");
}

TEST_F(ReadingsTest, WeeklyHours) {
    int64_t eq = make_equipment("SEM-1", 0, 0);
    // A week that was never saved reads as zeros, not as a 404.
    auto empty = api("GET", "/api/equipment/" + std::to_string(eq) + "/weekly-hours?week=2025-W07").json();
    EXPECT_EQ(empty["total_hours"], 0.0);
    EXPECT_EQ(empty["monday"], 0.0);

    struct Case {
        Json body;
        int status;
        const char* detail;
    } refusals[] = {
        {{{"week", "2025-W07"}}, 400, "equipment_id e week são obrigatórios"},
        {{{"equipment_id", eq}, {"week", ""}}, 400, "equipment_id e week são obrigatórios"},
        {{{"equipment_id", 99999}, {"week", "2025-W07"}}, 404, "Equipamento não encontrado"},
    };
    // An empty week counts as missing, and an unknown equipment is reported only once both fields
    // are there.
    for (const auto& c : refusals) {
        auto r = api("POST", "/api/equipment/weekly-hours", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
    }

    // Text is converted and null counts as 0: 8 + 7.5 + 0 = 15.5.
    auto first = api("POST", "/api/equipment/weekly-hours",
                     {{"equipment_id", eq}, {"week", "2025-W07"}, {"monday", 8}, {"tuesday", "7.5"}, {"sunday", nullptr}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json()["message"], "Horas semanais salvas com sucesso");
    EXPECT_EQ(first.json()["weekly_hours"]["total_hours"], 15.5);
    // Saving the same week again replaces the whole row: days not sent go back to 0, so Monday's 8
    // is gone and the total is 4.
    auto second = api("POST", "/api/equipment/weekly-hours", {{"equipment_id", eq}, {"week", "2025-W07"}, {"friday", 4}});
    EXPECT_EQ(second.json()["message"], "Horas semanais atualizadas com sucesso");
    EXPECT_EQ(second.json()["weekly_hours"]["monday"], 0.0);
    EXPECT_EQ(second.json()["weekly_hours"]["total_hours"], 4.0);
    // Equipment and week together identify the row, so the second save must not add another.
    EXPECT_EQ(count("weekly_hours"), 1);
    auto read = api("GET", "/api/equipment/" + std::to_string(eq) + "/weekly-hours?week=2025-W07").json();
    EXPECT_EQ(read["friday"], 4.0);
    EXPECT_EQ(read.size(), 10u);
    // Weekly hours never move the hour-meter.
    EXPECT_EQ(row(models::equipments, eq)["current_horimeter"].double_or(-1), 0.0);
    // Another tenant reads zeros for this equipment and cannot write it.
    auto foreign = as(other_token_, "GET", "/api/maintenance/api/equipment/" + std::to_string(eq) + "/weekly-hours?week=2025-W07");
    EXPECT_EQ(foreign.json()["friday"], 0.0);
    EXPECT_EQ(as(other_token_, "POST", "/api/maintenance/api/equipment/weekly-hours",
                 {{"equipment_id", eq}, {"week", "2025-W07"}, {"friday", 9}})
                  .status,
              404);
}

// The route answers 200 but stores nothing: 50 is above 10 and would be accepted elsewhere, yet
// the meter stays at 10. An unknown equipment still gives 404.
TEST_F(ReadingsTest, DisabledUpdateRoute) {
    int64_t eq = make_equipment("DIS-1", 0, 10);
    auto r = api("POST", "/api/equipment/" + std::to_string(eq) + "/update-horimeter", {{"new_value", 50}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), Json({{"message", "Funcionalidade de horímetro temporariamente desabilitada"}}));
    EXPECT_EQ(row(models::equipments, eq)["current_horimeter"].double_or(0), 10.0);
    EXPECT_EQ(api("POST", "/api/equipment/99999/update-horimeter", Json::object()).status, 404);
}

// Each request would be valid for the owner, 20 being above 10, so the 404 can only come from the
// tenant check.
TEST_F(ReadingsTest, OtherTenantsEquipmentIsNotFound) {
    int64_t eq = make_equipment("ISO-1", 0, 10);
    struct Case {
        const char* method;
        std::string path;
        Json body;
    } cases[] = {
        {"PUT", path(eq), {{"new_value", 20}}},
        {"POST", path(eq), {{"new_value", 20}}},
        {"GET", path(eq), nullptr},
        {"GET", path(eq, "/horimeter/history"), nullptr},
        {"POST", "/api/equipment/" + std::to_string(eq) + "/update-horimeter", Json::object()},
    };
    for (const auto& c : cases) {
        // The full address is written out here, as the request goes out under the other tenant's
        // token and not through api().
        auto r = as(other_token_, c.method, "/api/maintenance" + c.path, c.body);
        EXPECT_EQ(r.status, 404) << c.method << " " << c.path;
        EXPECT_EQ(r.json()["detail"], "Equipamento não encontrado") << c.path;
    }
    // A 404 alone would not show that nothing was written, so the log table is checked too.
    EXPECT_EQ(count("horimeter_logs"), 0);
}

}  // namespace
}  // namespace zorv::testing
