// Registration, user administration, sectors, overview, version and the admin pages.
#include <regex>

#include "app/models/admin.hpp"
#include "app/models/tenant.hpp"
#include "app/utils/text.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Compared as a whole object, so the refusal body may carry nothing more than these two fields.
const Json kForbidden = {{"error_code", 403}, {"error_message", "Acesso não autorizado"}};
// Fourteen digits with punctuation. Registration stores the digits alone, "12345678000190", and a
// number of this length makes a tenant of type PJ.
const char* const kCnpj = "12.345.678/0001-90";

// Registers through the HTTP route but checks the outcome in the database, so the tests cover both
// the answer and the stored rows.
class AdminUsersTest : public ApiTest {
protected:
    // Answers the raw reply so that refusals can be examined. Without headers the registration is
    // anonymous.
    Reply register_user(Json body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        return post("/api/admin/auth/register", body, headers);
    }
    // Registers and expects success; answers the body.
    Json registered(Json body, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        auto r = register_user(std::move(body), headers);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    // Reads in a unit of their own, closed before the next request (SQLite has one writer).
    std::optional<db::Row> first_row(const std::string& sql, const db::Params& params = {}) {
        // The session ends when the function returns. Empty when no row matches, so callers assert
        // on it before reading columns.
        auto s = session();
        return s.query(sql, params).first();
    }
    // Dereferences without a check: the username must exist.
    db::Row user_row(const std::string& username) {
        return *first_row(models::users.select_all() + " WHERE username = ?", {username});
    }
    // The query sets no order, which is enough because the tests expect one role per user.
    std::vector<std::string> roles_of(int64_t user_id) {
        auto s = session();
        std::vector<std::string> out;
        for (const auto& r : s.query("SELECT r.name FROM user_roles ur JOIN roles r ON r.id = ur.role_id WHERE ur.user_id = ?",
                                     {user_id}))
            out.push_back(r.at(0).text_or());
        return out;
    }
    // legal_id must be given as bare digits, the form registration stores, or a punctuated number
    // sent later would not find this tenant.
    int64_t tenant_with_legal_id(const std::string& code, const std::string& legal_id) {
        auto s = session();
        int64_t id = s.insert(models::tenants, {{"type", "PJ"}, {"code", code}, {"name", "Construtora"}, {"legal_id", legal_id}});
        s.commit();
        return id;
    }
};

// ---------------------------------------------------------------- registration

TEST_F(AdminUsersTest, RegistrationWithoutPasswordDrawsATemporaryOneAndMakesTheTenant) {
    // The blanks around the name test trimming; the answer must say "maria".
    auto j = registered({{"username", " maria "}, {"full_name", "Maria Souza"}, {"legal_id", kCnpj}});
    EXPECT_EQ(j["status"], "ok");
    std::string temp = j["temp_password"];
    // Six digits with the first never zero, so the number lies between 100000 and 999999.
    EXPECT_TRUE(std::regex_match(temp, std::regex("zorv[1-9][0-9]{5}"))) << temp;
    EXPECT_EQ(j["user"]["username"], "maria");
    // The tenant table was empty, so the first code is handed out.
    EXPECT_EQ(j["user"]["company_code"], "001");
    EXPECT_EQ(j["user"]["is_admin"], false);
    EXPECT_EQ(j["user"]["must_change_password"], true);
    EXPECT_EQ(j["user"]["email"], nullptr);
    EXPECT_EQ(j["token"].get<std::string>().size(), 43u);

    // With no WHERE this reads the one tenant the registration made. Its name comes from full_name
    // and its legal id has lost the punctuation.
    auto tenant = first_row("SELECT type, code, name, legal_id FROM tenants");
    ASSERT_TRUE(tenant);
    EXPECT_EQ((*tenant)["type"].text_or(), "PJ");
    EXPECT_EQ((*tenant)["code"].text_or(), "001");
    EXPECT_EQ((*tenant)["name"].text_or(), "Maria Souza");
    EXPECT_EQ((*tenant)["legal_id"].text_or(), "12345678000190");

    auto u = user_row("maria");
    int64_t uid = u["id"].int_or(0);
    EXPECT_EQ(roles_of(uid), std::vector<std::string>{"Usuario"});
    auto expires = u["temp_password_expires_at"].as_datetime();
    ASSERT_TRUE(expires);
    // 90 days are 2160 hours. Time passes between the request and this line and the cast drops the
    // fraction, so 2159 is a normal reading; hence the tolerance of 1.
    EXPECT_NEAR(std::chrono::duration_cast<std::chrono::hours>(*expires - utc_now()).count(), 24 * 90, 1);
    // Nobody was logged in, so the audit row names the new user both as the author and as the
    // entity.
    EXPECT_EQ(count("audit_logs", "action = 'create_user' AND user_id = ? AND entity = 'users' AND entity_id = ? AND "
                                  "changes = 'username=maria; is_admin=False'",
                    {uid, uid}),
              1);
    // The answer's token is a working session, and the temporary password logs in.
    EXPECT_EQ(get("/api/admin/auth/me", {bearer(j["token"])}).json()["user"]["username"], "maria");
    EXPECT_FALSE(login("maria", temp).empty());
}

// Unset means that the change is forced. " YES " counts as true despite blanks and capitals, while
// "false" and "0" switch it off.
TEST_F(AdminUsersTest, ForcedPasswordChangeFollowsTheSetting) {
    struct Case {
        const char* setting;  // nullptr: unset
        bool must_change;
    } cases[] = {{nullptr, true}, {"false", false}, {" YES ", true}, {"0", false}};
    int n = 0;
    for (const auto& c : cases) {
        // Changes the environment of the test process between requests, so the setting has to be
        // read at each registration for these cases to pass.
        if (c.setting) setenv("FORCE_PASSWORD_CHANGE", c.setting, 1);
        else unsetenv("FORCE_PASSWORD_CHANGE");
        std::string name = "temp" + std::to_string(++n);
        // A new last digit gives each user a legal id of its own. Reusing one would hit the rule
        // that anonymous callers may not join an existing tenant.
        auto j = registered({{"username", name}, {"legal_id", "1234567800019" + std::to_string(n)}});
        EXPECT_EQ(j["user"]["must_change_password"], c.must_change) << (c.setting ? c.setting : "unset");
    }
    // The environment outlives the test, so the variable is removed for those that run later in
    // the same process.
    unsetenv("FORCE_PASSWORD_CHANGE");
}

TEST_F(AdminUsersTest, ChosenPasswordsAndThePasswordRules) {
    // A chosen password must pass the rules unless generate_temp_password is true, which accepts
    // even "fraca123" but marks it temporary. A false, zero or null flag switches drawing off, so
    // a missing password then fails on the first rule. Leaving the key out is different from null:
    // with no password either, one is drawn.
    struct Case {
        Json extra;
        int status;
        const char* detail;  // for refusals
        bool temporary;      // for successes: expiry set and must change
    } cases[] = {
        {{{"password", "fraca123"}}, 400, "A senha deve conter uma letra maiúscula", false},
        {{{"password", "fraca123"}, {"generate_temp_password", true}}, 200, nullptr, true},
        {{{"password", "Forte#123"}}, 200, nullptr, false},
        {{{"password", "Forte#123"}, {"generate_temp_password", nullptr}}, 200, nullptr, false},
        {{{"password", "Sem simbolo1"}, {"generate_temp_password", 0}}, 400, "A senha deve conter um símbolo", false},
        {{{"generate_temp_password", false}}, 400, "A senha deve conter uma letra maiúscula", false},
        {{{"generate_temp_password", nullptr}}, 400, "A senha deve conter uma letra maiúscula", false},
        {{{"password", ""}, {"generate_temp_password", "sim"}}, 200, nullptr, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "senha" + std::to_string(++n);
        Json body = {{"username", name}, {"legal_id", "1234567800019" + std::to_string(n)}};
        // Lays the case's fields over the base body; the username and legal id stay.
        body.update(c.extra);
        auto r = register_user(body);
        ASSERT_EQ(r.status, c.status) << c.extra << r.body;
        if (c.detail) {
            EXPECT_EQ(r.json()["detail"], c.detail) << c.extra;
            // A refusal has no user to look at, so the remaining checks are skipped.
            continue;
        }
        auto j = r.json();
        // The answer shows a temporary password only when the server drew it. In the second case
        // the caller chose it, so none is returned although the account is temporary.
        bool drawn = !c.extra.contains("password") || c.extra["password"] == "";
        EXPECT_EQ(j["temp_password"].is_string(), drawn) << c.extra;
        EXPECT_EQ(j["user"]["must_change_password"], c.temporary) << c.extra;
        // The expiry date and the forced change go together: either both are set or neither is.
        EXPECT_EQ(!user_row(name)["temp_password_expires_at"].is_null(), c.temporary) << c.extra;
    }
    // Cases 2, 3, 4 and 8 succeed; the four refused ones must leave no user behind.
    EXPECT_EQ(count("users", "username LIKE 'senha%'"), 4);
}

TEST_F(AdminUsersTest, RegistrationRefusalsComeInOrder) {
    // A taken username lets the cases below break two rules at once and show which is reported
    // first.
    make_user("existente", "Senha!123", std::nullopt);
    // A bad legal id wins over a taken name, and so does a bad company code; the taken name is
    // reported only when the rest is valid. "123.456.789-012" has 12 digits, neither the 11 of a
    // person nor the 14 of a company.
    struct Case {
        Json body;
        int status;
        const char* detail;
    } cases[] = {
        {{{"username", "novo"}}, 400, "CPF/CNPJ obrigatório e válido"},
        {{{"username", "novo"}, {"legal_id", "123.456.789-012"}}, 400, "CPF/CNPJ obrigatório e válido"},
        {{{"username", "existente"}, {"legal_id", "1234"}}, 400, "CPF/CNPJ obrigatório e válido"},
        {{{"username", "existente"}, {"legal_id", kCnpj}, {"company_code", 1000}}, 400,
         "Código de Obra/Empresa deve ser de 001 a 999"},
        {{{"username", "novo"}, {"legal_id", kCnpj}, {"company_code", "000"}}, 400,
         "Código de Obra/Empresa deve ser de 001 a 999"},
        {{{"username", "   "}, {"legal_id", kCnpj}}, 400, "username obrigatório"},
        {{{"username", "existente"}, {"legal_id", kCnpj}}, 400, "Usuário já existe"},
    };
    for (const auto& c : cases) {
        auto r = register_user(c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
    }
    // No refusal may leave a tenant behind. The two users are "existente" and the administrator.
    EXPECT_EQ(count("tenants"), 0);
    EXPECT_EQ(count("users"), 2);
}

TEST_F(AdminUsersTest, OnlyAnAdministratorMakesAdministratorsOrJoinsExistingTenants) {
    std::string admin = admin_token();
    // The tenant exists before any registration, so its legal id is the known one in the attempts
    // below.
    int64_t tenant = tenant_with_legal_id("005", "11222333000144");

    // Without login: is_admin and the "Admin" role are dropped; the known legal id is refused.
    auto anon = registered({{"username", "anon"}, {"legal_id", "99.888.777/0001-66"}, {"is_admin", true}, {"role_name", "Admin"}});
    // Asking for administrator rights without having them is no error: the request succeeds and
    // the wish is ignored.
    EXPECT_EQ(anon["user"]["is_admin"], false);
    EXPECT_EQ(roles_of(anon["user"]["id"]), std::vector<std::string>{"Usuario"});
    auto refused = register_user({{"username", "intruso"}, {"legal_id", "11.222.333/0001-44"}});
    // Joining a known tenant, in contrast, is refused outright, and the count below shows that no
    // user was stored.
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json(), kForbidden);
    EXPECT_EQ(count("users", "username = 'intruso'"), 0);

    // With an administrator's token.
    auto boss = registered({{"username", "chefe"}, {"legal_id", "11.222.333/0001-44"}, {"is_admin", "sim"}}, {bearer(admin)});
    EXPECT_EQ(boss["user"]["is_admin"], true);
    // Joining an existing tenant does not copy its code: the tenant has "005", yet the user's own
    // code stays null when none was sent.
    EXPECT_EQ(boss["user"]["company_code"], nullptr);
    EXPECT_EQ(roles_of(boss["user"]["id"]), std::vector<std::string>{"Admin"});
    // The punctuated legal id found the tenant stored with bare digits.
    EXPECT_EQ(user_row("chefe")["tenant_id"].int_or(0), tenant);
    // The code is read from its digits: "a07" gives 7, written as "007". It belongs to the user
    // and need not equal the tenant's "005".
    auto coded = registered({{"username", "obra"}, {"legal_id", "11222333000144"}, {"company_code", "a07"}}, {bearer(admin)});
    EXPECT_EQ(coded["user"]["company_code"], "007");
    EXPECT_EQ(user_row("obra")["tenant_id"].int_or(0), tenant);
    // An empty array counts as false, so this is an ordinary user. The registration also makes the
    // tenant that "gerente" joins next.
    auto plain = registered({{"username", "comum"}, {"legal_id", "55.444.333/0001-22"}, {"is_admin", Json::array()}},
                            {bearer(admin)});
    EXPECT_EQ(plain["user"]["is_admin"], false);
    auto custom = registered({{"username", "gerente"}, {"legal_id", "55444333000122"}, {"role_name", "Gerente"}},
                             {bearer(admin)});
    EXPECT_EQ(roles_of(custom["user"]["id"]), std::vector<std::string>{"Gerente"});
    // An unknown role name sent by an administrator creates that role, with a description built
    // from the name.
    EXPECT_EQ(count("roles", "name = 'Gerente' AND description = 'Perfil Gerente'"), 1);
    EXPECT_EQ(count("audit_logs", "action = 'create_user' AND changes = 'username=chefe; is_admin=True'"), 1);
}

TEST_F(AdminUsersTest, NewTenantsTakeTheGivenOrTheFirstFreeCode) {
    make_tenant("001");
    make_tenant("003");
    // With 001 and 003 taken, the first case gets the gap, 002. The second asks for 7 and gets
    // 007. The third then finds 001 to 003 in use and gets 004, so the order of the cases matters.
    // Eleven digits make a PF tenant and fourteen a PJ one, and an empty or missing full_name
    // falls back to the username.
    struct Case {
        Json extra;
        const char* legal_id;
        const char* code;
        const char* type;
        const char* name;
    } cases[] = {
        {{{"full_name", ""}}, "123.456.789-09", "002", "PF", "cpf1"},
        {{{"company_code", 7}, {"full_name", "Terraplenagem Ltda"}}, "12345678000190", "007", "PJ", "Terraplenagem Ltda"},
        {Json::object(), "98765432000110", "004", "PJ", "cnpj3"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Converts to std::string because == on two char pointers would compare addresses. The
        // names built here, "cpf1" and "cnpj3", are the tenant names that the first and third
        // cases expect.
        std::string username = std::string(c.type == std::string("PF") ? "cpf" : "cnpj") + std::to_string(++n);
        Json body = {{"username", username}, {"legal_id", c.legal_id}};
        body.update(c.extra);
        auto j = registered(body);
        EXPECT_EQ(j["user"]["company_code"], c.code) << c.legal_id;
        auto t = first_row("SELECT t.code, t.type, t.name FROM tenants t JOIN users u ON u.tenant_id = t.id WHERE u.username = ?",
                           {username});
        ASSERT_TRUE(t);
        EXPECT_EQ((*t)["code"].text_or(), c.code);
        EXPECT_EQ((*t)["type"].text_or(), c.type);
        EXPECT_EQ((*t)["name"].text_or(), c.name);
    }
    // A given code that another tenant already holds is refused by the database.
    auto clash = register_user({{"username", "repetido"}, {"legal_id", "11111111000111"}, {"company_code", "003"}});
    EXPECT_EQ(clash.status, 500);
    // The failed tenant insert must take the user with it, so nothing of the registration stays.
    EXPECT_EQ(count("users", "username = 'repetido'"), 0);
}

// ---------------------------------------------------------------- user list

class AdminUserListTest : public AdminUsersTest {
protected:
    // Inserts the users directly, because registration could not set their age or activity. The
    // ages fix the newest-first order: carlos 10 minutes, ana 20, jose 30.
    void SetUp() override {
        AdminUsersTest::SetUp();
        tenant_ = make_tenant("002");
        auto s = session();
        auto at = [](int minutes_ago) { return utc_now() - std::chrono::minutes(minutes_ago); };
        // A null pointer stands for a missing value and is turned into an empty db::Value before
        // the insert.
        auto add = [&](const char* username, const char* full_name, const char* email, const char* sector, bool admin,
                       bool active, int minutes_ago) {
            s.insert(models::users, {{"username", username},
                                     {"full_name", full_name ? db::Value(full_name) : db::Value()},
                                     {"email", email ? db::Value(email) : db::Value()},
                                     {"sector", sector ? db::Value(sector) : db::Value()},
                                     {"company_code", "002"},
                                     {"tenant_id", tenant_},
                                     {"password_salt", "00"},
                                     {"password_hash", "00"},
                                     {"is_admin", admin},
                                     {"is_active", active},
                                     {"created_at", at(minutes_ago)}});
        };
        add("jose", "José Ávila", "jose@obra.com.br", "Manutenção", false, true, 30);
        add("ana", "=HYPERLINK(\"http://x\")", nullptr, "Almoxarifado", false, false, 20);
        add("carlos", nullptr, "CARLOS@OBRA.COM.BR", "Manutenção", true, true, 10);
        // The administrator already exists with a recent creation time; moving it back a day puts
        // it last in the list.
        s.exec("UPDATE users SET created_at = ? WHERE username = 'admin'", {at(24 * 60)});
        // Committed before the token is requested, so this session holds no pending write at that
        // point.
        s.commit();
        token_ = admin_token();
    }
    // query is appended as it stands, so it brings its own "?" or is empty for the plain list.
    std::vector<std::string> usernames(const std::string& query) {
        auto r = get("/api/admin/users" + query, {bearer(token_)});
        EXPECT_EQ(r.status, 200) << r.body;
        Json j = r.json();
        std::vector<std::string> out;
        for (const auto& it : j["items"]) out.push_back(it["username"]);
        EXPECT_EQ(j["total"], out.size());
        return out;
    }
    int64_t tenant_ = 0;
    std::string token_;
};

TEST_F(AdminUserListTest, FiltersAndOrder) {
    using V = std::vector<std::string>;
    // search ignores case, accents included, and also looks in the e-mail, while sector must match
    // exactly. The flags understand a few spellings: "1", "true" and "False" filter, but "yes" and
    // "TRUE" are ignored and give the whole list. A format other than csv answers the normal JSON.
    struct Case {
        const char* query;
        V expected;
    } cases[] = {
        {"", V{"carlos", "ana", "jose", "admin"}},
        {"?search=%20JOS%C3%89%20", V{"jose"}},  // " JOSÉ ": trimmed, accents in any case
        {"?search=obra.com", V{"carlos", "jose"}},
        {"?search=%C3%A1vila", V{"jose"}},
        {"?sector=Manuten%C3%A7%C3%A3o", V{"carlos", "jose"}},
        {"?sector=manuten%C3%A7%C3%A3o", V{}},
        {"?is_admin=true", V{"carlos", "admin"}},
        {"?is_admin=1", V{"carlos", "admin"}},
        {"?is_admin=False", V{"ana", "jose"}},
        {"?is_admin=yes", V{"carlos", "ana", "jose", "admin"}},
        {"?is_admin=TRUE", V{"carlos", "ana", "jose", "admin"}},
        {"?is_active=0", V{"ana"}},
        {"?is_active=true&is_admin=false&sector=Manuten%C3%A7%C3%A3o", V{"jose"}},
        {"?format=JSON", V{"carlos", "ana", "jose", "admin"}},
    };
    for (const auto& c : cases) EXPECT_EQ(usernames(c.query), c.expected) << c.query;

    auto item = get("/api/admin/users?search=jose", {bearer(token_)}).json()["items"][0];
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    // Fixes both the order and the full set of fields, so a password column slipping into the list
    // would fail here.
    EXPECT_EQ(keys, (V{"id", "username", "email", "full_name", "sector", "company_code", "is_admin", "is_active", "created_at"}));
    EXPECT_EQ(item["company_code"], "002");
    // No space means that the time uses the "T" form, not the database form.
    EXPECT_EQ(item["created_at"].get<std::string>().find(' '), std::string::npos);
}

// The search for "a" matches all four users, so the export covers every seeded row while still
// going through the filter.
TEST_F(AdminUserListTest, CsvExport) {
    auto r = get("/api/admin/users?format=csv&search=a", {bearer(token_)});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type").rfind("text/csv", 0), 0u);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=usuarios.csv");
    auto lines = std::vector<std::string>{};
    size_t start = 0;
    for (size_t p; (p = r.body.find("\r\n", start)) != std::string::npos; start = p + 2) lines.push_back(r.body.substr(start, p - start));
    EXPECT_EQ(start, r.body.size()) << "every row ends with CR LF";
    // ASSERT, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 5u) << r.body;  // header, carlos, ana, jose, admin
    EXPECT_EQ(lines[0], "id,username,email,full_name,sector,company_code,is_admin,is_active,created_at");
    auto ana = user_row("ana");
    // The creation time was taken from the clock in SetUp, so the expected text is built from the
    // stored value.
    std::string ana_created = to_iso(*ana["created_at"].as_datetime());
    // The formula-looking name is kept as text; the missing e-mail is an empty cell.
    EXPECT_EQ(lines[2], std::to_string(ana["id"].int_or(0)) + ",ana,,\"'=HYPERLINK(\"\"http://x\"\")\",Almoxarifado,002,0,0," +
                            ana_created);
    // Looks for the middle of the row, since the id and the creation time around it vary. Flags
    // are written as 1 and 0.
    EXPECT_NE(lines[1].find(",carlos,CARLOS@OBRA.COM.BR,,Manutenção,002,1,1,"), std::string::npos) << lines[1];
}

TEST_F(AdminUserListTest, AdministratorRoutesRefuseEveryoneElse) {
    make_user("operador", "Senha!123", tenant_);
    std::string user = login("operador", "Senha!123");
    // The bodies are well formed, so permission is what each refusal must be about.
    struct Route {
        const char* method;
        const char* path;
        Json body;
    } routes[] = {
        {"GET", "/api/admin/users", nullptr},
        {"PUT", "/api/admin/users/1", Json{{"is_admin", true}}},
        {"DELETE", "/api/admin/users/1", nullptr},
        {"GET", "/api/admin/sectors", nullptr},
        {"POST", "/api/admin/sectors", Json{{"name", "Novo"}}},
        {"POST", "/api/admin/email/test", Json{{"to", "a@b.c"}}},
    };
    for (const auto& rt : routes) {
        for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{},
                                    std::vector<std::pair<std::string, std::string>>{bearer(user)}}) {
            auto r = call(rt.method, rt.path, rt.body, headers);
            EXPECT_EQ(r.status, 403) << rt.method << " " << rt.path;
            EXPECT_EQ(r.json(), kForbidden) << rt.method << " " << rt.path;
        }
    }
    // Outside /api/ the forbidden page is answered.
    auto r = get("/admin/users", {bearer(user)});
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("Você não tem autorização para acessar este módulo"), std::string::npos);
    // admin and carlos: the refused PUT promoted nobody. The next count shows the same for the
    // refused sector.
    EXPECT_EQ(count("users", "is_admin = ?", {true}), 2);
    EXPECT_EQ(count("sectors"), 0);
}

