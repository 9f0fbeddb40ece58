// Audit and error log lists, their CSV exports and the error status.
#include <algorithm>

#include "app/models/admin.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// The whole answer to a refused API call. Tests compare the entire object, so an extra key fails
// them too.
const Json kForbidden = {{"error_code", 403}, {"error_message", "Acesso não autorizado"}};

// Dereferences the result directly, so the text must be one that parse_datetime accepts.
DateTime at(const char* text) { return *parse_datetime(text); }

// Splits on CR LF only, so a lone LF would stay inside a line. After the loop, start equals the
// body size only if the last row was terminated too: "a\r\nb\r\n" leaves start at 6, the full
// length.
std::vector<std::string> crlf_lines(const std::string& body) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t p; (p = body.find("\r\n", start)) != std::string::npos; start = p + 2) out.push_back(body.substr(start, p - start));
    EXPECT_EQ(start, body.size()) << "every row ends with CR LF";
    return out;
}

// Keeps the order of the object's keys, because the tests also fix the order in which an answer
// lists its fields.
std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// Tests here write log rows straight into the database with chosen times, then read them over HTTP
// as the administrator. That keeps the expected order and date filtering independent of the clock.
class AdminLogsTest : public ApiTest {
protected:
    // The administrator's id is looked up rather than assumed, since audit rows and the user_id
    // filter both need the real one.
    void SetUp() override {
        ApiTest::SetUp();
        admin_ = admin_token();
        auto s = session();
        admin_id_ = s.query("SELECT id FROM users WHERE username = 'admin'").scalar().int_or(0);
    }
    // Stores one audit row and answers its id. Empty optionals go through db::Value to become
    // NULL, and the commit makes the row visible to the request that follows.
    int64_t audit(std::optional<int64_t> user_id, const std::string& action, const std::optional<std::string>& entity,
                  std::optional<int64_t> entity_id, const std::optional<std::string>& changes, DateTime when) {
        auto s = session();
        int64_t id = s.insert(models::audit_logs, {{"user_id", db::Value(user_id)},
                                                   {"action", action},
                                                   {"entity", db::Value(entity)},
                                                   {"entity_id", db::Value(entity_id)},
                                                   {"changes", db::Value(changes)},
                                                   {"created_at", when}});
        s.commit();
        return id;
    }
    // Same pattern for error rows. The text arguments are positional and nearly all of one type,
    // so a swapped module, type, stack, context or status still compiles.
    int64_t error(const std::optional<std::string>& module, const std::optional<std::string>& type, const std::string& message,
                  const std::optional<std::string>& stack, const std::optional<std::string>& context,
                  const std::optional<std::string>& status, DateTime when) {
        auto s = session();
        int64_t id = s.insert(models::error_logs, {{"module", db::Value(module)},
                                                   {"error_type", db::Value(type)},
                                                   {"message", message},
                                                   {"stack", db::Value(stack)},
                                                   {"context", db::Value(context)},
                                                   {"status", db::Value(status)},
                                                   {"created_at", when}});
        s.commit();
        return id;
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed
    // status is reported and the body is still parsed.
    Json list(const std::string& target) {
        auto r = get(target, {bearer(admin_)});
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        return r.json();
    }
    // Answers the ids in the order served, so comparisons cover sorting as well as filtering. It
    // also holds total to the number of items returned.
    std::vector<int64_t> ids(const std::string& target) {
        Json j = list(target);
        std::vector<int64_t> out;
        for (const auto& it : j["items"]) out.push_back(it["id"]);
        EXPECT_EQ(j["total"], out.size()) << target;
        return out;
    }
    std::string admin_;
    int64_t admin_id_ = 0;
};

// The first four rows differ in action, entity and user; the "documento" rows serve the date
// bounds. Expected lists run from newest to oldest.
TEST_F(AdminLogsTest, AuditFilters) {
    int64_t create = audit(admin_id_, "create_user", "users", 5, "username=x; is_admin=False", at("2024-03-01T08:00:00"));
    int64_t update = audit(admin_id_, "update_user", "users", 5, "{}", at("2024-03-02T08:00:00"));
    int64_t remove = audit(std::nullopt, "delete_user", "users", 5, "Usuário removido", at("2024-03-03T08:00:00"));
    int64_t mail = audit(std::nullopt, "email_sent", "email", std::nullopt, "to=a@b.c", at("2024-03-04T08:00:00"));
    int64_t d1 = audit(std::nullopt, "teste_data", "documento", 1, std::nullopt, at("2024-03-09T10:00:00"));
    // Exactly midnight: this row is found both by a start and by an end of 2024-03-10, which shows
    // that both bounds are inclusive.
    int64_t d2 = audit(std::nullopt, "teste_data", "documento", 2, std::nullopt, at("2024-03-10T00:00:00"));
    int64_t d3 = audit(std::nullopt, "teste_data", "documento", 3, std::nullopt, at("2024-03-10T15:00:00"));
    int64_t d4 = audit(std::nullopt, "teste_data", "documento", 4, std::nullopt, at("2024-03-11T08:00:00"));

    using V = std::vector<int64_t>;
    std::string uid = std::to_string(admin_id_);
    // Text filters match part of the value in any case, so "USER" finds three actions. In the
    // window from 09:00 on the 10th to midnight on the 11th, d2 (00:00) is too early and d4 (08:00
    // on the 11th) too late, which leaves d3.
    struct Case {
        std::string query;
        V expected;
    } cases[] = {
        {"action=USER", V{remove, update, create}},
        {"action=user&user_id=" + uid, V{update, create}},
        {"action=user&user_id=abc", V{remove, update, create}},  // not a number: no filter
        {"entity=MAIL", V{mail}},
        {"entity=%25", V{}},   // "%" is a character, not a pattern
        {"action=tes_e", V{}},  // so is "_"
        {"entity=documento", V{d4, d3, d2, d1}},
        {"entity=documento&start_date=2024-03-10", V{d4, d3, d2}},
        // A bare end date means that day's midnight.
        {"entity=documento&end_date=2024-03-10", V{d2, d1}},
        {"entity=documento&start_date=2024-03-10&end_date=2024-03-10T23:59:59", V{d3, d2}},
        {"entity=documento&start_date=2024-03-10%2009:00&end_date=2024-03-11", V{d3}},
        // An unreadable start drops both bounds; an unreadable end only itself.
        {"entity=documento&start_date=ontem&end_date=2024-03-10", V{d4, d3, d2, d1}},
        {"entity=documento&start_date=2024-03-10&end_date=amanh%C3%A3", V{d4, d3, d2}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids("/api/admin/audit-logs?" + c.query), c.expected) << c.query;

    Json j = list("/api/admin/audit-logs?entity=email");
    // Here total comes before items; the error list has them the other way round.
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"status", "total", "items"}));
    // Missing user and entity ids must appear as null, not be left out of the object.
    EXPECT_EQ(j["items"][0], Json({{"id", mail},
                                   {"user_id", nullptr},
                                   {"action", "email_sent"},
                                   {"entity", "email"},
                                   {"entity_id", nullptr},
                                   {"changes", "to=a@b.c"},
                                   {"created_at", "2024-03-04T08:00:00"}}));
    // Every API request leaves its own row, these lists included.
    EXPECT_GE(list("/api/admin/audit-logs?action=http_request")["total"].get<int>(), 1);
}

