// A database made by an earlier release: the start-up migrates it, records the schema
// steps, and the rows it held answer as they did.
//
// releases/release_17d217a.db was made by that release's server started once on a fresh file
// (ADMIN_INITIAL_PASSWORD set to the fixture's password), with the equipment ESC-100 created
// and one hour-meter reading entered over HTTP, then stopped and vacuumed.
#include <filesystem>

#include "app/migrations.hpp"
#include "app/models/schema.hpp"
#include "app/startup.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// The answers that release gave for the equipment and its reading history.
const char* kShownBefore =
    R"({"id":1,"prefix":"ESC-100","name":"Escavadeira hidráulica","model":"EX-200","manufacturer":null,"year":null,"serial_number":null,"cost_center":null,"company_name":null,"cnpj":null,"company_legal_name":null,"status":"Operacional","mobilization_date":null,"demobilization_date":null,"initial_horimeter":1200.0,"current_horimeter":1262.5,"equipment_class":null,"category":null,"fleet":null,"monthly_quota":null,"last_horimeter_update":"2026-12-21T07:33:39.622853","location":null,"description":null,"created_at":"2026-12-21T07:33:39.130683","updated_at":"2026-12-21T07:33:39.623110","tenant_id":1})";
const char* kHistoryBefore =
    R"({"equipment_id":1,"equipment_prefix":"ESC-100","equipment_name":"Escavadeira hidráulica","initial_horimeter":1200.0,"current_horimeter":1262.5,"mobilization_date":null,"total_logs":1,"logs":[{"id":1,"previous_value":1200.0,"new_value":1262.5,"difference":62.5,"source":"horimeter_log","recorded_by":"Operador","recorded_at":"2026-12-21T07:33:39.622853","notes":"Turno A"}]})";

class StoredReleaseTest : public ApiTest {
protected:
    // Serves a copy of the stored file in place of the fixture's database; answers what the
    // start-up printed.
    std::string start_on_stored_copy() {
        app_.reset();
        database_.reset();
        std::string path = sqlite_dir_ + "/stored.db";
        fs::copy_file(fs::path(ZORV_SOURCE_DIR) / "tests/api/releases/release_17d217a.db", path,
                      fs::copy_options::overwrite_existing);
        std::string url = "sqlite:///" + path;
        settings_.database_url = url;
        database_ = std::make_shared<db::Database>(url, settings_.pool);
        app_ = std::make_unique<Application>(settings_, database_);
        ::testing::internal::CaptureStdout();
        startup::run_all(*database_);
        return ::testing::internal::GetCapturedStdout();
    }
    std::vector<int> recorded() {
        auto lease = database_->acquire();
        return migrations::applied(*lease);
    }
};

TEST_F(StoredReleaseTest, StartsMigratesAndAnswersAsBefore) {
    std::string out = start_on_stored_copy();
    EXPECT_EQ(out.find("⚠️"), std::string::npos) << out;
    EXPECT_EQ(out.find("👑"), std::string::npos) << out;
    std::vector<int> every;
    for (const auto& m : models::all_migrations())
        if (!m.every_start) every.push_back(m.version);
    std::sort(every.begin(), every.end());
    EXPECT_EQ(recorded(), every);
    {
        // The stored tables carry every index declared since that release.
        auto lease = database_->acquire();
        for (const auto* t : models::all_tables())
            for (const auto& ix : t->indexes())
                EXPECT_FALSE(
                    lease->execute("SELECT name FROM sqlite_master WHERE type = 'index' AND name = ?", {db::Value(ix.name)})
                        .empty())
                    << t->name() << "." << ix.name;
    }

    auto token = admin_token();
    ASSERT_FALSE(token.empty());
    auto list = call("GET", "/api/maintenance/equipment", nullptr, {bearer(token)});
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_EQ(list.json().size(), 1u) << list.body;
    int64_t id = list.json()[0]["id"].get<int64_t>();

    auto shown = call("GET", "/api/maintenance/equipment/" + std::to_string(id), nullptr, {bearer(token)});
    ASSERT_EQ(shown.status, 200) << shown.body;
    // Every key it answered then, with the same value (later releases may add columns).
    Json before = parse_json(kShownBefore).value();
    for (const auto& [key, value] : before.items()) EXPECT_EQ(shown.json()[key], value) << key;

    auto history = call("GET", "/api/maintenance/equipment/" + std::to_string(id) + "/horimeter/history", nullptr,
                        {bearer(token)});
    ASSERT_EQ(history.status, 200) << history.body;
    EXPECT_EQ(history.json(), parse_json(kHistoryBefore).value());

    // The migrated database keeps working: a new reading is taken on top of the old one.
    auto reading = call("POST", "/api/maintenance/equipment/" + std::to_string(id) + "/horimeter", {{"new_value", 1270}},
                        {bearer(token)});
    ASSERT_EQ(reading.status, 200) << reading.body;
    EXPECT_EQ(reading.json()["log"]["previous_value"], 1262.5);

    // A second start finds every step recorded: nothing is applied or printed again.
    app_.reset();
    app_ = std::make_unique<Application>(settings_, database_);
    ::testing::internal::CaptureStdout();
    startup::run_migrations(*database_);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(recorded(), every);
}

}  // namespace
}  // namespace zorv::testing
