// The start-up sequence on fresh and existing databases.
#include "app/migrations.hpp"
#include "app/models/admin.hpp"
#include "app/models/equipment.hpp"
#include "app/startup.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Puts the database into a chosen condition, runs start-up steps on it and checks what they print
// and which rows they leave. The condition is a database already started, one emptied of users, or
// one with a table rebuilt in an older shape. Stdout is captured where messages matter, because
// the marked lines tell which step acted. Effects are read back as row counts, tenant codes and
// recorded schema versions. The last two tests hand the migration runner a step list of their own
// instead of the application's.
class StartupTest : public ApiTest {
protected:
    // f must neither throw nor call capture itself: GoogleTest allows one stdout capture at a
    // time, and an exception here would skip the call that ends it.
    std::string capture(const std::function<void()>& f) {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    }
    std::string tenant_code_of(const std::string& username) {
        auto s = session();
        return s.query("SELECT t.code FROM users u JOIN tenants t ON t.id = u.tenant_id WHERE u.username = ?", {username})
            .scalar()
            .text_or("");
    }
};

TEST_F(StartupTest, SecondStartGivesAdminTenant001AndSeedsNothing) {
    EXPECT_EQ(count("users", "username = 'admin' AND tenant_id IS NULL AND is_admin = ?", {true}), 1);
    EXPECT_EQ(count("modules"), 8);
    std::string out = capture([&] { startup::run_all(*database_); });
    // npos means the marker was not printed: no modules seeded, no admin created, no migration
    // applied. The text after << is shown when the check fails.
    EXPECT_EQ(out.find("🌱"), std::string::npos) << out;
    EXPECT_EQ(out.find("👑"), std::string::npos) << out;
    EXPECT_EQ(out.find("🔄"), std::string::npos) << out;
    EXPECT_NE(out.find("🏷️ Backfill de tenants concluído."), std::string::npos);
    EXPECT_EQ(tenant_code_of("admin"), "001");
    EXPECT_EQ(count("users", "username = 'admin' AND company_code = '001'"), 1);
}

TEST_F(StartupTest, BackfillByCompanyCode) {
    {
        auto s = session();
        s.exec("DELETE FROM users");
        s.commit();
    }
    auto add = [&](const std::string& name, std::optional<std::string> code) {
        int64_t id = make_user(name, "Senha!123", std::nullopt);
        auto s = session();
        s.update(models::users, id, {{"company_code", db::Value(code)}});
        s.commit();
    };
    add("primeiro", "005");
    add("segundo", std::nullopt);
    add("terceiro", "010");
    add("quarto", "010");
    startup::backfill_tenants(*database_);
    EXPECT_EQ(tenant_code_of("primeiro"), "005");
    EXPECT_EQ(tenant_code_of("segundo"), "001");
    EXPECT_EQ(tenant_code_of("terceiro"), "010");
    EXPECT_EQ(tenant_code_of("quarto"), "010");
    // Four users make three tenants: 005, 001 for the missing code, and 010 shared by two.
    // terceiro was added before quarto, so the shared tenant bears the name of terceiro.
    EXPECT_EQ(count("tenants", "code = '010' AND name = ?", {"Usuário terceiro"}), 1);
    EXPECT_EQ(count("users", "username = 'segundo' AND company_code = '001'"), 1);
    EXPECT_EQ(count("tenants", "type = 'PJ' AND legal_id IS NULL"), 3);
}

TEST_F(StartupTest, AdminRegainsRightsAndModulesComeBack) {
    auto s = session();
    // 'fixo' is a marker, not a usable hash: finding it unchanged afterwards shows that start-up
    // gives the admin right back without resetting the password.
    s.exec("UPDATE users SET is_admin = ?, password_hash = 'fixo' WHERE username = 'admin'", {false});
    s.exec("DELETE FROM user_roles");
    // A deleted module must come back while a switched-off one must stay off, which is why the
    // seeding message counts 1 and not 2.
    s.exec("DELETE FROM modules WHERE name = 'hr'");
    s.exec("UPDATE modules SET is_active = ? WHERE name = 'commercial'", {false});
    s.commit();
    std::string out = capture([&] { startup::run_all(*database_); });
    EXPECT_NE(out.find("🌱 Módulos padrão semeados: 1"), std::string::npos) << out;
    EXPECT_EQ(count("users", "username = 'admin' AND is_admin = ? AND password_hash = 'fixo'", {true}), 1);
    EXPECT_EQ(count("user_roles"), 1);
    EXPECT_EQ(count("modules", "name = 'commercial' AND is_active = ?", {false}), 1);
}

TEST_F(StartupTest, NoAdminWithoutTheSetting) {
    {
        auto s = session();
        s.exec("DELETE FROM users");
        s.commit();
    }
    // The environment belongs to the whole process, so the variable has to be set again further
    // down, or later tests in the same run would miss it.
    unsetenv("ADMIN_INITIAL_PASSWORD");
    std::string out = capture([&] { startup::ensure_admin_user(*database_); });
    EXPECT_NE(out.find("ADMIN_INITIAL_PASSWORD"), std::string::npos);
    EXPECT_EQ(count("users"), 0);
    setenv("ADMIN_INITIAL_PASSWORD", kAdminPassword, 1);
    out = capture([&] { startup::ensure_admin_user(*database_); });
    EXPECT_NE(out.find("👑 Usuário padrão 'admin' criado com senha inicial."), std::string::npos);
    EXPECT_EQ(out.find(kAdminPassword), std::string::npos);
    EXPECT_EQ(count("users", "username = 'admin' AND full_name = 'Administrador' AND sector = 'Admin'"), 1);
}