// Writes 1005 rows of each kind, one minute apart, to go five over the limit. The oldest five must
// be the ones left out.
TEST_F(AdminLogsTest, ListsStopAtTheNewestThousand) {
    {
        // One session and one commit serve the whole batch, and the block closes the session
        // before the first request.
        auto s = session();
        DateTime base = at("2023-01-01T00:00:00");
        for (int i = 0; i < 1005; ++i) {
            s.insert(models::audit_logs, {{"action", "lote"}, {"entity", "lote"}, {"created_at", base + std::chrono::minutes(i)}});
            s.insert(models::error_logs, {{"module", "lote"}, {"message", "falha " + std::to_string(i)},
                                          {"created_at", base + std::chrono::minutes(i)}});
        }
        s.commit();
    }
    Json audit = list("/api/admin/audit-logs?entity=lote");
    // total is the number of rows returned, so it stops at 1000 too.
    EXPECT_EQ(audit["total"], 1000);
    EXPECT_EQ(audit["items"].size(), 1000u);
    EXPECT_EQ(audit["items"][0]["created_at"], to_iso(at("2023-01-01T00:00:00") + std::chrono::minutes(1004)));
    // Newest first, item 0 is row 1004 and item 999 is row 1004 - 999 = 5; rows 0 to 4 are cut.
    EXPECT_EQ(audit["items"][999]["created_at"], to_iso(at("2023-01-01T00:00:00") + std::chrono::minutes(5)));
    Json errors = list("/api/admin/error-logs?module=lote");
    EXPECT_EQ(errors["total"], 1000);
    EXPECT_EQ(errors["items"][0]["message"], "falha 1004");
    EXPECT_EQ(errors["items"][999]["message"], "falha 5");
}

