// Idempotent writes and batch replay.
#include <thread>

#include "app/models/admin.hpp"
#include "app/models/idempotency.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "app/services/idempotency.hpp"
#include "app/startup.hpp"
#include "app/utils/crypto.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Checks what an X-Idempotency-Key does to a write and how /api/sync/bulk plays a list of
// requests. Many tests send one request several times and then count rows: session_tokens shows
// how often a login took effect, idempotency_records what was kept for replay. Batch tests also
// read the result of each item. The last tests build record states directly, where status_code 0
// is a reservation and -1 means data written but not yet answered. The tenant and the user ana
// from SetUp are the common ground.
class SyncTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        tenant_ = make_tenant("004", "Terraplenagem Norte");
        make_user("ana", "Senha!123", tenant_);
    }
    // Login serves as the sample write because its effect can be counted: a successful one adds a
    // row to session_tokens. The default arguments let a test change the password or the path
    // alone and keep the rest of the request identical.
    Reply keyed_login(const std::string& key, const std::string& password = "Senha!123", const std::string& path = "/api/admin/auth/login") {
        return post(path, {{"username", "ana"}, {"password", password}}, {{"X-Idempotency-Key", key}});
    }
    int64_t tenant_ = 0;
};

TEST_F(SyncTest, KeyedPostRunsOnceAndIsReplayed) {
    auto first = keyed_login("k-1");
    ASSERT_EQ(first.status, 200);
    // Both counts are taken after the first send, so they already include its rows, and equality
    // further down means that the repeat added nothing.
    auto tokens = count("session_tokens");
    auto audits = count("audit_logs", "action = 'http_request'");
    auto second = keyed_login("k-1");
    EXPECT_EQ(second.status, 200);
    // The answer carries the session token, so a login that really ran again would not give the
    // same body.
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(second.header("Content-Type"), "application/json");
    // The route did not run again and the repeat wrote no request audit row.
    EXPECT_EQ(count("session_tokens"), tokens);
    EXPECT_EQ(count("audit_logs", "action = 'http_request'"), audits);
    EXPECT_EQ(count("idempotency_records", "key = 'k-1'"), 1);
}

TEST_F(SyncTest, DifferentBodyPathOrMethodRunsAgain) {
    keyed_login("k-2");
    // A wrong password changes the body but not the key. Replaying by key alone would answer 200
    // here instead of 401.
    auto other_body = keyed_login("k-2", "errada");
    EXPECT_EQ(other_body.status, 401);
    // Another path with the same key (and an error answer, which is stored too).
    auto logout = post("/api/admin/auth/logout", {{"username", "ana"}, {"password", "Senha!123"}}, {{"X-Idempotency-Key", "k-2"}});
    EXPECT_EQ(logout.status, 400);
    auto put = call("PUT", "/api/admin/auth/login", Json{{"username", "ana"}, {"password", "Senha!123"}}, {{"X-Idempotency-Key", "k-2"}});
    EXPECT_EQ(put.status, 405);
    // One record for each combination of method, path and body: the login (200), the login with
    // the other password (401), the logout (400) and the PUT (405).
    EXPECT_EQ(count("idempotency_records", "key = 'k-2'"), 4);
    EXPECT_EQ(count("session_tokens"), 1);
}

TEST_F(SyncTest, KeyedReadsAndPageWritesAreNeverStored) {
    get("/api/version", {{"X-Idempotency-Key", "k-3"}});
    // This path lies outside /api, so its key is ignored: both sends log in, which gives the two
    // tokens counted below and no record.
    keyed_login("k-3", "Senha!123", "/admin/auth/login");
    keyed_login("k-3", "Senha!123", "/admin/auth/login");
    EXPECT_EQ(count("idempotency_records"), 0);
    EXPECT_EQ(count("session_tokens"), 2);
    // An empty key is no key.
    keyed_login("");
    EXPECT_EQ(count("idempotency_records"), 0);
}