// ---------------------------------------------------------------- changes and deletion

TEST_F(AdminUsersTest, ChangingAUserRecordsBothStatesAndMovesTheRole) {
    std::string admin = admin_token();
    int64_t admin_id = user_row("admin")["id"].int_or(0);
    // Registered as an administrator by an administrator, so that the change below has a role to
    // take away.
    auto j = registered({{"username", "pedro"}, {"email", "pedro@obra.com.br"}, {"legal_id", kCnpj}, {"is_admin", true}},
                        {bearer(admin)});
    int64_t id = j["user"]["id"];
    int64_t tenant = user_row("pedro")["tenant_id"].int_or(0);
    ASSERT_EQ(roles_of(id), std::vector<std::string>{"Admin"});

    // Mixes real changes with fields that must have no effect: a null sector means "leave as it
    // is", and tenant_id and username are not editable here.
    auto r = call("PUT", "/api/admin/users/" + std::to_string(id),
                  {{"is_admin", false}, {"full_name", "Pedro Álvares"}, {"sector", nullptr}, {"company_code", "9"},
                   {"tenant_id", 999}, {"username", "outro"}},
                  {bearer(admin)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"status", "ok"}}));
    // Finding the row under "pedro" already proves that the username did not change.
    auto u = user_row("pedro");
    EXPECT_EQ(u["full_name"].text_or(), "Pedro Álvares");
    EXPECT_EQ(u["company_code"].text_or(), "009");
    // The fallback is the opposite of the expected value, so a missing flag fails the check.
    EXPECT_EQ(u["is_admin"].bool_or(true), false);
    EXPECT_EQ(u["tenant_id"].int_or(0), tenant);
    EXPECT_EQ(roles_of(id), std::vector<std::string>{"Usuario"});

    auto row = first_row("SELECT user_id, entity, entity_id, changes FROM audit_logs WHERE action = 'update_user'");
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["user_id"].int_or(0), admin_id);
    EXPECT_EQ((*row)["entity_id"].int_or(0), id);
    auto changes = parse_json((*row)["changes"].text_or());
    ASSERT_TRUE(changes);
    // The state left by registration, with code 001 from the new tenant. Both states list all six
    // fields, changed or not, so the expected "after" is a copy with three replacements.
    Json before = {{"email", "pedro@obra.com.br"}, {"full_name", nullptr}, {"sector", nullptr},
                   {"company_code", "001"},        {"is_active", true},    {"is_admin", true}};
    Json after = before;
    after["full_name"] = "Pedro Álvares";
    after["company_code"] = "009";
    after["is_admin"] = false;
    EXPECT_EQ((*changes)["before"], before);
    EXPECT_EQ((*changes)["after"], after);
    // Searches the raw text, because parsing would turn an escaped letter back into "Á" and hide
    // the difference.
    EXPECT_NE((*row)["changes"].text_or().find("Álvares"), std::string::npos) << "non-ASCII kept as is";

    // A code without digits and null values change nothing; a bad code is refused.
    call("PUT", "/api/admin/users/" + std::to_string(id), {{"company_code", "abc"}, {"full_name", nullptr}}, {bearer(admin)});
    // "abc" holds no digits and counts as not given. "1000" below does hold a number, but one
    // outside 001 to 999, so it is refused.
    EXPECT_EQ(user_row("pedro")["company_code"].text_or(), "009");
    EXPECT_EQ(user_row("pedro")["full_name"].text_or(), "Pedro Álvares");
    auto bad = call("PUT", "/api/admin/users/" + std::to_string(id), {{"company_code", "1000"}}, {bearer(admin)});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["detail"], "Código de Obra/Empresa deve ser de 001 a 999");
    // A blank e-mail clears the address; making the user administrator again moves the role back.
    call("PUT", "/api/admin/users/" + std::to_string(id), {{"email", ""}, {"is_admin", 1}}, {bearer(admin)});
    // An empty e-mail is stored as NULL, whereas a null full_name above meant no change.
    EXPECT_TRUE(user_row("pedro")["email"].is_null());
    EXPECT_EQ(roles_of(id), std::vector<std::string>{"Admin"});

    auto missing = call("PUT", "/api/admin/users/99999", {{"full_name", "x"}}, {bearer(admin)});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["detail"], "Usuário não encontrado");
}

