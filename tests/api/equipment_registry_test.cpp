// The equipment registry: creation and its coercion, lists, change, deletion checks,
// the CNPJ lookup against a stand-in provider, and manual uploads.
#include <filesystem>
#include <fstream>

#include "equipment_support.hpp"
#include "fake_http_server.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for the registry tests, which drive the maintenance routes as one tenant's user and then
// check both the answer and the stored rows. Tests reach the application through create() and
// api(), and read or prepare rows directly through session(). Settings are shared with the running
// application, so a test that changes settings_ must call reassemble() before its next request.
// ManualUploadTest builds on this fixture by giving the application a scratch data folder and a
// multipart sender.
class RegistryTest : public EquipmentApiTest {
protected:
    // Posts the same JSON body to either of two creation routes. They differ in what they accept,
    // as CreationRefusals shows with plan_generation_mode.
    Reply create(const Json& body, bool form = false) {
        return api("POST", form ? "/equipment" : "/api/equipment", body);
    }
    // Reads the stored row without going through the API. front() needs at least one match, so
    // call this only after the creation has been asserted to succeed.
    db::Row equipment_by_prefix(const std::string& prefix) {
        auto s = session();
        return s.query(models::equipments.select_all() + " WHERE prefix = ?", {prefix}).front();
    }
    // Rebuilds the application with changed settings (outside service address, folders).
    void reassemble() { app_ = std::make_unique<Application>(settings_, app_database_); }
};

