// Request bodies through the whole application, as a logged-in user of a tenant: the first
// byte picks the route, the rest is the body (JSON readers, the batch replay of the offline
// queue, the validation answers). Runs on an SQLite file in a temporary folder.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/application.hpp"
#include "app/database/session.hpp"
#include "app/models/admin.hpp"
#include "app/models/tenant.hpp"
#include "app/services/accounts.hpp"
#include "app/startup.hpp"
#include "app/utils/json.hpp"

namespace {

struct Target {
    const char* method;
    const char* path;
};
constexpr Target kTargets[] = {
    {"POST", "/api/sync/bulk"},
    {"POST", "/api/maintenance/api/equipment"},
    {"POST", "/api/maintenance/api/work-orders"},
    {"POST", "/api/maintenance/equipment/1/horimeter"},
    {"PUT", "/api/maintenance/api/work-orders/1"},
    {"POST", "/api/warehouse/materials"},
    {"POST", "/api/warehouse/stock-movements"},
    {"POST", "/api/maintenance/plans"},
    {"POST", "/api/admin/auth/login"},
};

struct World {
    std::unique_ptr<zorv::Application> app;
    std::shared_ptr<zorv::db::Database> database;
    std::string token;

    World() {
        namespace fs = std::filesystem;
        std::string dir = (fs::temp_directory_path() / ("zorv_fuzz_" + std::to_string(getpid()))).string();
        fs::remove_all(dir);
        fs::create_directories(dir + "/data");
        zorv::Settings s;
        s.resource_dir = ZORV_SOURCE_DIR;
        s.data_dir = dir + "/data";
        s.database_url = "sqlite:///" + dir + "/data/zorv_pcm.db";
        s.pool.size = 2;
        database = std::make_shared<zorv::db::Database>(s.database_url, s.pool);
        app = std::make_unique<zorv::Application>(s, database);
        zorv::startup::run_all(*database);
        zorv::db::Session db(*database, std::nullopt, true);
        int64_t tenant = db.insert(zorv::models::tenants, {{"type", "PJ"}, {"code", "101"}, {"name", "Obra"}});
        std::string salt = zorv::accounts::generate_salt();
        db.insert(zorv::models::users, {{"username", "fuzz"},
                                        {"password_salt", salt},
                                        {"password_hash", zorv::accounts::hash_password("Fuzz!1234", salt)},
                                        {"tenant_id", tenant},
                                        {"is_admin", false},
                                        {"is_active", true}});
        db.commit();
        auto r = app->handle(zorv::http::Request::make("POST", "/api/admin/auth/login",
                                                       R"({"username":"fuzz","password":"Fuzz!1234"})"));
        if (auto j = zorv::parse_json(r.body); j && j->contains("token")) token = (*j)["token"].get<std::string>();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size == 0) return 0;
    const Target& t = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
    auto req = zorv::http::Request::make(t.method, t.path, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    req.client = "127.0.0.1";
    req.headers.add("Content-Type", "application/json");
    req.headers.add("Authorization", "Bearer " + world.token);
    auto res = world.app->handle(std::move(req));
    // Whatever the body, the API answers with a status and a JSON body (the sanitizers and
    // libFuzzer report crashes, leaks and hangs).
    if (res.status < 200 || res.status > 599 || !zorv::parse_json(res.body)) {
        std::fprintf(stderr, "%s %s answered %d: %s\n", t.method, t.path, res.status, res.body.c_str());
        __builtin_trap();
    }
    return 0;
}
