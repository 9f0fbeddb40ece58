// Compile-time guarantees of the request tenant and the route policy: a bare integer is
// never taken for a tenant, owned-row reads always state their scope, and a route cannot
// be registered without saying who may call it.
#include <gtest/gtest.h>

#include <optional>
#include <type_traits>

#include "app/database/session.hpp"
#include "app/http/router.hpp"
#include "app/services/equipment.hpp"
#include "app/services/work_orders.hpp"
#include "app/tenant_id.hpp"
#include "app/utils/tenancy.hpp"

namespace zorv {
namespace {

// TenantId is made on purpose only.
static_assert(!std::is_convertible_v<int64_t, TenantId>);
static_assert(!std::is_convertible_v<int, TenantId>);
static_assert(!std::is_convertible_v<std::optional<int64_t>, TenantId>);
static_assert(std::is_constructible_v<TenantId, int64_t>);
static_assert(!std::is_convertible_v<TenantId, int64_t>);
static_assert(TenantId(7).value() == 7);
static_assert(TenantId(7) == TenantId(7) && TenantId(7) != TenantId(8));

// Services take the tenant second: an id in its place does not compile.
static_assert(std::is_invocable_v<decltype(&work_orders::require), db::Session&, TenantId, int64_t>);
static_assert(!std::is_invocable_v<decltype(&work_orders::require), db::Session&, int64_t, int64_t>);
static_assert(!std::is_invocable_v<decltype(&work_orders::require), db::Session&, int64_t, TenantId>);
static_assert(!std::is_invocable_v<decltype(&equipment::require), db::Session&, int64_t, int64_t>);

// Reads by id state their scope: a tenant, or the named escape; never nothing.
template <class... A>
constexpr bool find_takes = requires(db::Session& s, const db::Table& t, A... a) { s.find(t, a...); };
static_assert(find_takes<int64_t, TenantId>);
static_assert(find_takes<int64_t, Unscoped>);
static_assert(!find_takes<int64_t>);
static_assert(!find_takes<int64_t, int64_t>);
static_assert(!find_takes<int64_t, std::nullopt_t>);
static_assert(!find_takes<int64_t, std::optional<int64_t>>);

template <class... A>
constexpr bool owned_takes = requires(db::Session& s, const db::Table& t, A... a) { tenancy::owned_by_id(s, t, a...); };
static_assert(owned_takes<int64_t, TenantId>);
static_assert(!owned_takes<int64_t, std::nullopt_t>);
static_assert(!owned_takes<int64_t, int64_t>);

template <class... A>
constexpr bool query_takes = requires(const db::Table& t, A... a) { tenancy::query_tenant(t, a...); };
static_assert(query_takes<TenantId> && query_takes<Unscoped>);
static_assert(!query_takes<std::nullopt_t> && !query_takes<int64_t>);

// A registration names its access policy; without one it does not compile.
template <class... A>
constexpr bool get_takes = requires(http::Router& r, A... a) { r.get("/x", a...); };
static_assert(get_takes<http::Access, http::Handler>);
static_assert(!get_takes<http::Handler>);
static_assert(!get_takes<http::Handler, http::RouteOptions>);
template <class... A>
constexpr bool post_takes = requires(http::Router& r, A... a) { r.post("/x", a...); };
static_assert(post_takes<http::Access, http::Handler, http::RouteOptions>);
static_assert(!post_takes<http::Handler, http::RouteOptions>);

TEST(AccessTypes, RoutesKeepTheirPolicyThroughTheMountTable) {
    http::Router r;
    auto h = [](Context&) { return http::Response(); };
    r.get("/a", http::Access::Tenant, h);
    r.post("/a", http::Access::Admin, h);
    r.get("/b/{id}", http::Access::Page, h);
    http::RouteTable table;
    table.mount(r, "/api/x");
    struct Case {
        const char* method;
        const char* path;
        http::Access access;
    } cases[] = {{"GET", "/api/x/a", http::Access::Tenant},
                 {"HEAD", "/api/x/a", http::Access::Tenant},
                 {"POST", "/api/x/a", http::Access::Admin},
                 {"GET", "/api/x/b/3", http::Access::Page}};
    for (const auto& c : cases) {
        http::Match m;
        ASSERT_EQ(table.match(c.method, c.path, m), http::MatchKind::Full) << c.method << " " << c.path;
        EXPECT_EQ(m.access, c.access) << c.method << " " << c.path;
    }
    auto listed = table.list();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].path, "/api/x/b/{id}");
    EXPECT_EQ(listed[2].access, http::Access::Page);
}

}  // namespace
}  // namespace zorv
