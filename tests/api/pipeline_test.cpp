// The request pipeline: error answers, security headers, request audit, failure log,
// redirects, static files and the application's own routes.
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Names only, for checking that each header is present on an answer.
// SecurityHeadersHaveTheirValues checks the contents.
const char* const kSecurityHeaders[] = {"Content-Security-Policy", "X-Content-Type-Options", "X-Frame-Options",
                                        "X-XSS-Protection",        "Referrer-Policy",        "Permissions-Policy"};

class PipelineTest : public ApiTest {};

TEST_F(PipelineTest, OwnRoutesAnswer) {
    auto root = get("/");
    EXPECT_EQ(root.status, 302);
    EXPECT_EQ(root.header("Location"), "/admin/login");

    auto health = get("/health");
    ASSERT_EQ(health.status, 200);
    EXPECT_EQ(health.body,
              R"({"status":"healthy","message":"ZORV-PCM está funcionando corretamente","version":"9.9.9-test"})");
    EXPECT_EQ(get("/api/version").body, R"({"version":"9.9.9-test"})");

    auto fav = get("/favicon.ico");
    EXPECT_EQ(fav.status, 307);
    EXPECT_EQ(fav.header("Location"), "/static/img/favicon.svg");

    auto offline = get("/offline");
    EXPECT_EQ(offline.status, 200);
    // A search and not an equality, so a charset after the media type is accepted.
    EXPECT_NE(offline.header("Content-Type").find("text/html"), std::string::npos);
}