TEST_F(SyncTest, StoredNotFoundIsReplayedEvenAfterTheRowAppears) {
    auto miss = post("/api/admin/auth/logout", {{"token", "ainda-nao-existe"}}, {{"X-Idempotency-Key", "k-4"}});
    EXPECT_EQ(miss.status, 404);
    {
        auto s = session();
        auto uid = s.query("SELECT id FROM users WHERE username = 'ana'").scalar().int_or(0);
        // With this row present, a logout that really ran would find the token and revoke it. The
        // repeated 404 and the zero revoked tokens together show that the stored answer was used.
        s.insert(models::session_tokens, {{"user_id", uid}, {"token", "ainda-nao-existe"}, {"expires_at", utc_now() + std::chrono::hours(1)}});
        s.commit();
    }
    auto again = post("/api/admin/auth/logout", {{"token", "ainda-nao-existe"}}, {{"X-Idempotency-Key", "k-4"}});
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, miss.body);
    EXPECT_EQ(count("session_tokens", "is_revoked = ?", {true}), 0);
}

TEST_F(SyncTest, SameKeyFromAnotherCallerRunsOnItsOwn) {
    make_user("beto", "Senha!123", tenant_);
    std::string ana = login("ana", "Senha!123");
    std::string beto = login("beto", "Senha!123");
    // All three callers get 404 for the unknown token, so the statuses can't tell a replay from a
    // run. The number of records does: one each for ana, beto and the caller without a login.
    auto a = post("/api/admin/auth/logout", {{"token", "x"}}, {{"X-Idempotency-Key", "shared"}, bearer(ana)});
    auto b = post("/api/admin/auth/logout", {{"token", "x"}}, {{"X-Idempotency-Key", "shared"}, bearer(beto)});
    auto anon = post("/api/admin/auth/logout", {{"token", "x"}}, {{"X-Idempotency-Key", "shared"}});
    EXPECT_EQ(a.status, 404);
    EXPECT_EQ(b.status, 404);
    EXPECT_EQ(anon.status, 404);
    EXPECT_EQ(count("idempotency_records", "key = 'shared'"), 3);
    // Each caller's own repeat is still answered from storage.
    post("/api/admin/auth/logout", {{"token", "x"}}, {{"X-Idempotency-Key", "shared"}, bearer(ana)});
    EXPECT_EQ(count("idempotency_records", "key = 'shared'"), 3);
}

TEST_F(SyncTest, BatchWithAnInvalidUrlInTheMiddle) {
    // Three cases in one batch: a lower-case method that is reported as GET, a URL without its
    // leading slash, and an empty method that is taken as POST. The bad item in the middle must
    // not stop the one after it.
    Json batch = {{"requests", Json::array({
                                   {{"method", "get"}, {"url", "/api/version"}},
                                   {{"method", "POST"}, {"url", "api/version"}},
                                   {{"method", ""}, {"url", "/api/admin/auth/login"}, {"data", {{"username", "ana"}, {"password", "Senha!123"}}}},
                               })}};
    auto r = post("/api/sync/bulk", batch);
    // The batch itself answers 200 although an item failed; failures show in the item results and
    // in success (2) against total (3).
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["success"], 2);
    EXPECT_EQ(j["total"], 3);
    auto& res = j["results"];
    EXPECT_EQ(res[0]["ok"], true);
    EXPECT_EQ(res[0]["method"], "GET");
    EXPECT_EQ(res[0]["body"]["version"], "9.9.9-test");
    // Comparing the whole object also proves that a refused item carries no further keys, such as
    // body.
    EXPECT_EQ(res[1], Json({{"ok", false}, {"status", 400}, {"url", "api/version"}, {"error", "URL inválida; deve iniciar com /"}}));
    EXPECT_FALSE(res[1].contains("method"));
    EXPECT_EQ(res[2]["method"], "POST");
    EXPECT_EQ(res[2]["status"], 200);
    EXPECT_EQ(res[2]["body"]["status"], "ok");
}

