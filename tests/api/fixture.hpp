#pragma once
// In-process API tests: a fresh database per test (an SQLite file, or a schema of its
// own on the PostgreSQL server named by ZORV_TEST_PG_URL when ZORV_TEST_DB=postgres),
// the start-up sequence run on it, and requests sent through Application::handle.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/database/session.hpp"
#include "app/http/message.hpp"
#include "app/utils/json.hpp"

namespace zorv::testing {

constexpr const char* kAdminPassword = "Adm!n1234";

bool using_postgres();
// ZORV_TEST_RLS=on (with PostgreSQL): the application runs under row-level security, its
// requests on a restricted role and its cross-tenant work on the test cluster's superuser.
bool using_row_security();
// The restricted role of those runs.
constexpr const char* kRestrictedRole = "zorv_rls_app";

struct Reply {
    int status = 0;
    http::Headers headers;
    std::string body;
    Json json() const;
    std::string header(const std::string& name) const { return headers.get(name); }
    // One key of each row of a list answer, in the answer's order (empty unless a 200 list).
    template <class T = int64_t>
    std::vector<T> column(const char* key = "id") const {
        std::vector<T> out;
        if (status != 200) return out;
        for (const auto& row : json()) out.push_back(row.at(key).get<T>());
        return out;
    }
};

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends a request through the whole pipeline. `body` is sent as JSON unless null.
    Reply call(const std::string& method, const std::string& target, const Json& body = nullptr,
               const std::vector<std::pair<std::string, std::string>>& headers = {});
    Reply raw(http::Request req);
    void check_documented_answer(const std::string& method, const std::string& path, const http::Response& r);
    Reply get(const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return call("GET", target, nullptr, headers);
    }
    Reply post(const std::string& target, const Json& body,
               const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return call("POST", target, body, headers);
    }

    // A user made directly in the database; answers its id.
    int64_t make_user(const std::string& username, const std::string& password, std::optional<int64_t> tenant_id,
                      bool is_admin = false, bool active = true);
    int64_t make_tenant(const std::string& code, const std::string& name = "Empresa");
    // A tenant and one user of it (password "Senha!123") with an open session. The session
    // is made directly: a login through the route hashes a password.
    struct TenantUser {
        int64_t tenant = 0;
        int64_t user = 0;
        std::string token;
    };
    TenantUser tenant_with_user(const std::string& code, const std::string& name, const std::string& username);
    std::string session_token(int64_t user_id);
    // Logs in through the route and answers the token.
    std::string login(const std::string& username, const std::string& password);
    std::string admin_token() { return login("admin", kAdminPassword); }
    static std::pair<std::string, std::string> bearer(const std::string& token) { return {"Authorization", "Bearer " + token}; }

    // A writing unit of its own; on SQLite it holds the write lock until it commits or goes
    // out of scope, so keep it in a block of its own around requests.
    db::Session session() { return db::Session(*database_, std::nullopt, true); }
    int64_t count(const std::string& table, const std::string& where = "", const db::Params& params = {});
    // PostgreSQL: a pool on the restricted role over this test's schema, with row-level
    // security brought to the schema and database_ as its cross-tenant pool.
    std::shared_ptr<db::Database> restricted_database(db::PoolSettings pool);

    Settings settings_;
    // The database as the tests' own helpers see it: every tenant's rows.
    std::shared_ptr<db::Database> database_;
    // What the application runs on: database_ itself, or under row-level security the
    // restricted pool (with database_ as its cross-tenant pool).
    std::shared_ptr<db::Database> app_database_;
    std::unique_ptr<Application> app_;
    std::string schema_;
    std::string sqlite_dir_;
};

}  // namespace zorv::testing