TEST_F(AdminUsersTest, DeactivatingAUserEndsItsAccess) {
    std::string admin = admin_token();
    int64_t id = make_user("temporario", "Senha!123", make_tenant("004"));
    // Logs in while the account is still active, so there is an open session for the change to
    // end.
    std::string token = login("temporario", "Senha!123");
    ASSERT_EQ(call("PUT", "/api/admin/users/" + std::to_string(id), {{"is_active", false}}, {bearer(admin)}).status, 200);
    // The old token stops working with 401. A new login answers 403 although the password is
    // right.
    EXPECT_EQ(get("/api/admin/auth/me", {bearer(token)}).status, 401);
    EXPECT_EQ(post("/api/admin/auth/login", {{"username", "temporario"}, {"password", "Senha!123"}}).status, 403);
}

TEST_F(AdminUsersTest, DeletingAUserTakesItsRolesAndSessions) {
    std::string admin = admin_token();
    int64_t admin_id = user_row("admin")["id"].int_or(0);
    // Registration gives the user a role, a session and an audit row of its own, which are the
    // things the deletion has to deal with.
    auto j = registered({{"username", "saindo"}, {"legal_id", kCnpj}});
    int64_t id = j["user"]["id"];
    auto r = call("DELETE", "/api/admin/users/" + std::to_string(id), nullptr, {bearer(admin)});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"status", "ok"}}));
    EXPECT_EQ(count("users", "id = ?", {id}), 0);
    EXPECT_EQ(count("user_roles", "user_id = ?", {id}), 0);
    EXPECT_EQ(count("session_tokens", "user_id = ?", {id}), 0);
    EXPECT_EQ(get("/api/admin/auth/me", {bearer(j["token"])}).status, 401);
    // The deletion is recorded under the administrator, with the removed user's id kept in
    // entity_id.
    EXPECT_EQ(count("audit_logs", "action = 'delete_user' AND user_id = ? AND entity_id = ? AND changes = 'Usuário removido'",
                    {admin_id, id}),
              1);
    // The earlier rows of that user lose the link, not their content.
    EXPECT_EQ(count("audit_logs", "action = 'create_user' AND entity_id = ? AND user_id IS NULL", {id}), 1);

    // The same call again finds no user and answers 404.
    auto again = call("DELETE", "/api/admin/users/" + std::to_string(id), nullptr, {bearer(admin)});
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json()["detail"], "Usuário não encontrado");

    // An administrator may remove its own account.
    auto self = call("DELETE", "/api/admin/users/" + std::to_string(admin_id), nullptr, {bearer(admin)});
    EXPECT_EQ(self.status, 200) << self.body;
    EXPECT_EQ(count("users", "id = ?", {admin_id}), 0);
    // The record of the deletion stays although the account that made it is gone.
    EXPECT_EQ(count("audit_logs", "action = 'delete_user' AND entity_id = ?", {admin_id}), 1);
}