// The same failure has two forms: JSON for a path under /api/, an HTML page for other paths. Both
// must still carry the security headers.
TEST_F(PipelineTest, NotFoundByPathKind) {
    auto api = get("/api/nada/aqui");
    EXPECT_EQ(api.status, 404);
    EXPECT_EQ(api.body, R"({"error_code":404,"error_message":"Página não encontrada","detail":"Not Found"})");

    auto page = get("/nada/aqui");
    EXPECT_EQ(page.status, 404);
    EXPECT_NE(page.header("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(page.body.find("Página não encontrada"), std::string::npos);
    for (const char* h : kSecurityHeaders) {
        EXPECT_FALSE(api.header(h).empty()) << h;
        EXPECT_FALSE(page.header(h).empty()) << h;
    }
}

// The error page of a logged-in user keeps the top bar with the areas they may open; a
// visitor's is the bare page with the way to the login.
TEST_F(PipelineTest, ErrorPageKeepsTheMenusOfALoggedInUser) {
    int64_t t = make_tenant("006");
    make_user("joana", "Senha!123", t);
    std::string token = login("joana", "Senha!123");
    // The token travels in the auth_token cookie, as it does when a browser opens a page, not in
    // an Authorization header.
    auto mine = get("/maintenance/nada", {{"Cookie", "auth_token=" + token}});
    EXPECT_EQ(mine.status, 404);
    EXPECT_NE(mine.body.find("navbar-nav"), std::string::npos);
    EXPECT_NE(mine.body.find("href=\"/dashboard\""), std::string::npos);
    EXPECT_NE(mine.body.find("Página não encontrada"), std::string::npos);

    auto anonymous = get("/maintenance/nada");
    EXPECT_EQ(anonymous.status, 404);
    EXPECT_EQ(anonymous.body.find("navbar-nav"), std::string::npos);
    EXPECT_NE(anonymous.body.find("href=\"/admin/login\""), std::string::npos);
}

TEST_F(PipelineTest, SecurityHeadersHaveTheirValues) {
    auto r = get("/health");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
    EXPECT_EQ(r.header("X-XSS-Protection"), "1; mode=block");
    EXPECT_EQ(r.header("Referrer-Policy"), "strict-origin-when-cross-origin");
    EXPECT_EQ(r.header("Permissions-Policy"), "geolocation=(), microphone=(), camera=()");
    std::string csp = r.header("Content-Security-Policy");
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // policy begins with this text. What lies between this part and the one checked next is left
    // open.
    EXPECT_EQ(csp.rfind("default-src 'self'; script-src 'self' 'unsafe-inline' ", 0), 0u) << csp;
    EXPECT_NE(csp.find("; frame-ancestors 'none'; base-uri 'self'; form-action 'self'"), std::string::npos);
}

TEST_F(PipelineTest, ForbiddenUnderApiHidesTheRouteText) {
    int64_t t = make_tenant("007");
    // The password sent below is the right one, so the refusal comes from the account being
    // inactive.
    make_user("inativo", "Senha!123", t, false, /*active=*/false);
    auto r = post("/api/admin/auth/login", {{"username", "inativo"}, {"password", "Senha!123"}});
    EXPECT_EQ(r.status, 403);
    // Unlike the 404 body, this one has no "detail" key at all, so the route's own reason does not
    // reach the client.
    EXPECT_EQ(r.body, R"({"error_code":403,"error_message":"Acesso não autorizado"})");
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY");
}

TEST_F(PipelineTest, UnhandledFailureLogsOneErrorRowWithoutTheToken) {
    // A body that is not JSON where JSON is read fails the request.
    http::Request req = http::Request::make("POST", "/api/admin/auth/login?token=segredo&x=1", "isto não é json");
    // The two headers expected back in the logged context, where their names appear in lower case.
    req.headers.add("User-Agent", "teste/1.0");
    req.headers.add("X-Request-ID", "req-42");
    // The request is built by hand and sent raw because the post helper takes a Json value, which
    // could not carry this malformed body.
    auto r = raw(std::move(req));
    EXPECT_EQ(r.status, 500);
    auto j = r.json();
    EXPECT_EQ(j["error_code"], 500);
    EXPECT_EQ(j["error_message"], "Erro interno do servidor");
    EXPECT_FALSE(j["detail"].get<std::string>().empty());
    // The catcher's answer carries no security headers.
    EXPECT_TRUE(r.header("X-Frame-Options").empty());

    auto s = session();
    auto rows = s.query("SELECT module, error_type, message, context, status FROM error_logs");
    // The table is read without a filter, so this also shows that the failure was not logged twice
    // on its way out.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()["module"].text_or(), "admin");
    EXPECT_EQ(rows.front()["status"].text_or(), "open");
    auto ctx = parse_json(rows.front()["context"].text_or()).value();
    EXPECT_EQ(ctx["path"], "/api/admin/auth/login");
    EXPECT_EQ(ctx["method"], "POST");
    // The token is left out of the logged query entirely, key included, while the harmless x=1
    // beside it is kept.
    EXPECT_FALSE(ctx["query"].contains("token"));
    EXPECT_EQ(ctx["query"]["x"], "1");
    EXPECT_EQ(ctx["headers_subset"]["user-agent"], "teste/1.0");
    EXPECT_EQ(ctx["headers_subset"]["x-request-id"], "req-42");
}

TEST_F(PipelineTest, HttpErrorsAreNotErrorRows) {
    post("/api/admin/auth/login", {{"username", "ninguem"}, {"password", "x"}});
    get("/api/nada");
    // An unknown user and an unknown path are ordinary refusals. Were they logged here, real
    // failures would be lost among them.
    EXPECT_EQ(count("error_logs"), 0);
}

TEST_F(PipelineTest, ServerFailuresAnsweredWithTheirOwnTextAreLoggedOnce) {
    auto me = tenant_with_user("006", "Empresa", "tecnico");
    {
        auto s = session();
        // With the table renamed, the route's own query fails. The change must be committed, or
        // the request, which uses another session, would still find the table.
        s.exec("ALTER TABLE technicians RENAME TO technicians_old");
        s.commit();
    }
    auto r = get("/api/maintenance/api/technicians", {bearer(me.token)});
    EXPECT_EQ(r.status, 500);
    // Only the start is fixed, since the text after it describes the database error and may differ
    // between engines.
    EXPECT_EQ(r.json()["detail"].get<std::string>().rfind("Erro ao buscar técnicos: ", 0), 0u) << r.body;
    auto s = session();
    auto rows = s.query("SELECT module, message FROM error_logs");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front()["module"].text_or(), "maintenance");
    EXPECT_EQ(rows.front()["message"].text_or(), r.json()["detail"].get<std::string>());
}

TEST_F(PipelineTest, OneAuditRowPerApiRequestWithTheTenant) {
    int64_t t = make_tenant("005");
    make_user("maria", "Senha!123", t);
    std::string token = login("maria", "Senha!123");
    // Signing in may leave request rows of its own, so they are counted first and skipped below.
    // If login left 1 row, before is 1, the two /api/ calls are at indexes 1 and 2, and the size
    // is 3.
    auto before = count("audit_logs", "action = 'http_request'");
    get("/api/nada", {bearer(token)});
    get("/api/version");
    get("/health");           // not an API path
    get("/admin/login");      // a page
    auto s = session();
    auto rows = s.query("SELECT user_id, entity, entity_id, changes FROM audit_logs WHERE action = 'http_request' ORDER BY id");
    ASSERT_EQ(static_cast<int64_t>(rows.size()), before + 2);
    // Ordering by id puts the rows in the order they were written, so index before is the first
    // request made after the count.
    auto first = parse_json(rows.rows[static_cast<size_t>(before)]["changes"].text_or()).value();
    EXPECT_EQ(first["path"], "/api/nada");
    EXPECT_EQ(first["method"], "GET");
    EXPECT_EQ(first["tenant_id"], t);
    EXPECT_EQ(first["client"], "127.0.0.1");
    // The tenant is recorded inside the changes JSON, while the user_id column stays null even for
    // a request with a token.
    EXPECT_TRUE(rows.rows[static_cast<size_t>(before)]["user_id"].is_null());
    EXPECT_EQ(rows.rows[static_cast<size_t>(before)]["entity"].text_or(), "request");
    auto second = parse_json(rows.rows[static_cast<size_t>(before) + 1]["changes"].text_or()).value();
    // The request for /api/version carried no token, so there is no tenant to record. The key is
    // present with a null value.
    EXPECT_TRUE(second["tenant_id"].is_null());
}

// Concurrent requests share audit commits (several batches at once on PostgreSQL): each
// request's row is committed once, and before its answer is sent.
TEST_F(PipelineTest, ConcurrentRequestsEachHaveTheirAuditRowCommittedBeforeTheAnswer) {
    // 12 threads with 15 requests each give 180 requests, each with a path of its own.
    constexpr int kThreads = 12, kEach = 15;
    std::vector<std::string> missing;
    // Guards missing, which all the threads append to.
    std::mutex mu;
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Each thread keeps one session for its checks and shares it with no other thread.
                auto s = session();
                for (int i = 0; i < kEach; ++i) {
                    std::string path = "/api/nada/" + std::to_string(t) + "-" + std::to_string(i);
                    get(path);
                    // The quotes are part of the pattern: without the closing one, a search for
                    // /api/nada/1-1 would also count /api/nada/1-10 to 1-14. The query runs as
                    // soon as the answer is back, so a row committed later would be missed and
                    // reported.
                    auto n = s.query("SELECT COUNT(*) AS n FROM audit_logs WHERE changes LIKE ?",
                                     {"%\"" + path + "\"%"})
                                 .front()["n"]
                                 .int_or(-1);
                    // Ends the transaction of the check, so that it isn't held open while the next
                    // request writes its audit row.
                    s.rollback();
                    // 0 means the row was not there when the answer came, 2 or more that it was
                    // written twice. Both are reported with the path.
                    if (n != 1) {
                        std::lock_guard g(mu);
                        missing.push_back(path + ": " + std::to_string(n));
                    }
                }
            });
        // All threads have finished before missing is read below, so that read needs no lock.
        for (auto& th : threads) th.join();
    }
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(missing.empty()) << missing.front();
}