// One row carries quotes and line breaks, the other missing values and a formula-like action. The
// upper-case CSV in the request shows that the format name is read in any case.
TEST_F(AdminLogsTest, AuditCsv) {
    int64_t update = audit(admin_id_, "update_user", "users", 9, "{\"before\": {\"full_name\": \"A\nB\"},\r\n \"after\": {}}",
                           at("2024-05-02T10:30:00.250000"));
    int64_t bare = audit(std::nullopt, "=cmd|' /C calc'!A0", std::nullopt, 0, std::nullopt, at("2024-05-01T10:00:00"));
    auto r = get("/api/admin/audit-logs?format=CSV&start_date=2024-05-01&end_date=2024-05-03", {bearer(admin_)});
    ASSERT_EQ(r.status, 200) << r.body;
    // rfind with position 0 is a prefix test, so a charset after the type is allowed.
    EXPECT_EQ(r.header("Content-Type").rfind("text/csv", 0), 0u);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=audit_logs.csv");
    auto lines = crlf_lines(r.body);
    ASSERT_EQ(lines.size(), 3u) << r.body;
    EXPECT_EQ(lines[0], "id,user_id,action,entity,entity_id,changes,created_at");
    // The comma and quotes force quoting, with inner quotes doubled. Each CR and LF becomes one
    // space: the LF between A and B gives one, while CR, LF and the space already there give
    // three.
    EXPECT_EQ(lines[1], std::to_string(update) + "," + std::to_string(admin_id_) +
                            ",update_user,users,9,\"{\"\"before\"\": {\"\"full_name\"\": \"\"A B\"\"},   \"\"after\"\": {}}\","
                            "2024-05-02T10:30:00.250000");
    // A zero id and missing values are empty cells; a formula-looking action stays text.
    EXPECT_EQ(lines[2], std::to_string(bare) + ",,'=cmd|' /C calc'!A0,,,,2024-05-01T10:00:00");
}