// ---------------------------------------------------------------- sectors, overview, version, pages

TEST_F(AdminUsersTest, Sectors) {
    std::string admin = admin_token();
    // The cases run in order and build on each other: the third is refused because the first
    // stored its name without the blanks.
    struct Case {
        Json body;
        int status;
        const char* detail;
    } cases[] = {
        {{{"name", "  Manutenção "}, {"description", "Oficina"}}, 200, nullptr},
        {{{"name", "Almoxarifado"}}, 200, nullptr},
        {{{"name", "Manutenção"}}, 400, "Setor já existe"},
        {{{"name", "   "}}, 400, "Nome do setor é obrigatório"},
        {Json::object(), 400, "Nome do setor é obrigatório"},
    };
    for (const auto& c : cases) {
        auto r = post("/api/admin/sectors", c.body, {bearer(admin)});
        EXPECT_EQ(r.status, c.status) << c.body;
        if (c.detail) EXPECT_EQ(r.json()["detail"], c.detail) << c.body;
        else EXPECT_EQ(r.json()["sector"]["name"], text::trim(c.body["name"].get<std::string>())) << c.body;
    }
    auto list = get("/api/admin/sectors", {bearer(admin)}).json();
    EXPECT_EQ(list["status"], "ok");
    // Sorted by name: "Almoxarifado" was created second but comes first.
    ASSERT_EQ(list["items"].size(), 2u);
    // The id is copied from the answer itself, so its value is not tested, only the other fields.
    EXPECT_EQ(list["items"][0], Json({{"id", list["items"][0]["id"]}, {"name", "Almoxarifado"}, {"description", nullptr}, {"is_active", true}}));
    EXPECT_EQ(list["items"][1]["name"], "Manutenção");
    EXPECT_EQ(list["items"][1]["description"], "Oficina");
}

