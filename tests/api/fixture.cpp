/*
 * Gives each test a database and an application of its own and carries requests through them in
 * process. SetUp opens database_ on a new SQLite file or PostgreSQL schema, builds app_ on
 * app_database_ and then runs the start-up tasks; TearDown lets go of the application and the
 * pools before it removes what they used. A request built by call goes through raw, which hands it
 * to the application and holds the answer against the API document before the test sees it. The
 * helpers that make or count rows bypass the routes and work on database_ directly.
 */
#include "fixture.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "app/database/connection.hpp"
#include "app/models/admin.hpp"
#include "app/models/tenant.hpp"
#include "app/services/accounts.hpp"
#include "app/services/openapi.hpp"
#include "app/startup.hpp"
#include "json_schema_check.hpp"

namespace zorv::testing {

namespace fs = std::filesystem;

bool using_postgres() {
    const char* v = std::getenv("ZORV_TEST_DB");
    return v && std::string(v) == "postgres";
}

// Parses the body anew on each call. Text that is not JSON gives a null value instead of an
// exception, and a loop over null runs zero times.
Json Reply::json() const {
    auto j = parse_json(body);
    return j ? *j : Json();
}

// Needs both variables: with ZORV_TEST_RLS=on but SQLite chosen this is false, so no role is put
// into an SQLite URL.
bool using_row_security() {
    const char* v = std::getenv("ZORV_TEST_RLS");
    return using_postgres() && v && std::string(v) == "on";
}

namespace {
// Together with the process id this keeps names apart between tests and between parallel
// processes: the second test of process 4711 uses zorv_api_4711_2 and t_4711_2.
std::atomic<int> counter{0};

std::string pg_base() {
    const char* v = std::getenv("ZORV_TEST_PG_URL");
    return v ? v : "postgresql://postgres@127.0.0.1:54329/postgres";
}

// A PostgreSQL role belongs to the whole server, not to a schema, so it outlives the test and is
// shared by parallel runs. It must be neither superuser nor BYPASSRLS, because such roles skip row
// policies and would see every tenant's rows.
void ensure_restricted_role() {
    auto admin = db::open_postgres(pg_base());
    // Parallel test processes may create it at once: either error means it exists.
    admin->exec_script(std::string("DO $$ BEGIN CREATE ROLE ") + kRestrictedRole +
                       " LOGIN NOSUPERUSER NOBYPASSRLS; EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$");
}

// The same server and database as another role.
std::string as_role(const std::string& url, const std::string& role) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url + " user=" + role;
    size_t start = scheme + 3;
    size_t at = url.find('@', start);
    size_t slash = url.find('/', start);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return url.substr(0, start) + role + "@" + url.substr(start);
    return url.substr(0, start) + role + url.substr(at);
}

}  // namespace