TEST_F(AdminLogsTest, ErrorFiltersAndShape) {
    int64_t e1 = error("maintenance", "ValueError", "Horímetro inválido", "Traceback: linha 10", "{\"path\":\"/api/maintenance/x\"}",
                       "open", at("2024-04-01T09:00:00"));
    int64_t e2 = error("admin", "email_send_failure", "Couldn't connect to server", std::nullopt, "to=a@b.c; subject=Teste",
                       "resolved", at("2024-04-02T09:00:00"));
    // With module, type, stack, context and status all NULL, this row checks that filters on those
    // columns pass over missing values. It is not found by status=open.
    int64_t e3 = error(std::nullopt, std::nullopt, "Sem módulo", std::nullopt, std::nullopt, std::nullopt,
                       at("2024-04-03T09:00:00"));

    using V = std::vector<int64_t>;
    // Module and error type match in part, but status must be the exact word after trimming, so
    // "Open" finds nothing. search looks in message, stack and context. The end date 2024-04-02
    // means midnight, so e2 at 09:00 that day is outside.
    struct Case {
        const char* query;
        V expected;
    } cases[] = {
        {"", V{e3, e2, e1}},
        {"module=%20MAINT%20", V{e1}},
        {"error_type=email", V{e2}},
        {"status=resolved", V{e2}},
        {"status=%20open%20", V{e1}},
        {"status=Open", V{}},
        {"search=TRACEBACK", V{e1}},          // stack
        {"search=subject=teste", V{e2}},      // context
        {"search=sem%20m%C3%B3dulo", V{e3}},  // message
        {"search=%25", V{}},
        {"start_date=2024-04-02", V{e3, e2}},
        {"end_date=2024-04-02", V{e1}},
        {"start_date=x&end_date=2024-04-02", V{e3, e2, e1}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(std::string("/api/admin/error-logs?") + c.query), c.expected) << c.query;

    Json j = list("/api/admin/error-logs?module=maintenance");
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"status", "items", "total"}));
    // The comparison is of the whole item, so it also pins that context, though stored and
    // searchable, is not part of the list.
    EXPECT_EQ(j["items"][0], Json({{"id", e1},
                                   {"created_at", "2024-04-01T09:00:00"},
                                   {"module", "maintenance"},
                                   {"error_type", "ValueError"},
                                   {"message", "Horímetro inválido"},
                                   {"stack", "Traceback: linha 10"},
                                   {"status", "open"}}));
}

TEST_F(AdminLogsTest, ErrorCsv) {
    std::string message;
    // Eight pieces of 99 letters and an LF make 800 characters, well past the 500 that the export
    // keeps.
    for (int i = 0; i < 8; ++i) message += std::string(99, 'x') + "\n";
    int64_t longer = error("reports", "RuntimeError", message, "stack", std::nullopt, "open", at("2024-06-02T12:00:00"));
    int64_t bare = error(std::nullopt, std::nullopt, "+55 (11) 9999", std::nullopt, std::nullopt, std::nullopt, at("2024-06-01T12:00:00"));
    auto r = get("/api/admin/error-logs?format=csv&start_date=2024-06-01&end_date=2024-06-03", {bearer(admin_)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type").rfind("text/csv", 0), 0u);
    // Unlike the audit export, this one names no attachment file.
    EXPECT_FALSE(r.headers.has("Content-Disposition"));
    auto lines = crlf_lines(r.body);
    ASSERT_EQ(lines.size(), 3u) << r.body;
    EXPECT_EQ(lines[0], "ID,Data,Módulo,Tipo,Mensagem,Status");
    // 500 characters are exactly five pieces, so the last one kept is an LF. It turns into a space
    // before the comma, which shows that the cut text is not trimmed.
    std::string cut = message.substr(0, 500);
    std::replace(cut.begin(), cut.end(), '\n', ' ');
    EXPECT_EQ(lines[1], std::to_string(longer) + ",2024-06-02T12:00:00,reports,RuntimeError," + cut + ",open");
    // The leading "+" gets an apostrophe so that a spreadsheet reads text, and a NULL status is
    // printed as "open".
    EXPECT_EQ(lines[2], std::to_string(bare) + ",2024-06-01T12:00:00,,,'+55 (11) 9999,open");
}

TEST_F(AdminLogsTest, ErrorStatusChange) {
    int64_t id = error("hr", "KeyError", "x", std::nullopt, std::nullopt, "open", at("2024-01-01T00:00:00"));
    std::string path = "/api/admin/error-logs/" + std::to_string(id) + "/status";
    // The status value is checked before the row is looked up: id 99999 with "closed" answers 400,
    // and 404 comes only once the value is valid. Case matters, so "RESOLVED" is refused.
    struct Case {
        std::string path;
        Json body;
        int status;
        const char* detail;
    } refusals[] = {
        {path, {{"status", "closed"}}, 400, "Status inválido: use 'open' ou 'resolved'"},
        {"/api/admin/error-logs/99999/status", {{"status", "closed"}}, 400, "Status inválido: use 'open' ou 'resolved'"},
        {path, Json::object(), 400, "Status inválido: use 'open' ou 'resolved'"},
        {path, {{"status", "RESOLVED"}}, 400, "Status inválido: use 'open' ou 'resolved'"},
        {"/api/admin/error-logs/99999/status", {{"status", "resolved"}}, 404, "Log não encontrado"},
    };
    for (const auto& c : refusals) {
        auto r = post(c.path, c.body, {bearer(admin_)});
        EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(r.json()["detail"], c.detail) << c.path << " " << c.body;
    }
    // Surrounding blanks are trimmed, and the answer shows the trimmed word.
    auto r = post(path, {{"status", " resolved "}}, {bearer(admin_)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"status", "ok"}, {"id", id}, {"new_status", "resolved"}}));
    EXPECT_EQ(count("error_logs", "id = ? AND status = 'resolved'", {id}), 1);
    // The change works in both directions: a resolved error can be opened again.
    EXPECT_EQ(post(path, {{"status", "open"}}, {bearer(admin_)}).json()["new_status"], "open");
    EXPECT_EQ(count("error_logs", "id = ? AND status = 'open'", {id}), 1);
}