TEST_F(AdminUsersTest, OverviewCountsTheCallersTenantOrEveryTenantForAnAdministrator) {
    int64_t t1 = make_tenant("011"), t2 = make_tenant("012");
    make_user("u1", "Senha!123", t1);
    {
        // A stand-in for the equipment registry's table, so the counts have rows.
        auto s = session();
        // PostgreSQL refuses to drop a table that others depend on unless CASCADE is given; SQLite
        // does not know the word.
        s.exec("DROP TABLE IF EXISTS equipments" + std::string(using_postgres() ? " CASCADE" : ""));
        s.exec("CREATE TABLE equipments (id INTEGER PRIMARY KEY, tenant_id INTEGER)");
        // One row for t1 and two for t2, so the tenant's user must see 1 and the administrator 1 +
        // 2 = 3.
        s.exec("INSERT INTO equipments (id, tenant_id) VALUES (1, ?), (2, ?), (3, ?)", {t1, t2, t2});
        s.commit();
    }
    auto anon = get("/api/admin/overview");
    // A missing token gives 401 here, since any logged-in user may read the overview; the
    // administrator routes answer 403 instead.
    EXPECT_EQ(anon.status, 401);
    EXPECT_EQ(anon.json()["detail"], "Token ausente");

    auto mine = get("/api/admin/overview", {bearer(login("u1", "Senha!123"))}).json();
    EXPECT_EQ(mine["status"], "ok");
    EXPECT_EQ(mine["metrics"]["equipment"], 1);
    auto all = get("/api/admin/overview", {bearer(admin_token())}).json();
    EXPECT_EQ(all["metrics"]["equipment"], 3);
    std::vector<std::string> keys;
    for (auto it = all["metrics"].begin(); it != all["metrics"].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"work_orders", "equipment", "materials", "employees"}));
}

