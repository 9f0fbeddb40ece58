// The whole route table, route by route: each answers the refusal its access policy
// promises to callers it excludes, and each is reachable (no earlier route in the table
// takes its requests first).
#include <regex>

#include "fixture.hpp"

namespace zorv::testing {
namespace {

using http::Access;

// The template with every parameter filled: "/a/{id}/b" -> "/a/1/b".
std::string concrete(const std::string& path) {
    static const std::regex rest(R"(\{[a-z_]+:path\})"), param(R"(\{[a-z_]+\})");
    return std::regex_replace(std::regex_replace(path, rest, "x/y"), param, "1");
}

class RouteTableTest : public ApiTest {
protected:
    std::vector<http::RouteTable::Listed> routes() const { return app_->routes().list(); }
};

TEST_F(RouteTableTest, EveryRouteIsReachable) {
    for (const auto& r : routes()) {
        http::Match m;
        ASSERT_EQ(app_->routes().match(r.method, concrete(r.path), m), http::MatchKind::Full) << r.method << " " << r.path;
        EXPECT_EQ(m.route_path, r.path) << r.method << " " << r.path << " is answered by " << m.route_path;
    }
}

TEST_F(RouteTableTest, AnonymousCallersGetTheirPolicysRefusal) {
    const std::pair<std::string, std::string> json_accept{"Accept", "application/json"};
    const std::pair<std::string, std::string> browser{"Accept", "text/html,application/xhtml+xml"};
    size_t checked = 0;
    for (const auto& r : routes()) {
        if (r.access == Access::Public) continue;
        const std::string what = r.method + " " + r.path + " (" + http::access_name(r.access) + ")";
        const std::string path = concrete(r.path);
        const bool api = path.rfind("/api/", 0) == 0;
        auto plain = call(r.method, path, nullptr, {json_accept});
        switch (r.access) {
            case Access::Page:
            case Access::AdminPage:
                EXPECT_EQ(plain.status, 302) << what;
                EXPECT_EQ(plain.header("Location"), "/admin/login") << what;
                break;
            case Access::User:
            case Access::Tenant:
            case Access::PageOrTenant:
                EXPECT_EQ(plain.status, 401) << what;
                EXPECT_EQ(plain.json(), Json({{"detail", "Token ausente"}})) << what;
                break;
            case Access::Admin:
                EXPECT_EQ(plain.status, 403) << what;
                if (api) {
                    EXPECT_EQ(plain.json(), Json({{"error_code", 403}, {"error_message", "Acesso não autorizado"}})) << what;
                }
                break;
            case Access::PageOrPublic:
            case Access::Public:
                break;
        }
        if (r.access == Access::PageOrTenant || r.access == Access::PageOrPublic) {
            auto page = call(r.method, path, nullptr, {browser});
            EXPECT_EQ(page.status, 302) << what;
            EXPECT_EQ(page.header("Location"), "/admin/login") << what;
        }
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

TEST_F(RouteTableTest, AdministratorsRoutesRefuseOtherUsers) {
    make_user("operador", "Senha!123", make_tenant("002"));
    const std::string token = login("operador", "Senha!123");
    for (const auto& r : routes()) {
        if (r.access != Access::Admin && r.access != Access::AdminPage) continue;
        auto reply = call(r.method, concrete(r.path), nullptr, {bearer(token), {"Accept", "text/html"}});
        EXPECT_EQ(reply.status, 403) << r.method << " " << r.path;
    }
}

}  // namespace
}  // namespace zorv::testing