// Creation is lenient: a typed field that cannot be read is stored as null and the request still
// succeeds. The change route is stricter, see ShowAndChange.
TEST_F(RegistryTest, CreationCoercesTypedFields) {
    struct Case {
        Json body;
        // An expected nullopt means the column must be null, which is not the same as zero. In the
        // last case "null", "", "muito" and a JSON null all end up this way.
        std::optional<double> initial, current, quota;
        std::optional<int64_t> year;
        std::optional<std::string> mobilization;
    } cases[] = {
        {{{"initial_horimeter", "1200"}}, 1200.0, 1200.0, std::nullopt, std::nullopt, std::nullopt},
        {{{"initial_horimeter", 10}, {"current_horimeter", "15.5"}}, 10.0, 15.5, std::nullopt, std::nullopt, std::nullopt},
        {{{"year", "abc"}, {"mobilization_date", "31/12/2024"}}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {{{"year", 2019.8}, {"mobilization_date", "2024-03-01"}}, std::nullopt, std::nullopt, std::nullopt, 2019,
         "2024-03-01T00:00:00"},
        {{{"year", "2021"}, {"mobilization_date", "2024-03-01T08:00:00"}, {"monthly_quota", "180"}}, std::nullopt,
         std::nullopt, 180.0, 2021, "2024-03-01T08:00:00"},
        {{{"initial_horimeter", "null"}, {"current_horimeter", ""}, {"monthly_quota", "muito"}, {"year", nullptr}},
         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    // Gives the cases the prefixes CO-1, CO-2 and so on, because a repeated prefix would be
    // refused.
    int n = 0;
    for (const auto& c : cases) {
        Json body = c.body;
        std::string prefix = "CO-" + std::to_string(++n);
        body["prefix"] = prefix;
        body["name"] = "Caminhão basculante";
        auto r = create(body);
        // Must be an ASSERT: after a refused creation the row lookup below would call front() on
        // an empty result.
        ASSERT_EQ(r.status, 200) << c.body << r.body;
        auto eq = models::equipments.row_json(equipment_by_prefix(prefix));
        // Keeps null apart from 0.0, so a field wrongly stored as zero fails the comparison.
        auto as_opt = [](const Json& v) { return v.is_null() ? std::nullopt : std::optional<double>(v.get<double>()); };
        EXPECT_EQ(as_opt(eq["initial_horimeter"]), c.initial) << c.body;
        // A missing current_horimeter takes the initial value: "1200" alone gives 1200 for both.
        // When both are sent, 10 and "15.5" stay 10 and 15.5.
        EXPECT_EQ(as_opt(eq["current_horimeter"]), c.current) << c.body;
        EXPECT_EQ(as_opt(eq["monthly_quota"]), c.quota) << c.body;
        // Fractions are cut off, not rounded: 2019.8 is stored as 2019. The text "2021" is read as
        // a number, while "abc" becomes null.
        EXPECT_EQ(eq["year"].is_null() ? std::nullopt : std::optional<int64_t>(eq["year"].get<int64_t>()), c.year) << c.body;
        // A bare date gains midnight, so "2024-03-01" reads back as "2024-03-01T00:00:00", and a
        // given time is kept. The day-first "31/12/2024" is not understood and becomes null.
        EXPECT_EQ(eq["mobilization_date"].is_null() ? std::nullopt
                                                    : std::optional<std::string>(eq["mobilization_date"].get<std::string>()),
                  c.mobilization)
            << c.body;
        // None of the cases sends a status, so this is the value creation fills in.
        EXPECT_EQ(eq["status"], "Operacional");
        // The tenant comes from the caller's token, since the body does not name one.
        EXPECT_EQ(eq["tenant_id"], tenant_);
    }
}

// Pins the exact shape of the creation answer and the profile row that creation adds beside the
// equipment.
TEST_F(RegistryTest, CreationAnswerAndTechnicalProfile) {
    auto r = create({{"prefix", "ESC-10"}, {"name", "Escavadeira"}, {"manufacturer", "Marca"}, {"model", "X1"},
                     {"status", "Manutenção"}, {"category", "Escavadeira"}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    // Compares the whole object, so an added or missing key fails. The id is copied from the
    // answer because its value is not known beforehand. The category is sent but is not part of
    // the answer.
    EXPECT_EQ(j, Json({{"id", j["id"]}, {"prefix", "ESC-10"}, {"name", "Escavadeira"}, {"status", "Manutenção"},
                       {"manufacturer", "Marca"}, {"model", "X1"}}));
    // Exactly one profile must exist per new equipment; DeletionTakesProfileAndWeeklyHours checks
    // that it also goes away.
    EXPECT_EQ(count("equipment_technical_profiles", "equipment_id = ?", {j["id"].get<int64_t>()}), 1);
}

// Covers two kinds of refusal, both with status 400: the route's own checks, which answer a fixed
// message, and failures reported under the create_equipment_failed error code.
TEST_F(RegistryTest, CreationRefusals) {
    make_equipment("DUP-1", 0, 0);
    // The prefix is taken by another tenant. Creating it again is still refused, but with the
    // general error and not with "Prefixo já existe".
    make_equipment("ALHEIO", 0, 0, other_tenant_);
    struct Case {
        Json body;
        bool form;
        int status;
        std::string detail;
        // Selects which answer shape to expect. When true, detail is left empty in the table
        // because its text is not compared.
        bool create_failed;
    } cases[] = {
        {{{"name", "Sem prefixo"}}, false, 400, "Prefixo é obrigatório", false},
        {{{"prefix", ""}, {"name", "Vazio"}}, false, 400, "Prefixo é obrigatório", false},
        {{{"prefix", "DUP-1"}, {"name", "Repetido"}}, false, 400, "Prefixo já existe", false},
        {{{"prefix", "ALHEIO"}, {"name", "Outro tenant"}}, false, 400, "", true},
        {{{"prefix", "PGM-1"}, {"name", "Modo"}, {"plan_generation_mode", "auto"}}, false, 400, "", true},
        {{{"prefix", "XYZ-1"}, {"name", "Campo"}, {"cor", "azul"}}, true, 400, "", true},
    };
    for (const auto& c : cases) {
        // The unknown field "cor" goes through the form route, which shows that this route ignores
        // plan_generation_mode but not just any extra field.
        auto r = create(c.body, c.form);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.create_failed) {
            EXPECT_EQ(r.json()["error"], "create_equipment_failed") << c.body << r.body;
            // Only the type is checked, so the wording of the underlying failure may change
            // freely.
            EXPECT_TRUE(r.json()["detail"].is_string());
        } else {
            EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
        }
    }
    // Only DUP-1 and ALHEIO remain, so no refused request left a row behind. The count covers both
    // tenants.
    EXPECT_EQ(count("equipments"), 2);
    // The form variant drops the plan generation choice.
    auto form = create({{"prefix", "PGM-1"}, {"name", "Modo"}, {"plan_generation_mode", "auto"}}, true);
    // The same body was refused by the other route above. Success here also shows that the failed
    // attempt did not keep the prefix PGM-1 occupied.
    EXPECT_EQ(form.status, 200) << form.body;
    EXPECT_EQ(count("equipments"), 3);
}

// The list routes answer different shapes of the same equipment, and each one must leave out the
// other tenant's LST-X.
TEST_F(RegistryTest, Lists) {
    int64_t zero = make_equipment("LST-0", 0, 0);
    {
        auto s = session();
        // Stores a real zero quota, to be compared below with the zero horimeters of the same row.
        s.update(models::equipments, zero, {{"monthly_quota", 0.0}, {"category", "Caminhão"}});
        s.commit();
    }
    make_equipment("LST-1", 100, 150);
    make_equipment("LST-X", 1, 1, other_tenant_);

    auto formatted = api("GET", "/equipment/list").json();
    // ASSERT guards the indexing below; two rows means LST-0 and LST-1 without LST-X.
    ASSERT_EQ(formatted.size(), 2u);
    EXPECT_EQ(api("GET", "/api/equipment").json(), formatted);
    // Picks LST-0 by prefix so that the test does not depend on the order of the list.
    Json first = formatted[0]["prefix"] == "LST-0" ? formatted[0] : formatted[1];
    // The formatted list shows a horimeter stored as 0 as null, whereas the zero monthly quota
    // below stays 0.0. Treating all numbers alike would break one of the two.
    EXPECT_EQ(first["initial_horimeter"], nullptr);
    EXPECT_EQ(first["current_horimeter"], nullptr);
    EXPECT_EQ(first["monthly_quota"], 0.0);
    EXPECT_EQ(first["category"], "Caminhão");

    auto plain = api("GET", "/equipment").json();
    ASSERT_EQ(plain.size(), 2u);
    // Collects the keys in iteration order, so the comparison pins the order of the fields as well
    // as their names.
    std::vector<std::string> keys;
    for (auto it = plain[0].begin(); it != plain[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "prefix", "name", "model", "manufacturer", "year", "serial_number",
                                               "status", "location", "cost_center", "description", "mobilization_date",
                                               "initial_horimeter", "current_horimeter", "equipment_class",
                                               "monthly_quota", "created_at"}));
    auto shortlist = api("GET", "/list").json();
    ASSERT_EQ(shortlist.size(), 2u);
    // Four fields per entry, against the seventeen of the plain list; category is among them
    // although the plain list lacks it.
    EXPECT_EQ(shortlist[0].size(), 4u);
    EXPECT_TRUE(shortlist[0].contains("category"));

    // The other tenant sees its single LST-X and neither of the two rows above.
    EXPECT_EQ(as(other_token_, "GET", "/api/maintenance/equipment/list").json().size(), 1u);
    // Without a token the JSON route answers 401; a client that accepts HTML is redirected
    // instead, see EquipmentPageNeedsLogin.
    EXPECT_EQ(get("/api/maintenance/equipment/list").status, 401);
}

TEST_F(RegistryTest, EquipmentPageNeedsLogin) {
    // The Accept header is what marks this as a browser request, which gets a redirect to the
    // login page.
    auto anonymous = get("/api/maintenance/equipment", {{"Accept", "text/html"}});
    EXPECT_EQ(anonymous.status, 302);
    EXPECT_EQ(anonymous.header("Location"), "/admin/login");
    auto page = get("/maintenance/equipment", {{"Accept", "text/html"}, bearer(token_)});
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.header("Content-Type").find("text/html"), std::string::npos);
}

// Follows one equipment through reading, refused changes, an accepted change and access by another
// tenant. The refusals come first so that the untouched row can be checked before it is really
// changed.
TEST_F(RegistryTest, ShowAndChange) {
    int64_t id = make_equipment("CHG-1", 10, 20);
    make_equipment("CHG-2", 0, 0);
    make_equipment("CHG-X", 0, 0, other_tenant_);
    std::string path = "/equipment/" + std::to_string(id);

    auto shown = api("GET", path);
    ASSERT_EQ(shown.status, 200);
    // The answer must carry as many fields as the model has columns, so a new column has to show
    // up here too.
    EXPECT_EQ(shown.json().size(), models::equipments.columns().size());

    struct Case {
        Json body;
        int status;
        // Null where only the status is checked, as for the 422 refusals.
        const char* detail;
    } refusals[] = {
        {{{"prefix", "CHG-2"}}, 400, "Prefixo já existe"},
        {{{"prefix", "CHG-X"}}, 400, "Prefixo já existe"},
        {{{"mobilization_date", "31/12/2024"}}, 400, "Formato de data inválido"},
        // Values the column cannot hold are refused up front instead of failing the commit.
        {{{"year", "abc"}}, 422, nullptr},
        {{{"name", nullptr}}, 422, nullptr},
        {{{"initial_horimeter", Json::array()}}, 422, nullptr},
    };
    // Unlike creation, a change to a prefix held by another tenant gets the plain "Prefixo já
    // existe", and an unreadable date is refused rather than stored as null.
    for (const auto& c : refusals) {
        auto r = api("PUT", path, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.detail) {
            EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
        }
    }
    // "Escavadeira" is the default name from make_equipment, so the refused null name did not
    // reach the row.
    EXPECT_EQ(row(models::equipments, id)["name"].text_or(), "Escavadeira");
    // Sending the equipment's own prefix back is not a duplicate. The tenant_id, id and unknown
    // nao_existe entries are ignored without failing the request, which the checks on id and
    // tenant_id below confirm.
    auto changed = api("PUT", path, {{"prefix", "CHG-1"}, {"name", "Novo nome"}, {"current_horimeter", 55.5},
                                     {"mobilization_date", "2024-02-01"}, {"tenant_id", other_tenant_}, {"id", 999},
                                     {"nao_existe", 1}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    auto j = changed.json();
    EXPECT_EQ(j["id"], id);
    EXPECT_EQ(j["name"], "Novo nome");
    EXPECT_EQ(j["current_horimeter"], 55.5);
    EXPECT_EQ(j["mobilization_date"], "2024-02-01T00:00:00");
    EXPECT_EQ(j["tenant_id"], tenant_);
    // Moving current_horimeter from 20 to 55.5 by this route writes no log entry.
    EXPECT_EQ(count("horimeter_logs"), 0);

    // Another tenant's equipment is not found by any route.
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        // Only PUT carries a body. The full prefix is written out because as(), unlike api(), does
        // not add it.
        auto r = as(other_token_, method, "/api/maintenance" + path, std::string(method) == "PUT" ? Json{{"name", "x"}} : Json());
        // The answer is 404, so the caller cannot tell another tenant's equipment from one that
        // does not exist.
        EXPECT_EQ(r.status, 404) << method;
        EXPECT_EQ(r.json()["detail"], "Equipamento não encontrado") << method;
    }
}

// Sets up all four kinds of blocking record at once, then removes them one by one. Since every
// blocker is there at the start, each message also proves its place in the order of the checks.
TEST_F(RegistryTest, DeletionChecksRunInOrder) {
    int64_t id = make_equipment("DEL-1", 0, 100);
    std::string path = "/equipment/" + std::to_string(id);
    int64_t material = make_material("F001", 100);
    int64_t wo = make_work_order(id, "100000", "Corretiva", "Aberta");
    int64_t plan = make_plan(id, "Plano", "Horímetro", 250);
    // Declared outside the block because the clearing step further down needs the id.
    int64_t fueling = 0;
    {
        auto s = session();
        fueling = s.insert(models::fuelings, {{"equipment_id", id}, {"material_id", material}, {"quantity", 50.0},
                                              {"horimeter", 100.0}, {"tenant_id", tenant_}});
        // Inserted directly, because the test needs the log row itself and not the route that
        // would write it.
        s.insert(models::horimeter_logs, {{"equipment_id", id}, {"previous_value", 0.0}, {"new_value", 100.0},
                                          {"difference", 100.0}});
        s.commit();
    }
    // Pairs the message expected while a blocker is the first one left with the action that
    // removes it. The lambdas capture the ids by reference and run within this test.
    struct Step {
        const char* detail;
        std::function<void(db::Session&)> clear;
    } steps[] = {
        {"Não é possível excluir equipamento com ordens de serviço associadas",
         [&](db::Session& s) { s.exec("DELETE FROM work_orders WHERE id = ?", {wo}); }},
        {"Não é possível excluir equipamento com planos de manutenção associados",
         [&](db::Session& s) { s.exec("DELETE FROM maintenance_plans WHERE id = ?", {plan}); }},
        {"Não é possível excluir equipamento com registros de abastecimento associados",
         [&](db::Session& s) { s.exec("DELETE FROM fuelings WHERE id = ?", {fueling}); }},
        {"Não é possível excluir equipamento com registros de horímetro associados",
         [&](db::Session& s) { s.exec("DELETE FROM horimeter_logs WHERE equipment_id = ?", {id}); }},
    };
    // First pass: work order, plan, fueling and log all exist, and the work order is reported.
    // Once it is deleted, the second pass must report the plan, and so on.
    for (const auto& step : steps) {
        auto r = api("DELETE", path);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json()["detail"], step.detail);
        auto s = session();
        step.clear(s);
        // The deletion has to be committed before the next request, which would otherwise still
        // meet the same blocker.
        s.commit();
    }
    // Four refused deletions must leave the equipment in place. No request is sent after the last
    // blocker is gone; successful deletion is covered by the next test.
    EXPECT_EQ(count("equipments", "id = ?", {id}), 1);
}

// Profile and weekly hours do not block a deletion as the records in the previous test do; they
// are removed together with the equipment.
TEST_F(RegistryTest, DeletionTakesProfileAndWeeklyHours) {
    // Created through the API because make_equipment inserts just the equipment row, without a
    // profile to delete.
    auto made = create({{"prefix", "DEL-2"}, {"name", "Rolo compactador"}});
    int64_t id = made.json()["id"];
    ASSERT_EQ(api("POST", "/api/equipment/weekly-hours", {{"equipment_id", id}, {"week", "2025-W07"}, {"monday", 8}}).status,
              200);
    // Confirms there is a profile to begin with; otherwise the zero count at the end would prove
    // nothing.
    ASSERT_EQ(count("equipment_technical_profiles", "equipment_id = ?", {id}), 1);
    auto r = api("DELETE", "/equipment/" + std::to_string(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"message", "Equipamento excluído com sucesso"}}));
    EXPECT_EQ(count("equipments", "id = ?", {id}), 0);
    // Counts the whole table, which is enough because this test made the only rows.
    EXPECT_EQ(count("weekly_hours"), 0);
    EXPECT_EQ(count("equipment_technical_profiles"), 0);
}