TEST_F(AdminUsersTest, Version) {
    // Both addresses answer without a login and with the same body.
    for (const char* path : {"/api/admin/version", "/admin/version"}) {
        auto r = get(path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json(), Json({{"version", "9.9.9-test"}})) << path;
    }
}

TEST_F(AdminUsersTest, Pages) {
    make_user("operador", "Senha!123", make_tenant("002"));
    std::string user = login("operador", "Senha!123");
    std::string admin = admin_token();
    // marker is a piece of text that belongs to that page, used to tell that the right one was
    // served.
    struct Page {
        const char* path;
        const char* marker;
    } pages[] = {
        {"/admin/", "Visão geral"},
        {"/admin/users-page", "users-table"},
        {"/admin/logs-page", "logs-table"},
        {"/admin/errors-page", "errors-table"},
    };
    // Three visitors try each page: one without a login is sent to the login page, an ordinary
    // user gets the forbidden page, and the administrator gets the content.
    for (const auto& p : pages) {
        auto anon = get(p.path);
        EXPECT_EQ(anon.status, 302) << p.path;
        EXPECT_EQ(anon.header("Location"), "/admin/login") << p.path;
        // Pages take the token from a cookie, as a browser sends it, not from an Authorization
        // header.
        auto refused = get(p.path, {{"Cookie", "auth_token=" + user}});
        EXPECT_EQ(refused.status, 403) << p.path;
        EXPECT_NE(refused.body.find("Você não tem autorização para acessar este módulo"), std::string::npos) << p.path;
        auto ok = get(p.path, {{"Cookie", "auth_token=" + admin}});
        EXPECT_EQ(ok.status, 200) << p.path;
        EXPECT_NE(ok.body.find(p.marker), std::string::npos) << p.path;
        EXPECT_NE(ok.body.find("9.9.9-test"), std::string::npos) << p.path;
    }
    EXPECT_EQ(get("/admin").status, 307);
    auto reg = get("/admin/register");
    EXPECT_EQ(reg.status, 200);
    EXPECT_NE(reg.body.find("register-form"), std::string::npos);
    // The register page is open to everyone, but the administrator switch appears only when the
    // cookie belongs to an administrator, as the next check shows.
    EXPECT_EQ(reg.body.find("id=\"reg-admin\""), std::string::npos) << "only administrators see the administrator switch";
    EXPECT_NE(get("/admin/register", {{"Cookie", "auth_token=" + admin}}).body.find("id=\"reg-admin\""), std::string::npos);
}

}  // namespace
}  // namespace zorv::testing
