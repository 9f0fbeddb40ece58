// Tenant resolution, scoped reads and the database tenant setting.
#include "app/http/errors.hpp"
#include "app/models/admin.hpp"
#include "app/models/tenant.hpp"
#include "app/utils/tenancy.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

class TenancyTest : public ApiTest {
protected:
    std::optional<int64_t> resolve(const std::vector<std::pair<std::string, std::string>>& headers,
                                   const std::string& target = "/api/x") {
        http::Request req = http::Request::make("GET", target);
        for (const auto& [k, v] : headers) req.headers.add(k, v);
        return tenancy::resolve_request_tenant(req, *database_);
    }
};

TEST_F(TenancyTest, ResolutionTable) {
    int64_t t7 = make_tenant("007");
    make_user("usuario7", "Senha!123", t7);
    make_user("semtenant", "Senha!123", std::nullopt);
    make_user("admin2", "Senha!123", std::nullopt, /*is_admin=*/true);
    make_user("admin7", "Senha!123", t7, /*is_admin=*/true);
    std::string u7 = login("usuario7", "Senha!123");
    std::string none = login("semtenant", "Senha!123");
    std::string adm = login("admin2", "Senha!123");
    std::string adm7 = login("admin7", "Senha!123");
    std::string revoked = login("usuario7", "Senha!123");
    post("/api/admin/auth/logout", {{"token", revoked}});
    std::string expired = login("usuario7", "Senha!123");
    {
        auto s = session();
        s.exec("UPDATE session_tokens SET expires_at = ? WHERE token = ?", {utc_now() - std::chrono::hours(1), expired});
        s.commit();
    }

    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string target;
        std::optional<int64_t> expected;
    } cases[] = {
        {"user's tenant wins over the header", {bearer(u7), {"X-Tenant-Id", "12"}}, "/api/x", t7},
        {"admin without tenant takes the header", {bearer(adm), {"X-Tenant-Id", " 12 "}}, "/api/x", 12},
        {"header that is not all digits", {bearer(adm), {"X-Tenant-Id", "12a"}}, "/api/x", std::nullopt},
        {"admin with tenant ignores the header", {bearer(adm7), {"X-Tenant-Id", "12"}}, "/api/x", t7},
        {"non-admin without tenant", {bearer(none), {"X-Tenant-Id", "12"}}, "/api/x", std::nullopt},
        {"no token", {{"X-Tenant-Id", "12"}}, "/api/x", std::nullopt},
        {"revoked token", {bearer(revoked), {"X-Tenant-Id", "12"}}, "/api/x", std::nullopt},
        {"expired token", {bearer(expired)}, "/api/x", std::nullopt},
        {"query token", {}, "/api/x?token=" + u7, t7},
        {"cookie token", {{"Cookie", "a=1; auth_token=" + u7}}, "/api/x", t7},
        {"lower-case bearer", {{"Authorization", "bearer " + u7}}, "/api/x", t7},
        {"header beats cookie", {bearer(adm), {"Cookie", "auth_token=" + u7}, {"X-Tenant-Id", "44"}}, "/api/x", 44},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve(c.headers, c.target), c.expected) << c.name;
}

TEST_F(TenancyTest, UnreachableDatabaseLeavesNoTenant) {
    db::Database broken("postgresql://nobody@127.0.0.1:1/none?connect_timeout=1", {});
    http::Request req = http::Request::make("GET", "/api/x");
    req.headers.add("Authorization", "Bearer qualquer");
    EXPECT_EQ(tenancy::resolve_request_tenant(req, broken), std::nullopt);
}

TEST_F(TenancyTest, ScopedReads) {
    int64_t a = make_tenant("001"), b = make_tenant("002");
    make_user("ua", "Senha!123", a);
    make_user("ub", "Senha!123", b);
    auto s = session();
    // users carry tenant_id: scoped reads see one tenant; without a tenant, all.
    EXPECT_EQ(tenancy::scoped(s, models::users, TenantId(a)).size(), 1u);
    EXPECT_EQ(tenancy::scoped(s, models::users, unscoped()).size(), 3u);  // with admin
    // A table without tenant_id ignores the tenant.
    EXPECT_EQ(tenancy::scoped(s, models::modules, TenantId(a)).size(), 8u);
    auto ub = tenancy::scoped(s, models::users, TenantId(b)).front();
    int64_t ub_id = ub["id"].int_or(0);
    EXPECT_FALSE(tenancy::owned_by_id(s, models::users, ub_id, TenantId(a)).has_value());
    EXPECT_TRUE(tenancy::owned_by_id(s, models::users, ub_id, TenantId(b)).has_value());
    EXPECT_TRUE(tenancy::is_owned_by(ub, unscoped()));
    EXPECT_TRUE(tenancy::is_owned_by(ub, TenantId(b)));
    EXPECT_FALSE(tenancy::is_owned_by(ub, TenantId(a)));
}

TEST_F(TenancyTest, DatabaseTenantSettingPerTransaction) {
    if (!using_postgres()) GTEST_SKIP() << "the tenant setting exists on PostgreSQL only";
    {
        db::Session s(*database_, 5, false);
        EXPECT_EQ(s.query("SELECT current_setting('app.tenant_id', true)").scalar().text_or(), "5");
        s.commit();
        // A new transaction of the same unit carries it again.
        EXPECT_EQ(s.query("SELECT current_setting('app.tenant_id', true)").scalar().text_or(), "5");
    }
    db::Session none(*database_, std::nullopt, false);
    EXPECT_EQ(none.query("SELECT current_setting('app.tenant_id', true)").scalar().text_or(), "0");
}

TEST_F(TenancyTest, DataRoutesWithoutTenantAnswerTokenAusente) {
    http::Request req = http::Request::make("GET", "/api/x");
    EXPECT_THROW(
        {
            try {
                tenancy::get_current_tenant(req);
            } catch (const http::HttpError& e) {
                EXPECT_EQ(e.status(), 401);
                EXPECT_EQ(e.detail(), "Token ausente");
                throw;
            }
        },
        http::HttpError);
}

}  // namespace
}  // namespace zorv::testing