TEST_F(AdminLogsTest, OnlyAdministratorsReadOrChangeTheLogs) {
    int64_t id = error("hr", "KeyError", "x", std::nullopt, std::nullopt, "open", at("2024-01-01T00:00:00"));
    make_user("operador", "Senha!123", make_tenant("002"));
    std::string user = login("operador", "Senha!123");
    // Runs once without a login and once as an ordinary user of a tenant; both get the same 403.
    for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{},
                                std::vector<std::pair<std::string, std::string>>{bearer(user)}}) {
        for (const char* target : {"/api/admin/audit-logs", "/api/admin/audit-logs?format=csv", "/api/admin/error-logs"}) {
            auto r = get(target, headers);
            EXPECT_EQ(r.status, 403) << target;
            EXPECT_EQ(r.json(), kForbidden) << target;
        }
        auto r = post("/api/admin/error-logs/" + std::to_string(id) + "/status", {{"status", "resolved"}}, headers);
        EXPECT_EQ(r.status, 403);
    }
    // Checked after both attempts, so a refusal that still wrote the status would show here.
    EXPECT_EQ(count("error_logs", "id = ? AND status = 'open'", {id}), 1);
}

TEST_F(AdminLogsTest, UnhandledFailuresShowUpInTheErrorList) {
    // A body that is not JSON fails the request; the failure log keeps it for review.
    http::Request req = http::Request::make("POST", "/api/admin/sectors?token=segredo&x=1", "{nao json");
    // The request is built by hand because its body must be broken JSON, which a Json argument
    // could not express.
    req.headers.add("Authorization", "Bearer " + admin_);
    req.headers.add("User-Agent", "teste/1.0");
    auto r = raw(std::move(req));
    EXPECT_EQ(r.status, 500);
    Json j = list("/api/admin/error-logs?module=admin&status=open");
    // ASSERT stops the test here, since the next line reads the first item.
    ASSERT_EQ(j["total"], 1) << j;
    EXPECT_NE(j["items"][0]["message"].get<std::string>().find("JSON"), std::string::npos);
    auto s = session();
    // The query has no WHERE, so it relies on the failed request having left the one row in the
    // table.
    auto context = parse_json(s.query("SELECT context FROM error_logs").scalar().text_or());
    ASSERT_TRUE(context);
    // The token parameter is left out of the stored query, while x is kept as text.
    EXPECT_EQ((*context)["query"], Json({{"x", "1"}}));
    // The header sent as "User-Agent" is stored under its lower-case name.
    EXPECT_EQ((*context)["headers_subset"]["user-agent"], "teste/1.0");
}

}  // namespace
}  // namespace zorv::testing