TEST_F(SyncTest, GeneratedKeysAreFreshPerSendButOwnKeysReplay) {
    Json unkeyed = {{"requests", Json::array({{{"method", "POST"}, {"url", "/api/admin/auth/login"}, {"data", {{"username", "ana"}, {"password", "Senha!123"}}}}})}};
    post("/api/sync/bulk", unkeyed);
    post("/api/sync/bulk", unkeyed);
    // An item without a key gets a generated one on each send, so the same batch sent twice logs
    // in twice.
    EXPECT_EQ(count("session_tokens"), 2);
    {
        auto s = session();
        auto keys = s.query("SELECT key FROM idempotency_records ORDER BY id");
        ASSERT_EQ(keys.size(), 2u);
        for (const auto& k : keys) {
            std::string key = k.at(0).text_or();
            // 21 characters are the 5 of "bulk-" and 16 generated ones.
            EXPECT_EQ(key.size(), 21u) << key;
            EXPECT_EQ(key.rfind("bulk-", 0), 0u) << key;
        }
        EXPECT_NE(keys.rows[0].at(0).text_or(), keys.rows[1].at(0).text_or());
    }
    Json keyed = {{"requests", Json::array({{{"method", "POST"},
                                             {"url", "/api/admin/auth/login"},
                                             {"headers", {{"x-idempotency-key", "item-1"}}},
                                             {"data", {{"username", "ana"}, {"password", "Senha!123"}}}}})}};
    auto first = post("/api/sync/bulk", keyed);
    auto second = post("/api/sync/bulk", keyed);
    // Two tokens come from the unkeyed sends above and one from the first keyed send; the second
    // keyed send adds none.
    EXPECT_EQ(count("session_tokens"), 3);
    EXPECT_EQ(first.json()["results"][0]["body"]["token"], second.json()["results"][0]["body"]["token"]);
}

TEST_F(SyncTest, ItemsRunAsTheBatchUserUnlessTheySayOtherwise) {
    // carla belongs to another tenant than ana, so an item that runs as the wrong caller also runs
    // in the wrong tenant.
    make_user("carla", "Senha!123", make_tenant("009"));
    std::string ana = login("ana", "Senha!123");
    std::string carla = login("carla", "Senha!123");
    Json batch = {{"requests", Json::array({
                                   {{"method", "GET"}, {"url", "/api/admin/auth/me"}},
                                   {{"method", "GET"}, {"url", "/api/admin/auth/me"}, {"headers", {{"Authorization", "Bearer " + carla}}}},
                                   {{"method", "GET"}, {"url", "/api/version?marca=1"}},
                               })}};
    auto r = post("/api/sync/bulk", batch, {bearer(ana)});
    auto res = r.json()["results"];
    // Item 0 has no Authorization header and takes over the one of the batch; item 1 brings its
    // own, which wins.
    EXPECT_EQ(res[0]["body"]["user"]["username"], "ana");
    EXPECT_EQ(res[1]["body"]["user"]["username"], "carla");
    // The inner request ran in the batch user's tenant.
    {
        auto s = session();
        // The closing quote in the pattern means the recorded path ends at version, so the item's
        // ?marca=1 is not part of it. The descending order picks the latest such row.
        auto row = s.query("SELECT changes FROM audit_logs WHERE changes LIKE ? ORDER BY id DESC", {"%\"/api/version\"%"}).front();
        EXPECT_EQ(parse_json(row.at(0).text_or()).value()["tenant_id"], tenant_);
    }

    // The cookie travels too.
    auto by_cookie = post("/api/sync/bulk", {{"requests", Json::array({{{"method", "GET"}, {"url", "/api/version"}}})}},
                          {{"Cookie", "auth_token=" + carla}});
    EXPECT_EQ(by_cookie.json()["success"], 1);
}

TEST_F(SyncTest, HtmlAnswersTravelAsText) {
    auto r = post("/api/sync/bulk", {{"requests", Json::array({{{"method", "GET"}, {"url", "/admin/login"}}})}});
    auto item = r.json()["results"][0];
    EXPECT_EQ(item["status"], 200);
    // An answer that is not JSON is placed in the result as a string. The test has to stop here if
    // it is anything else, because get<std::string> throws on other types.
    ASSERT_TRUE(item["body"].is_string());
    EXPECT_NE(item["body"].get<std::string>().find("<html"), std::string::npos);
}