// Runs the lookup against each kind of provider outcome: a hit, an error status, an unreadable
// body, no request at all and no connection.
TEST_F(RegistryTest, CnpjLookup) {
    FakeHttpServer provider;
    // The extra slash at the end must not be doubled in the request path, which is checked further
    // down against "/api/cnpj/v1/...".
    settings_.cnpj_api_base_url = provider.base_url() + "/";
    reassemble();
    // The punctuated form contains a slash, so the number is encoded before it goes into the query
    // string.
    auto lookup = [&](const std::string& cnpj) {
        return api("GET", "/equipment/validate-cnpj?cnpj=" + http::url_encode(cnpj));
    };

    // The empty razao_social makes the answer fall back to nome_fantasia for company_name.
    provider.answer(200, R"({"cnpj":"12345678000195","razao_social":"","nome_fantasia":"Terraplenagem Ltda","uf":"MG"})");
    auto found = lookup("12.345.678/0001-95");
    ASSERT_EQ(found.status, 200) << found.body;
    EXPECT_EQ(found.json()["valid"], true);
    EXPECT_EQ(found.json()["cnpj"], "12345678000195");
    EXPECT_EQ(found.json()["company_name"], "Terraplenagem Ltda");
    EXPECT_EQ(found.json()["raw"]["uf"], "MG");
    // Punctuation is stripped before the provider is asked: "12.345.678/0001-95" becomes
    // 12345678000195. Exactly one request may go out.
    EXPECT_EQ(provider.paths(), std::vector<std::string>{"/api/cnpj/v1/12345678000195"});

    // An error status from the provider still gives our caller a 200, with valid set to false.
    // Only 404 has a message of its own; the others quote the status.
    struct Case {
        int provider_status;
        std::string error;
    } cases[] = {{404, "CNPJ não encontrado"}, {500, "Erro do provedor (status 500)"}, {429, "Erro do provedor (status 429)"}};
    for (const auto& c : cases) {
        provider.answer(c.provider_status, "{}");
        auto r = lookup("12345678000195");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json(), Json({{"valid", false}, {"cnpj", "12345678000195"}, {"error", c.error}}));
    }

    // A success status with a body that is not JSON counts as a provider failure, so the caller
    // gets 502 and not a valid: false answer.
    provider.answer(200, "isto não é json");
    auto unreadable = lookup("12345678000195");
    EXPECT_EQ(unreadable.status, 502);

    // Thirteen digits are refused before any request goes out.
    size_t asked = provider.paths().size();
    auto short_cnpj = lookup("12.345.678/0001-9");
    EXPECT_EQ(short_cnpj.status, 400);
    EXPECT_EQ(short_cnpj.json()["detail"], "CNPJ inválido. Informe 14 dígitos.");
    // An unchanged request count proves that the check ran before the provider was contacted.
    EXPECT_EQ(provider.paths().size(), asked);

    // Points at a port with no listener, so the connection itself fails. The application must be
    // rebuilt to pick up the new address.
    settings_.cnpj_api_base_url = FakeHttpServer::closed_url();
    reassemble();
    auto down = lookup("12345678000195");
    EXPECT_EQ(down.status, 502);
    // rfind with position 0 tests for a prefix; the rest of the message describes the connection
    // failure and is not pinned.
    EXPECT_EQ(down.json()["detail"].get<std::string>().rfind("Erro ao consultar serviço externo: ", 0), 0u) << down.body;
}