TEST_F(PipelineTest, SlashRedirectAndMethodNotAllowed) {
    // The slash is dropped and the query string survives. Status 307 makes the client repeat the
    // same method and body.
    auto r = get("/admin/login/?next=1");
    EXPECT_EQ(r.status, 307);
    EXPECT_EQ(r.header("Location"), "/admin/login?next=1");
    // The decoded path is encoded again: a CR LF sent as %0d%0a stays inside the Location.
    auto crlf = get("/api/maintenance/equipment/1%0d%0aSet-Cookie:%20a=b/");
    EXPECT_EQ(crlf.status, 307);
    // The escapes were sent in lower case and return in upper case, which shows that the path was
    // decoded and then encoded anew.
    EXPECT_EQ(crlf.header("Location"), "/api/maintenance/equipment/1%0D%0ASet-Cookie:%20a=b");
    EXPECT_FALSE(crlf.headers.has("Set-Cookie"));
    // The path exists for GET, so the answer is 405 and not 404.
    auto m = call("DELETE", "/health");
    EXPECT_EQ(m.status, 405);
    EXPECT_EQ(m.json()["detail"], "Method Not Allowed");
}

TEST_F(PipelineTest, StaticFilesAreServedSafely) {
    auto css = get("/static/img/favicon.svg");
    ASSERT_EQ(css.status, 200);
    EXPECT_EQ(css.header("Content-Type"), "image/svg+xml");
    EXPECT_FALSE(css.header("ETag").empty());
    auto again = get("/static/img/favicon.svg", {{"If-None-Match", css.header("ETag")}});
    EXPECT_EQ(again.status, 304);

    // Climbing out of the folder, plainly and percent-encoded, then folders with and without a
    // slash, then a missing file.
    for (const char* bad : {"/static/../CMakeLists.txt", "/static/%2e%2e/CMakeLists.txt", "/static/img/",
                            "/static/img", "/static/", "/static/nao-existe.css"}) {
        auto r = get(bad);
        // 307 is accepted because a path with a trailing slash may be redirected first. The body
        // check would notice the build file being served under either status.
        EXPECT_TRUE(r.status == 404 || r.status == 307) << bad << " -> " << r.status;
        EXPECT_EQ(r.body.find("cmake_minimum_required"), std::string::npos) << bad;
    }
    auto sw = get("/static/sw.js");
    ASSERT_EQ(sw.status, 200);
    // By default a worker may control only paths below its own folder, here /static/. This header
    // lets it cover the whole site.
    EXPECT_EQ(sw.header("Service-Worker-Allowed"), "/");
}