TEST_F(SyncTest, KeyedBatchIsReplayedWhole) {
    Json batch = {{"requests", Json::array({{{"method", "POST"}, {"url", "/api/admin/auth/login"}, {"data", {{"username", "ana"}, {"password", "Senha!123"}}}}})}};
    // Here the key belongs to the batch, not to an item. The second send is answered from storage
    // as a whole, so the unkeyed login inside it does not run again and one token remains.
    auto first = post("/api/sync/bulk", batch, {{"X-Idempotency-Key", "lote-1"}});
    auto second = post("/api/sync/bulk", batch, {{"X-Idempotency-Key", "lote-1"}});
    EXPECT_EQ(first.body, second.body);
    EXPECT_EQ(count("session_tokens"), 1);
}

TEST_F(SyncTest, BatchShapeRefusals) {
    struct Case {
        std::string body;
        // The path to the offending value as the answer reports it: "body", then object keys and
        // array indexes, so a 0 after "requests" is the first item.
        Json loc;
        const char* type;
    } cases[] = {
        {"{}", {"body", "requests"}, "missing"},
        {R"({"requests":[{"url":"/x"}]})", {"body", "requests", 0, "method"}, "missing"},
        {R"({"requests":[{"method":"GET","url":5}]})", {"body", "requests", 0, "url"}, "string_type"},
        {R"({"requests":[{"method":"GET","url":"/x","headers":{"a":1}}]})", {"body", "requests", 0, "headers", "a"}, "string_type"},
        {R"([1])", {"body"}, "model_attributes_type"},
        {"não json", {"body", 0}, "json_invalid"},
    };
    for (const auto& c : cases) {
        // The request is built by hand because the body must go out exactly as written, and the
        // last case is not JSON at all.
        http::Request req = http::Request::make("POST", "/api/sync/bulk", c.body);
        req.headers.add("Content-Type", "application/json");
        auto r = raw(std::move(req));
        EXPECT_EQ(r.status, 422) << c.body;
        auto d = r.json()["detail"];
        ASSERT_TRUE(d.is_array() && !d.empty()) << r.body;
        EXPECT_EQ(d[0]["loc"], c.loc) << c.body;
        EXPECT_EQ(d[0]["type"], c.type) << c.body;
    }
}