// Adds a private data folder on disk and a way to send multipart uploads, so tests can compare the
// answered paths with the files really written.
class ManualUploadTest : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // Process id, schema_ and the tail of sqlite_dir_ keep parallel runs apart. If sqlite_dir_
        // has no underscore, npos + 1 wraps to 0 and the whole string is used.
        root_ = fs::temp_directory_path() / ("zorv_manuals_" + std::to_string(getpid()) + "_" + schema_ + sqlite_dir_.substr(sqlite_dir_.find_last_of('_') + 1));
        // Clears anything an earlier run left under the same name, since several tests assert that
        // a path does not exist.
        fs::remove_all(root_);
        fs::create_directories(root_ / "data");
        settings_.data_dir = (root_ / "data").string();
        // Has to follow the data_dir change, or uploads would go to the previously configured
        // folder.
        reassemble();
    }
    void TearDown() override {
        fs::remove_all(root_);
        RegistryTest::TearDown();
    }
    // Sends each tuple as field name, file name and content. The request is built by hand because
    // the JSON helpers cannot send multipart bodies. The token is a parameter so that either
    // tenant can upload.
    Reply upload(int64_t id, const std::vector<std::tuple<std::string, std::string, std::string>>& parts,
                 const std::string& token) {
        // Must not occur inside any part's content, because it marks where a part ends.
        const std::string boundary = "----zorvBoundary7MA4YWxk";
        std::string body;
        for (const auto& [field, filename, content] : parts) {
            body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
                    "\"\r\nContent-Type: application/pdf\r\n\r\n" + content + "\r\n";
        }
        // The closing delimiter is sent even when there are no parts, which makes an empty but
        // complete form.
        body += "--" + boundary + "--\r\n";
        auto req = http::Request::make("POST", "/api/maintenance/equipment/" + std::to_string(id) + "/manual/upload", body);
        req.client = "127.0.0.1";
        req.headers.add("Content-Type", "multipart/form-data; boundary=" + boundary);
        req.headers.add("Authorization", "Bearer " + token);
        return raw(std::move(req));
    }
    // Returns an empty string when the file cannot be opened, so comparing with non-empty text
    // also fails for a missing file.
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root_;
};