TEST_F(PipelineTest, CorsAllowsOnlyConfiguredOrigins) {
    auto own = call("OPTIONS", "/api/version", nullptr,
                    {{"Origin", "http://app.local"}, {"Host", "app.local"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(own.status, 200);
    // The origin is named in full because browsers refuse a "*" here when credentials are allowed.
    EXPECT_EQ(own.header("Access-Control-Allow-Origin"), "http://app.local");
    EXPECT_EQ(own.header("Access-Control-Allow-Credentials"), "true");

    auto other = call("OPTIONS", "/api/version", nullptr,
                      {{"Origin", "http://malicioso.example"}, {"Host", "app.local"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(other.status, 400);
    EXPECT_TRUE(other.header("Access-Control-Allow-Origin").empty());
    // A plain GET has no preflight to refuse. Leaving out the header is what makes the browser
    // keep the answer from the calling page.
    auto simple = get("/api/version", {{"Origin", "http://malicioso.example"}, {"Host", "app.local"}});
    EXPECT_TRUE(simple.header("Access-Control-Allow-Origin").empty());
}

TEST_F(PipelineTest, ValidationShapeOnBadBatch) {
    auto r = post("/api/sync/bulk", {{"requests", "não é lista"}});
    EXPECT_EQ(r.status, 422);
    auto d = r.json()["detail"];
    ASSERT_TRUE(d.is_array());
    // The location is a path into the input: first the part of the request, then the field. Here
    // detail is a list of such entries, not a plain text as in the other errors.
    EXPECT_EQ(d[0]["loc"], Json::array({"body", "requests"}));
    EXPECT_TRUE(d[0].contains("msg"));
    EXPECT_EQ(d[0]["type"], "list_type");
}

}  // namespace
}  // namespace zorv::testing