TEST_F(StartupTest, MigrationAddsAMissingColumn) {
    {
        // An employees table of an older installation, without the badge code (and no
        // record of the schema steps, which that installation did not keep).
        auto s = session();
        s.exec("DELETE FROM schema_migrations");
        s.exec(using_postgres() ? "DROP TABLE employees CASCADE" : "DROP TABLE employees");
        s.exec("CREATE TABLE employees (id INTEGER PRIMARY KEY, name VARCHAR(100))");
        s.commit();
    }
    std::string out = capture([&] { startup::run_migrations(*database_); });
    EXPECT_NE(out.find("🔄 Aplicando migração employees.badge_code..."), std::string::npos) << out;
    // The step for this column is open again too, as the records are gone, but users still has the
    // column: a step looks at the table before adding and stays silent when nothing is missing.
    EXPECT_EQ(out.find("users.password_changed_at"), std::string::npos);
    auto lease = database_->acquire();
    auto cols = lease->table_columns("employees");
    EXPECT_NE(std::find(cols.begin(), cols.end(), "badge_code"), cols.end());
    // Repeatable: the second run changes nothing and prints nothing.
    EXPECT_EQ(capture([&] { startup::run_migrations(*database_); }), "");
}

TEST_F(StartupTest, StepsRunOnceInOrderAndAFailedOneAgainAtTheNextStart) {
    auto lease = database_->acquire();
    lease->exec_script("DELETE FROM schema_migrations");
    std::vector<int> ran;
    bool fail = true;
    auto step = [&](int v) { return migrations::Migration{v, "passo " + std::to_string(v), [&ran, v](db::Connection&) { ran.push_back(v); }}; };
    int checks = 0;  // a rule tried at every start, never recorded
    // Listed as 3, 1, 9, 2 so that the order of the run has to come from the version numbers. The
    // true on step 9 is what makes it run at every start.
    std::vector<migrations::Migration> steps{step(3), step(1), {9, "regra", [&](db::Connection&) { ++checks; }, true},
                                             {2, "passo 2", [&](db::Connection&) {
                                                  if (fail) throw std::runtime_error("falhou");
                                                  ran.push_back(2);
                                              }}};
    // Step 1 runs and is recorded, 2 throws, and the run ends there, so 3 and 9 are not reached.
    // The record of step 1 survives the failure.
    EXPECT_THROW(migrations::run(*lease, steps), std::runtime_error);
    EXPECT_EQ(ran, std::vector<int>({1}));
    EXPECT_EQ(migrations::applied(*lease), std::vector<int>({1}));
    fail = false;
    migrations::run(*lease, steps);
    EXPECT_EQ(ran, std::vector<int>({1, 2, 3}));
    EXPECT_EQ(migrations::applied(*lease), std::vector<int>({1, 2, 3}));
    migrations::run(*lease, steps);
    EXPECT_EQ(ran, std::vector<int>({1, 2, 3}));
    // Three runs but two checks, because the first run stopped at step 2 before it came to 9.
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(migrations::applied(*lease), std::vector<int>({1, 2, 3}));
}

TEST_F(StartupTest, AddedColumnTakesItsDeclaredTypeAndDefault) {
    {
        // An equipments table of an older installation: no status, no cost centre, one row.
        auto s = session();
        s.exec(using_postgres() ? "DROP TABLE equipments CASCADE" : "DROP TABLE equipments");
        s.exec("CREATE TABLE equipments (id INTEGER PRIMARY KEY, prefix VARCHAR(20), name VARCHAR(100))");
        // The row exists before the columns do, which shows what existing data receives: status
        // takes its default, current_horimeter has none and stays null.
        s.exec("INSERT INTO equipments (id, prefix, name) VALUES (1, 'ESC-1', 'Escavadeira')");
        s.commit();
    }
    auto lease = database_->acquire();
    lease->exec_script("DELETE FROM schema_migrations");
    std::string out = capture(
        [&] { migrations::run(*lease, {migrations::add_columns(1, models::equipments, {"status", "current_horimeter"}, "aviso")}); });
    EXPECT_EQ(out, "aviso\n");
    auto row = lease->execute("SELECT status, current_horimeter FROM equipments", {}).front();
    EXPECT_EQ(row.at(0).text_or(), "Operacional");
    EXPECT_TRUE(row.at(1).is_null());
    // A real column: a fractional reading is kept as such.
    lease->exec_script("UPDATE equipments SET current_horimeter = 1262.5");
    EXPECT_EQ(lease->execute("SELECT current_horimeter FROM equipments", {}).front().at(0).double_or(0), 1262.5);
}

}  // namespace
}  // namespace zorv::testing