// Mixes a repeated name, a Windows path and a path that climbs upwards, under both accepted field
// names, "files" and "file".
TEST_F(ManualUploadTest, StoresFilesUnderTheEquipmentFolder) {
    int64_t id = make_equipment("MAN-1", 0, 0);
    auto r = upload(id,
                    {{"files", "manual.pdf", "primeiro"},
                     {"files", "C:\\Docs\\pecas.xml", "<x/>"},
                     {"files", "manual.pdf", "segundo"},
                     {"file", "../../../etc/motor.pdf", "motor"}},
                    token_);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Arquivo(s) anexado(s) com sucesso");
    auto files = r.json()["files"];
    // One entry per uploaded part, even though the two manual.pdf parts end up as a single file.
    ASSERT_EQ(files.size(), 4u);
    // The answered path starts at "data/", so it is joined to root_ and not to data_dir.
    std::string dir = "data/manuals/tenant_" + std::to_string(tenant_) + "/" + std::to_string(id);
    // Backslashes count as separators: "C:\Docs\pecas.xml" is reduced to "pecas.xml" on any
    // platform.
    EXPECT_EQ(files[1], Json({{"filename", "pecas.xml"}, {"path", dir + "/pecas.xml"}}));
    EXPECT_EQ(files[3]["path"], dir + "/motor.pdf");
    // With equal names the later part replaces the earlier one, so "segundo" remains.
    EXPECT_EQ(read(root_ / dir / "manual.pdf"), "segundo");
    EXPECT_EQ(read(root_ / dir / "motor.pdf"), "motor");
    EXPECT_FALSE(fs::exists(root_ / "etc"));
}

