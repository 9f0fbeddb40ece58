// The page navigation: every page it lists opens, is highlighted in the top bar and in its
// area's tab bar, and the administration area is offered only to administrators.
#include "app/services/navigation.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Opens the pages that pages::navigation() lists and searches the returned HTML for the links and
// highlights each should carry. SetUp makes one tenant with an administrator, "chefe", and an
// ordinary user, "ana"; tests log in as one of them and fetch pages through page(). The lookup
// test at the end needs neither server nor users and calls find_page directly.
class NavigationTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        tenant_ = make_tenant("020", "Pedreira Boa Vista");
        make_user("chefe", "Senha!123", tenant_, true);
        make_user("ana", "Senha!123", tenant_);
    }
    // Sends the token in a header and asks for HTML, as a page view would.
    Reply page(const std::string& target, const std::string& token) {
        return get(target, {bearer(token), {"Accept", "text/html"}});
    }
    int64_t tenant_ = 0;
};

TEST_F(NavigationTest, EveryListedPageOpensWithItsAreaAndTabHighlighted) {
    std::string token = login("chefe", "Senha!123");
    // The loop runs over the live list, so a page added to the navigation is tested without a
    // change here.
    for (const auto& area : pages::navigation()) {
        for (const auto& p : area.pages) {
            auto r = page(p.href, token);
            ASSERT_EQ(r.status, 200) << p.href;
            EXPECT_NE(r.header("Content-Type").find("text/html"), std::string::npos) << p.href;
            // The area's entry in the top bar leads to its first page and is the current one.
            EXPECT_NE(r.body.find("nav-link active\" href=\"" + area.pages.front().href + "\""), std::string::npos) << p.href;
            // An area with a single page has no tab bar, so there the bar's class name must be
            // absent.
            if (area.pages.size() > 1) {
                // Matches the markup literally, with the line break and eight spaces before the
                // icon; reindenting the template breaks this check.
                EXPECT_NE(r.body.find("href=\"" + p.href + "\" aria-current=\"page\">\n        <i class=\"bi bi-" + p.icon),
                          std::string::npos)
                    << p.href;
                for (const auto& sibling : area.pages)
                    EXPECT_NE(r.body.find("href=\"" + sibling.href + "\""), std::string::npos) << p.href << " → " << sibling.href;
            } else {
                EXPECT_EQ(r.body.find("zorv-subnav"), std::string::npos) << p.href;
            }
        }
    }
}

TEST_F(NavigationTest, AdministrationIsOfferedToAdministratorsOnly) {
    struct Case {
        const char* user;
        bool sees_admin;
    } cases[] = {{"chefe", true}, {"ana", false}};
    for (const auto& c : cases) {
        auto r = page("/maintenance/work-orders", login(c.user, "Senha!123"));
        ASSERT_EQ(r.status, 200) << c.user;
        // Compares two booleans, so one line demands the link for "chefe" and its absence for
        // "ana".
        EXPECT_EQ(r.body.find("href=\"/admin/\"") != std::string::npos, c.sees_admin) << c.user;
        EXPECT_NE(r.body.find("href=\"/warehouse/materials\""), std::string::npos) << c.user;
        EXPECT_NE(r.body.find("href=\"/maintenance/schedules\""), std::string::npos) << c.user;
    }
}

TEST(NavigationPages, FoundByAddressWithOrWithoutTrailingSlash) {
    const auto& areas = pages::navigation();
    struct Case {
        const char* path;
        bool found;
    } cases[] = {
        {"/admin/", true}, {"/admin", true}, {"/maintenance/plans", true}, {"/maintenance/plans/", true},
        {"/maintenance", false}, {"/maintenance/plans/7", false}, {"/", false},
    };
    for (const auto& c : cases) {
        // The page counts as found only when both indexes are zero or more. "/maintenance/plans/7"
        // must fail: starting with a listed address is not enough.
        auto [a, p] = pages::find_page(areas, c.path);
        EXPECT_EQ(a >= 0 && p >= 0, c.found) << c.path;
    }
}

}  // namespace
}  // namespace zorv::testing