// Duplicates sent at the same moment: one runs, the others get its answer (or, when it is
// still running after their wait, 409); never a second effect.
TEST_F(SyncTest, ParallelDuplicatesTakeEffectOnce) {
    std::string token;
    int64_t material = 0;
    {
        auto s = session();
        // The token is made through the service, not by a login request, so no idempotency record
        // exists before the threads start. It already counts as one row in session_tokens, which
        // is why the loop compares with a count taken beforehand.
        token = accounts::create_session_token(s.query("SELECT id FROM users WHERE username = 'ana'").scalar().int_or(0), s).token;
        material = s.insert(models::materials, {{"code", "P1"}, {"name", "Filtro"}, {"unit", "UN"}, {"current_stock", 0.0},
                                                {"minimum_stock", 0.0}, {"maximum_stock", 100.0}, {"tenant_id", tenant_}});
        s.commit();
    }
    struct Case {
        const char* name;
        std::string path;
        Json body;
        std::string table;  // where the one effect shows
    } cases[] = {
        {"stock entry", "/api/warehouse/stock-movements",
         {{"material_id", material}, {"movement_type", "Entrada"}, {"quantity", 5}, {"unit_price", 10}}, "stock_movements"},
        {"login", "/api/admin/auth/login", {{"username", "ana"}, {"password", "Senha!123"}}, "session_tokens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto before = count(c.table);
        constexpr int kDuplicates = 20;
        // Sized before the threads start and not resized afterwards: each thread writes to its own
        // element, so no lock is needed. The replies may be read only after the joins.
        std::vector<Reply> replies(kDuplicates);
        std::vector<std::thread> threads;
        for (int i = 0; i < kDuplicates; ++i)
            threads.emplace_back([&, i] {
                replies[static_cast<size_t>(i)] =
                    post(c.path, c.body, {{"X-Idempotency-Key", std::string("dup-") + c.name}, bearer(token)});
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(count(c.table), before + 1);
        EXPECT_EQ(count("idempotency_records", "key = ?", {std::string("dup-") + c.name}), 1);
        const Reply* answered = nullptr;
        for (const auto& r : replies) {
            // A duplicate that gave up waiting is allowed, but it must say so with this message.
            // The remaining replies must all match the first 200 found, and at least one has to
            // exist.
            if (r.status == 409) {
                EXPECT_EQ(r.json()["detail"], "Requisição em processamento");
                continue;
            }
            EXPECT_EQ(r.status, 200) << r.body;
            if (!answered) answered = &r;
            EXPECT_EQ(r.body, answered->body);
        }
        EXPECT_NE(answered, nullptr);
    }
    // The stock started at 0, so a single entry of 5 leaves 5.0, while a second effect would leave
    // 10.0.
    if (count("stock_movements") == 1) {
        auto s = session();
        EXPECT_EQ(s.query("SELECT current_stock FROM materials WHERE id = ?", {material}).scalar().as_double(), 5.0);
    }
}

TEST_F(SyncTest, AFailureWithoutAnswerFreesTheKey) {
    auto broken = [&] {
        http::Request req = http::Request::make("POST", "/api/admin/auth/login", "isto não é json");
        req.headers.add("X-Idempotency-Key", "quebrado");
        return raw(std::move(req));
    };
    // The body can't be parsed, and on this route that ends in a 500 without an answer worth
    // keeping. The reservation must go as well, or the repeat would be taken for a duplicate of a
    // request still running.
    EXPECT_EQ(broken().status, 500);
    EXPECT_EQ(count("idempotency_records"), 0);
    // The repeat runs again (and fails again) instead of waiting for a reservation.
    EXPECT_EQ(broken().status, 500);
    // Two error rows prove that both sends reached the route.
    EXPECT_EQ(count("error_logs"), 2);
}

TEST_F(SyncTest, ARunningDuplicateIsWaitedForThenRefused) {
    settings_.idempotency_wait_ms = 30;
    // The application is built again so that it starts with the short wait; 30 ms keeps the
    // refusal below from slowing the test.
    app_ = std::make_unique<Application>(settings_, app_database_);
    Json body = {{"username", "ana"}, {"password", "Senha!123"}};
    // Imitates a request that is still running: status_code 0 and the same key, method, path and
    // body hash as the login sent afterwards. If the hash did not match the body as sent, the
    // login would count as a different request and simply run.
    auto pending = [&](const std::string& key, DateTime created) {
        auto s = session();
        s.insert(models::idempotency_records, {{"key", key}, {"method", "POST"}, {"path", "/api/admin/auth/login"},
                                               {"body_hash", crypto::sha256_hex(dump_json(body))}, {"status_code", 0},
                                               {"created_at", created}});
        s.commit();
    };
    pending("ocupada", local_now());
    auto busy = post("/api/admin/auth/login", body, {{"X-Idempotency-Key", "ocupada"}});
    EXPECT_EQ(busy.status, 409);
    EXPECT_EQ(busy.json()["detail"], "Requisição em processamento");
    EXPECT_EQ(count("session_tokens"), 0);
    // A reservation nobody can still be running (its process stopped) is taken over.
    pending("abandonada", local_now() - std::chrono::hours(1));
    auto taken = post("/api/admin/auth/login", body, {{"X-Idempotency-Key", "abandonada"}});
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(count("session_tokens"), 1);
    // The abandoned reservation now holds the answer of the request that took it over, so a
    // further repeat could be replayed.
    EXPECT_EQ(count("idempotency_records", "key = 'abandonada' AND status_code = 200"), 1);
}

// A keyed request's record says "written" exactly when its data is committed: the mark goes
// out inside the data's own commit, so a process stopped right after that commit leaves a
// record that refuses a repeat, and one stopped before it leaves none (or a reservation).
TEST_F(SyncTest, TheWrittenMarkCommitsWithTheDataOrNotAtAll) {
    // With PostgreSQL the record is inserted as a reservation before the data is written.
    // Otherwise claim->record stays empty and the mark has to create the row itself.
    const bool reserved_first = database_->dialect() == db::Dialect::PostgreSQL;
    struct Case {
        const char* key;
        bool commit;
    } cases[] = {{"marca-confirmada", true}, {"marca-desfeita", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto claim = std::make_shared<idempotency::Claim>();
        claim->key = c.key;
        claim->method = "POST";
        claim->path = "/api/warehouse/materials";
        claim->body_hash = crypto::sha256_hex(c.key);
        if (reserved_first) {
            auto s = session();
            claim->record = s.insert(models::idempotency_records,
                                     {{"key", claim->key}, {"method", claim->method}, {"path", claim->path},
                                      {"body_hash", claim->body_hash}, {"status_code", 0}, {"created_at", local_now()}});
            s.commit();
        }
        {
            db::Session s(*database_, tenant_, true);
            // Set before the session writes, because the mark goes out with the first commit that
            // carries data. The claim is shared with the mark, which can then fill in
            // claim->record.
            s.mark_first_write_commit(idempotency::written_mark(claim));
            s.insert(models::materials, {{"code", c.key}, {"name", "Filtro"}, {"unit", "UN"}, {"current_stock", 0.0},
                                         {"minimum_stock", 0.0}, {"maximum_stock", 1.0}, {"tenant_id", tenant_}});
            if (c.commit) s.commit();
            else s.rollback();
        }
        EXPECT_EQ(count("materials", "code = ?", {std::string(c.key)}), c.commit ? 1 : 0);
        EXPECT_EQ(count("idempotency_records", "key = ? AND status_code = -1", {std::string(c.key)}), c.commit ? 1 : 0);
        // After a commit one record exists in either mode. After a rollback nothing is left,
        // except on PostgreSQL, where the reservation was committed earlier and keeps its 0.
        EXPECT_EQ(count("idempotency_records", "key = ?", {std::string(c.key)}), c.commit || reserved_first ? 1 : 0);
        if (c.commit) {
            // Whether the row was reserved or made by the mark, the claim must now hold its id, so
            // that the later answer can be stored in the same record.
            ASSERT_TRUE(claim->record);
            EXPECT_EQ(count("idempotency_records", "id = ? AND key = ?", {*claim->record, std::string(c.key)}), 1);
        }
    }
    // What start-up makes of a record written but never answered: the refusal of a repeat.
    idempotency::prepare_records(*database_);
    // The -1 becomes 409 where nothing was reserved first; with PostgreSQL this call is expected
    // to leave the record without that status.
    EXPECT_EQ(count("idempotency_records", "key = 'marca-confirmada' AND status_code = 409"), reserved_first ? 0 : 1);
}

TEST_F(SyncTest, StartUpReadiesRecordsOfAnEarlierDatabase) {
    // Records as they were kept before keys were reserved: duplicates of one request, and a
    // reservation of a process stopped mid-request.
    {
        auto s = session();
        // The unique index has to go first, or the duplicates below could not be inserted.
        s.exec(std::string("DROP INDEX ") + models::kIdempotencyUniqueRule);
        for (int status : {201, 202, 0})
            s.insert(models::idempotency_records, {{"key", "k"}, {"method", "POST"}, {"path", "/api/x"},
                                                   {"body_hash", "h"}, {"status_code", status}});
        s.insert(models::idempotency_records, {{"key", "k"}, {"method", "POST"}, {"path", "/api/y"},
                                               {"body_hash", "h"}, {"status_code", 200}});
        s.commit();
    }
    startup::run_all(*database_);
    EXPECT_EQ(count("idempotency_records"), 2);
    // Of 201, 202 and 0 for the same request, the first answer stays and the other two go. The row
    // for /api/y differs in its path and is kept, which makes two in all.
    EXPECT_EQ(count("idempotency_records", "path = '/api/x' AND status_code = 201"), 1);
    // The unique rule is in place.
    auto s = session();
    // Repeats the surviving /api/y row exactly, so the insert must fail on the unique rule that
    // start-up put back.
    EXPECT_ANY_THROW(s.insert(models::idempotency_records, {{"key", "k"}, {"method", "POST"}, {"path", "/api/y"},
                                                             {"body_hash", "h"}, {"status_code", 200}}));
}

}  // namespace
}  // namespace zorv::testing