TEST_F(ManualUploadTest, Refusals) {
    int64_t id = make_equipment("MAN-2", 0, 0);
    // No parts at all has its own message, different from parts that were sent but could not be
    // stored.
    auto none = upload(id, {}, token_);
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.json()["detail"], "Nenhum arquivo enviado");
    // None of these leaves a usable file name: "..", a lone space, and "pasta/." whose last
    // component is just a dot.
    auto unusable = upload(id, {{"files", "..", "x"}, {"files", " ", "y"}, {"file", "pasta/.", "z"}}, token_);
    EXPECT_EQ(unusable.status, 400);
    EXPECT_EQ(unusable.json()["detail"], "Falha ao salvar arquivos enviados");
    auto foreign = upload(id, {{"file", "a.pdf", "x"}}, other_token_);
    EXPECT_EQ(foreign.status, 404);
    // The refusal must come before any folder is created for the calling tenant.
    EXPECT_FALSE(fs::exists(root_ / "data" / "manuals" / ("tenant_" + std::to_string(other_tenant_))));
}

TEST_F(ManualUploadTest, ManualsGoWithTheirEquipmentAndNeverPassToAnotherTenant) {
    int64_t id = make_equipment("MAN-3", 0, 0);
    auto r = upload(id, {{"files", "segredo.pdf", "de A"}}, token_);
    ASSERT_EQ(r.status, 200) << r.body;
    // Taken from the answer while the equipment exists, because the path is needed after the
    // deletion.
    fs::path stored = root_ / r.json()["files"][0]["path"].get<std::string>();
    ASSERT_TRUE(fs::exists(stored));
    ASSERT_EQ(api("DELETE", "/equipment/" + std::to_string(id)).status, 200);
    // Checks the parent, so the equipment's whole folder has to go and not only the file.
    EXPECT_FALSE(fs::exists(stored.parent_path()));

    int64_t next = make_equipment("MAN-4", 0, 0, other_tenant_);
    // A deleted id is not handed out again, so new equipment does not inherit an old folder
    // number.
    EXPECT_NE(next, id);
    // Even on the same id, another tenant's manuals land in a folder of their own.
    int64_t kept = make_equipment("MAN-5", 0, 0);
    auto mine = upload(kept, {{"files", "segredo.pdf", "de A"}}, token_);
    ASSERT_EQ(mine.status, 200);
    {
        auto s = session();
        // Moves the row directly in the database, which gives the same equipment id a different
        // owner while the first owner's file is still on disk.
        s.exec("UPDATE equipments SET tenant_id = ? WHERE id = ?", {other_tenant_, kept});
        s.commit();
    }
    auto theirs = upload(kept, {{"files", "outro.pdf", "de B"}}, other_token_);
    ASSERT_EQ(theirs.status, 200) << theirs.body;
    // The equipment id is the same in both paths, so the folders can differ only through the
    // tenant part.
    EXPECT_NE(fs::path(theirs.json()["files"][0]["path"].get<std::string>()).parent_path(),
              fs::path(mine.json()["files"][0]["path"].get<std::string>()).parent_path());
    fs::path their_file = root_ / theirs.json()["files"][0]["path"].get<std::string>();
    // The first owner's file must not be visible in the folder that the new owner's upload went
    // to.
    EXPECT_FALSE(fs::exists(their_file.parent_path() / "segredo.pdf"));
}

}  // namespace
}  // namespace zorv::testing