void ApiTest::SetUp() {
    // Set before the application is built, and with overwriting on, so a value from the caller's
    // shell cannot differ from the password admin_token logs in with.
    setenv("ADMIN_INITIAL_PASSWORD", kAdminPassword, 1);
    unsetenv("FORCE_PASSWORD_CHANGE");
    unsetenv("SMTP_SERVER");
    std::string url;
    int n = ++counter;
    // Every test gets a folder of its own: the SQLite file and the data folder (uploads).
    sqlite_dir_ = (fs::temp_directory_path() / ("zorv_api_" + std::to_string(getpid()) + "_" + std::to_string(n))).string();
    // Process ids come round again, so a run that was cut short may have left a folder of this
    // name. The schema below is dropped first for the same reason.
    fs::remove_all(sqlite_dir_);
    fs::create_directories(sqlite_dir_ + "/data");
    if (using_postgres()) {
        schema_ = "t_" + std::to_string(getpid()) + "_" + std::to_string(n);
        auto admin = db::open_postgres(pg_base());
        admin->exec_script("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
        std::string base = pg_base();
        // %3D is an encoded '=', so the server receives -csearch_path=t_4711_2 and unqualified
        // table names resolve in this test's schema on each connection. A base URL that already
        // has a query gets '&' instead of a second '?'.
        url = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
    } else {
        url = "sqlite:///" + sqlite_dir_ + "/data/zorv_pcm.db";
    }
    settings_ = Settings{};
    settings_.resource_dir = ZORV_SOURCE_DIR;
    settings_.data_dir = sqlite_dir_ + "/data";
    settings_.database_url = url;
    settings_.app_version = "9.9.9-test";
    settings_.pool.size = 4;
    database_ = std::make_shared<db::Database>(url, settings_.pool);
    app_database_ = database_;
    if (using_row_security()) {
        app_database_ = std::make_shared<db::Database>(as_role(url, kRestrictedRole), settings_.pool);
        app_database_->set_across_tenants(database_);
    }
    // As at process start: the application is assembled, then the start-up tasks run.
    app_ = std::make_unique<Application>(settings_, app_database_);
    // Runs on database_, whose role comes from the base URL, and not on the restricted pool.
    startup::run_all(*database_);
    if (using_row_security()) {
        ensure_restricted_role();
        startup::secure_rows(*app_database_);
    }
}

void ApiTest::TearDown() {
    // Released from user to used: the application runs on app_database_, which may have database_
    // as its cross-tenant pool. DROP SCHEMA needs exclusive locks, so a transaction still open in
    // a pool would hold it up.
    app_.reset();
    app_database_.reset();
    database_.reset();
    if (!schema_.empty()) {
        // An exception here would skip the removal of the folder below and fail a test that has
        // already finished.
        try {
            auto admin = db::open_postgres(pg_base());
            admin->exec_script("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
        } catch (...) {
        }
    }
    if (!sqlite_dir_.empty()) fs::remove_all(sqlite_dir_);
}

namespace {

// The schema the API document gives for the 200 answer of `method` on the route template
// `route`; null when it describes none.
const Json* documented_answer(const Json& document, const std::string& method, std::string route) {
    // The document names a parameter without its converter: "/files/{name:path}" is looked up as
    // "/files/{name}".
    if (auto p = route.find(":path}"); p != std::string::npos) route.erase(p, 5);
    std::string m;
    for (char ch : method) m += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string escaped;
    // JSON pointer escaping, in one pass so that the new '~' is not escaped again. GET
    // /api/hr/employees is looked up at /paths/~1api~1hr~1employees/get and on to its 200 schema.
    for (char ch : route) escaped += ch == '~' ? "~0" : ch == '/' ? "~1" : std::string(1, ch);
    const Json::json_pointer at("/paths/" + escaped + "/" + m +
                                "/responses/200/content/application~1json/schema");
    return document.contains(at) ? &document.at(at) : nullptr;
}

}  // namespace

// Every 200 JSON answer of a route whose answer the API document describes is checked
// against that description, so a drift between the code and the document fails the test
// that saw it.
void ApiTest::check_documented_answer(const std::string& method, const std::string& path, const http::Response& r) {
    if (r.status != 200 || r.headers.has("Content-Encoding")) return;
    // Compares the beginning only, so "application/json; charset=utf-8" is checked too.
    if (r.headers.get("Content-Type").rfind("application/json", 0) != 0) return;
    http::Match m;
    if (app_->routes().match(method, path, m) != http::MatchKind::Full) return;
    // Built once per process from the first application that gets here, so it relies on every
    // test's application having the same routes. If threads arrive together, one builds it and the
    // others wait.
    static const Json document = openapi::document(app_->routes(), "test");
    const Json* schema = documented_answer(document, method == "HEAD" ? "GET" : method, m.route_path);
    if (!schema) return;
    auto body = parse_json(r.body);
    if (!body) {
        ADD_FAILURE() << method << " " << path << ": the answer is not JSON";
        return;
    }
    auto errors = schema_errors(*body, *schema, document);
    if (errors.size() > 10) errors.resize(10);
    std::string listed;
    for (const auto& e : errors) listed += "\n  " + e;
    EXPECT_TRUE(errors.empty()) << method << " " << path << " answers outside its documented schema:" << listed;
}

Reply ApiTest::raw(http::Request req) {
    // Copied first, because the request is moved into handle and cannot be read afterwards.
    const std::string method = req.method, path = req.path;
    http::Response r = app_->handle(std::move(req));
    check_documented_answer(method, path, r);
    return Reply{r.status, r.headers, r.body};
}

Reply ApiTest::call(const std::string& method, const std::string& target, const Json& body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
    http::Request req = http::Request::make(method, target);
    req.client = "127.0.0.1";
    for (const auto& [k, v] : headers) req.headers.add(k, v);
    // Only null means no body; an empty object is sent as "{}".
    if (!body.is_null()) {
        req.body = dump_json(body);
        if (!req.headers.has("Content-Type")) req.headers.add("Content-Type", "application/json");
    }
    return raw(std::move(req));
}

int64_t ApiTest::make_tenant(const std::string& code, const std::string& name) {
    auto s = session();
    int64_t id = s.insert(models::tenants, {{"type", "PJ"}, {"code", code}, {"name", name}});
    s.commit();
    return id;
}

int64_t ApiTest::make_user(const std::string& username, const std::string& password, std::optional<int64_t> tenant_id,
                           bool is_admin, bool active) {
    auto s = session();
    std::string salt = accounts::generate_salt();
    int64_t id = s.insert(models::users, {{"username", username},
                                          {"full_name", "Usuário " + username},
                                          {"password_salt", salt},
                                          {"password_hash", accounts::hash_password(password, salt)},
                                          {"tenant_id", db::Value(tenant_id)},
                                          {"is_admin", is_admin},
                                          {"is_active", active}});
    // Committed before the id is returned, so the application's own connections can see the user.
    s.commit();
    return id;
}

ApiTest::TenantUser ApiTest::tenant_with_user(const std::string& code, const std::string& name,
                                               const std::string& username) {
    TenantUser out;
    out.tenant = make_tenant(code, name);
    out.user = make_user(username, "Senha!123", out.tenant);
    out.token = session_token(out.user);
    return out;
}

std::string ApiTest::session_token(int64_t user_id) {
    auto s = session();
    return accounts::create_session_token(user_id, s).token;
}

std::string ApiTest::login(const std::string& username, const std::string& password) {
    auto r = post("/api/admin/auth/login", {{"username", username}, {"password", password}});
    // EXPECT and not ASSERT, since ASSERT returns without a value and so needs a void function.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json().value("token", "");
}

std::shared_ptr<db::Database> ApiTest::restricted_database(db::PoolSettings pool) {
    ensure_restricted_role();
    // The URL in settings_ already carries the search_path option, so the new pool lands in this
    // test's schema.
    auto restricted = std::make_shared<db::Database>(as_role(settings_.database_url, kRestrictedRole), pool);
    restricted->set_across_tenants(database_);
    startup::secure_rows(*restricted);
    return restricted;
}

// The table and condition are pasted into the SQL, so pass literals there and put values in
// params. A result that is no integer gives -1, which cannot match an expected count.
int64_t ApiTest::count(const std::string& table, const std::string& where, const db::Params& params) {
    db::Session s(*database_, std::nullopt, false);
    std::string sql = "SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where);
    return s.query(sql, params).scalar().int_or(-1);
}

}  // namespace zorv::testing
