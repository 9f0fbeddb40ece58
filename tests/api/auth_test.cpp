// Login, current user, logout, password change and the two pages.
#include "app/models/admin.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Sends requests to the login, current-user, logout and password-change routes and to two admin
// pages, starting from one tenant and one ordinary account made anew before each test. A login
// yields a token, which later requests hand back as a bearer header, a query parameter, a cookie
// or a body field, because the routes differ in which of these they read. Where a test needs an
// old password, a changed setting or an inactive account, it writes the row through a database
// session and commits before sending the next request. Outcomes are checked in the answer and,
// where the answer does not show them, by counting rows.
class AuthTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        tenant_ = make_tenant("003", "Mineração Sul");
        user_ = make_user("joao", "Senha!123", tenant_);
    }
    int64_t tenant_ = 0, user_ = 0;
};

TEST_F(AuthTest, LoginAnswersTokenAndUser) {
    auto r = post("/api/admin/auth/login", {{"username", "  joao "}, {"password", "Senha!123"}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["status"], "ok");
    EXPECT_EQ(j["token"].get<std::string>().size(), 43u);
    // The expiry is sent without a UTC suffix, so a client that parses it gets no zone from the
    // text.
    EXPECT_EQ(j["expires_at"].get<std::string>().find('Z'), std::string::npos);
    EXPECT_EQ(j["user"]["username"], "joao");
    EXPECT_EQ(j["user"]["is_admin"], false);
    EXPECT_EQ(j["user"]["modules"].size(), 8u);
    EXPECT_FALSE(j["user"].contains("sector"));
    // Login hands the token over in the body only; logout, by contrast, does send a Set-Cookie
    // header.
    EXPECT_TRUE(r.header("Set-Cookie").empty());
}

TEST_F(AuthTest, LoginRefusals) {
    // An empty username or an absent password is a malformed request (400). An unknown name and a
    // wrong password share one 401 text, so the answer does not tell which was wrong. Names are
    // trimmed at login but stay case-sensitive: "JOAO" does not match "joao".
    struct Case {
        Json body;
        int status;
        const char* detail;
    } cases[] = {
        {{{"username", ""}, {"password", "x"}}, 400, "Credenciais inválidas"},
        {{{"username", "joao"}}, 400, "Credenciais inválidas"},
        {{{"username", "JOAO"}, {"password", "Senha!123"}}, 401, "Usuário ou senha incorretos"},
        {{{"username", "joao"}, {"password", "errada"}}, 401, "Usuário ou senha incorretos"},
    };
    for (const auto& c : cases) {
        auto r = post("/api/admin/auth/login", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
    }
    // Holds only because no login in this test succeeds; a refused one must not leave a session
    // row behind.
    EXPECT_EQ(count("session_tokens"), 0);
}

TEST_F(AuthTest, NinetyDayRuleIsStoredEvenForInactiveUsers) {
    int64_t old = make_user("antigo", "Senha!123", tenant_, false, /*active=*/false);
    {
        auto s = session();
        auto t = utc_now() - std::chrono::hours(24 * 91);
        // With no password change on record, the age is counted from created_at. Both columns are
        // set so that this fallback decides: 91 days is just past the limit of ninety.
        s.update(models::users, old, {{"password_changed_at", db::Value()}, {"created_at", t}});
        s.commit();
    }
    auto r = post("/api/admin/auth/login", {{"username", "antigo"}, {"password", "Senha!123"}});
    EXPECT_EQ(r.status, 403);
    // The flag has to be stored although the same request ends in a 403, so a refusal must not
    // roll that write back.
    EXPECT_EQ(count("users", "id = ? AND must_change_password = ?", {old, true}), 1);
}

TEST_F(AuthTest, PasswordChangeClearsTheFlagAndTheNinetyDayRule) {
    {
        auto s = session();
        s.update(models::users, user_, {{"password_changed_at", utc_now() - std::chrono::hours(24 * 100)}});
        s.commit();
    }
    auto first = post("/api/admin/auth/login", {{"username", "joao"}, {"password", "Senha!123"}});
    ASSERT_EQ(first.status, 200);
    // An overdue password does not block an active account: 100 days still gives a 200 and a
    // token, with the flag telling the client to ask for a new password.
    EXPECT_EQ(first.json()["user"]["must_change_password"], true);
    std::string token = first.json()["token"];

    // Flagged: no old password needed; surrounding spaces are dropped.
    auto change = post("/api/admin/auth/change-password", {{"new_password", "  Nova#Senha9  "}}, {bearer(token)});
    ASSERT_EQ(change.status, 200) << change.body;
    EXPECT_EQ(change.json(), Json({{"status", "ok"}}));
    EXPECT_EQ(count("audit_logs", "action = 'change_password' AND user_id = ? AND changes = 'Senha atualizada'", {user_}), 1);

    // The password was trimmed when it was stored, but login compares it exactly as sent, so the
    // padded form fails.
    EXPECT_EQ(post("/api/admin/auth/login", {{"username", "joao"}, {"password", "  Nova#Senha9  "}}).status, 401);
    auto again = post("/api/admin/auth/login", {{"username", "joao"}, {"password", "Nova#Senha9"}});
    ASSERT_EQ(again.status, 200);
    // The change must renew the password date as well as clear the flag. If the date stayed 100
    // days old, this very login would raise the flag again.
    EXPECT_EQ(again.json()["user"]["must_change_password"], false);
}

TEST_F(AuthTest, PasswordChangeRefusals) {
    std::string token = login("joao", "Senha!123");
    // The rows run in order against one account and none may change its password, since the
    // request after the loop still gives the original as the old one. The "curta" row sends the
    // right old password, so only its five characters can be refused. This account is not flagged,
    // so leaving out the old password counts as a wrong one.
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        Json body;
        int status;
        const char* detail;
    } cases[] = {
        {{}, {{"old_password", "Senha!123"}, {"new_password", "Nova#Senha9"}}, 401, "Token ausente"},
        {{bearer("nao-existe")}, {{"new_password", "Nova#Senha9"}}, 401, "Token inválido ou expirado"},
        {{bearer(token)}, {{"old_password", "Senha!123"}, {"new_password", "curta"}}, 400,
         "A senha deve ter pelo menos 8 caracteres"},
        {{bearer(token)}, {{"old_password", "errada"}, {"new_password", "Nova#Senha9"}}, 400, "Senha atual incorreta"},
        {{bearer(token)}, {{"new_password", "Nova#Senha9"}}, 400, "Senha atual incorreta"},
    };
    for (const auto& c : cases) {
        auto r = post("/api/admin/auth/change-password", c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
    }
    // The cookie is a token source for this route.
    auto ok = post("/api/admin/auth/change-password", {{"old_password", "Senha!123"}, {"new_password", "Nova#Senha9"}},
                   {{"Cookie", "auth_token=" + token}});
    EXPECT_EQ(ok.status, 200) << ok.body;
}

TEST_F(AuthTest, MeAndLogout) {
    std::string token = login("joao", "Senha!123");
    auto me = get("/api/admin/auth/me", {bearer(token)});
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["user"]["sector"], nullptr);
    // The query parameter is accepted as a token source here, next to the bearer header.
    EXPECT_EQ(get("/api/admin/auth/me?token=" + token).status, 200);
    // The cookie is not read by this route.
    auto cookie_only = get("/api/admin/auth/me", {{"Cookie", "auth_token=" + token}});
    EXPECT_EQ(cookie_only.status, 401);
    EXPECT_EQ(cookie_only.json()["detail"], "Token ausente");

    auto out = post("/api/admin/auth/logout", {{"token", token}});
    EXPECT_EQ(out.status, 200);
    EXPECT_NE(out.header("Set-Cookie").find("auth_token="), std::string::npos);
    // A browser replaces a stored cookie only when name and path both match, so the path matters
    // as much as the name.
    EXPECT_NE(out.header("Set-Cookie").find("Path=/"), std::string::npos);
    // Logging out twice is harmless: an already revoked token is still recognised and answers 200,
    // while one that was never issued gets the 404 below.
    EXPECT_EQ(post("/api/admin/auth/logout", {{"token", token}}).status, 200);

    auto revoked = get("/api/admin/auth/me", {bearer(token)});
    EXPECT_EQ(revoked.status, 401);
    EXPECT_EQ(revoked.json()["detail"], "Token inválido ou expirado");
    // A token made only of spaces is treated as absent, not looked up as unknown.
    auto none = post("/api/admin/auth/logout", {{"token", "   "}});
    EXPECT_EQ(none.json()["detail"], "Token obrigatório");
    auto unknown = post("/api/admin/auth/logout", {{"token", "desconhecido"}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json()["detail"], "Sessão não encontrada");
}

TEST_F(AuthTest, TokenLifetimeFromSettings) {
    // Reads the lifetime from the stored row, in hours with a fraction. The cast drops the part
    // below a minute, so a span just under 8 hours becomes 479 minutes, or 7.983, which the
    // tolerance of 0.02 still accepts.
    auto expiry_hours = [&](const std::string& token) {
        auto s = session();
        auto r = s.query("SELECT created_at, expires_at FROM session_tokens WHERE token = ?", {token}).front();
        auto d = *r["expires_at"].as_datetime() - *r["created_at"].as_datetime();
        return std::chrono::duration_cast<std::chrono::minutes>(d).count() / 60.0;
    };
    {
        auto s = session();
        s.insert(models::system_settings, {{"key", "token_ttl_hours"}, {"value", "8"}});
        s.commit();
    }
    EXPECT_NEAR(expiry_hours(login("joao", "Senha!123")), 8.0, 0.02);
    {
        auto s = session();
        // A value that is not a number must not break login; the lifetime falls back to 24 hours.
        // The new value counts from the next login, with no restart between the two.
        s.exec("UPDATE system_settings SET value = 'eight'");
        s.commit();
    }
    EXPECT_NEAR(expiry_hours(login("joao", "Senha!123")), 24.0, 0.02);
}

TEST_F(AuthTest, DeactivatedUserLosesOpenSessions) {
    std::string token = login("joao", "Senha!123");
    {
        auto s = session();
        // Only the user row changes and the session row is left alone, so the refusals below come
        // from the account's state being checked on every one of these requests.
        s.update(models::users, user_, {{"is_active", false}});
        s.commit();
    }
    EXPECT_EQ(get("/api/admin/auth/me", {bearer(token)}).status, 401);
    // Pages answer a refused session with a redirect, where the API route answers 401.
    EXPECT_EQ(get("/admin/change-password", {bearer(token)}).status, 302);
    // A keyed write: the idempotency layer finds the session's user first (to bind the answer
    // to its caller); the account's state still refuses it.
    auto keyed = post("/api/maintenance/equipment/1/horimeter", {{"new_value", 10}},
                      {bearer(token), {"X-Idempotency-Key", "inativo-1"}});
    EXPECT_EQ(keyed.status, 401);
    // The text is the one for a missing token although one was sent: an inactive account's token
    // counts as no login at all.
    EXPECT_NE(keyed.body.find("Token ausente"), std::string::npos);
}

TEST_F(AuthTest, Pages) {
    auto login_page = get("/admin/login");
    EXPECT_EQ(login_page.status, 200);
    EXPECT_NE(login_page.body.find("9.9.9-test"), std::string::npos);
    auto anon = get("/admin/change-password");
    EXPECT_EQ(anon.status, 302);
    EXPECT_EQ(anon.header("Location"), "/admin/login");
    std::string token = login("joao", "Senha!123");
    // Unlike the current-user route, this page takes the token from the cookie, which is what a
    // browser sends when it opens a page.
    auto page = get("/admin/change-password", {{"Cookie", "auth_token=" + token}});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("joao"), std::string::npos);
}

}  // namespace
}  // namespace zorv::testing
