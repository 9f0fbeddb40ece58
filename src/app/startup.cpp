/*
 * Brings a database to the state the server needs: opens its pool or pair of pools, creates tables
 * and indexes, applies migrations, then fills in tenants, the administrator and the modules.
 * run_all drives this over one Database, and the order matters because later steps read tables and
 * columns that earlier ones put in place. A failure to create tables is rethrown, while the
 * migration, backfill, administrator and module steps report a std::exception on the console and
 * let the start go on. open_database and secure_rows stand outside run_all: the first supplies the
 * Database, the second needs the tables to exist.
 */
#include "app/startup.hpp"

#include <malloc.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

#include "app/areas/area.hpp"
#include "app/database/row_security.hpp"
#include "app/database/session.hpp"
#include "app/models/admin.hpp"
#include "app/models/schema.hpp"
#include "app/models/tenant.hpp"
#include "app/services/accounts.hpp"
#include "app/services/idempotency.hpp"
#include "app/services/stored_files.hpp"
#include "app/settings.hpp"
#include "app/utils/tenancy.hpp"
#include "app/utils/text.hpp"

namespace zorv::startup {

namespace {

// The columns of every stored table, by table, in one round trip.
std::map<std::string, std::set<std::string>> stored_columns(db::Connection& conn) {
    // Both queries give (table, column) rows. In PostgreSQL attnum > 0 leaves out system columns,
    // and attisdropped those removed by DROP COLUMN, which keep a row in the catalogue.
    const char* sql = conn.dialect() == db::Dialect::SQLite
                          ? "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type = 'table'"
                          : "SELECT c.relname, a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid"
                            " JOIN pg_namespace n ON n.oid = c.relnamespace"
                            " WHERE n.nspname = current_schema() AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped";
    std::map<std::string, std::set<std::string>> out;
    // The set is made at a table's first row, so a name absent from the map means a table not
    // stored yet; create_missing_tables relies on that.
    for (const auto& r : conn.execute(sql, {})) out[r.at(0).text_or()].insert(r.at(1).text_or());
    return out;
}

}  // namespace

void create_missing_tables(db::Database& database) {
    // Every CREATE ... IF NOT EXISTS in one script and one transaction: one round trip. A
    // stored table of an earlier release may lack a column declared since: its indexes are
    // left to the numbered step that adds the column.
    auto lease = database.acquire();
    // Read before the script is built: afterwards a table made by this run could not be told from
    // one of an earlier release.
    const auto stored = stored_columns(*lease);
    std::string script = "BEGIN;\n";
    for (const auto* t : models::all_tables()) {
        auto it = stored.find(t->name());
        // An index term that names no declared column is an expression over them.
        auto present = [&](const std::string& column) {
            // True for a new table, whose CREATE brings every column, for a column already stored,
            // and for a term that is no declared column. With a stored table holding a and b but
            // not the declared c, an index on (a, c) waits, while on a new table it is created at
            // once.
            return it == stored.end() || it->second.count(column) > 0 || !t->has_column(column);
        };
        // Only the first statement of ddl() is taken; the indexes are added below one by one, so
        // that each can be held back by itself.
        script += t->ddl(database.dialect()).front() + ";\n";
        for (const auto& c : t->columns())
            if (c.is_indexed && present(c.name)) script += db::index_ddl(t->name(), c) + ";\n";
        for (const auto& ix : t->indexes())
            if (std::all_of(ix.columns.begin(), ix.columns.end(), present)) script += db::index_ddl(t->name(), ix) + ";\n";
    }
    script += "COMMIT;";
    try {
        lease->exec_script(script);
    } catch (...) {
        // A script that fails midway leaves its BEGIN open, and the connection must not go back to
        // the pool in that state. If even the ROLLBACK fails, the connection is discarded.
        try {
            lease->exec_script("ROLLBACK");
        } catch (...) {
            lease.discard();
        }
        // The inner handler has ended by now, so this rethrows the script's own error and not the
        // one from ROLLBACK.
        throw;
    }
}

// The name is matched exactly as given, and on PostgreSQL only in the current schema, the same one
// stored_columns reads.
bool table_exists(db::Connection& conn, const std::string& table) {
    if (conn.dialect() == db::Dialect::SQLite)
        return !conn.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", {db::Value(table)}).empty();
    return !conn.execute(
                    "SELECT table_name FROM information_schema.tables WHERE table_name = ? AND table_schema = current_schema()",
                    {db::Value(table)})
                .empty();
}

// False for an absent table, so a caller does not try to alter what is not there; such a table
// gets the column when it is created.
bool column_missing(db::Connection& conn, const std::string& table, const std::string& column) {
    if (!table_exists(conn, table)) return false;
    auto cols = conn.table_columns(table);
    return std::find(cols.begin(), cols.end(), column) == cols.end();
}

// The connection is taken inside the try, so failing to get one is reported like a failing
// migration, and the later start-up steps still run.
void run_migrations(db::Database& database) {
    try {
        auto lease = database.acquire();
        migrations::run(*lease, models::all_migrations());
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha ao aplicar migração automática: ") + e.what());
    }
}

// Gives a tenant to each user without one. Users whose trimmed company_code has three bytes share
// the tenant of that code; the others each get a new tenant under the next free code. Two users
// with "007" end up in one tenant: the first creates it, the second finds it by the query.
void backfill_tenants(db::Database& database) {
    try {
        db::Session s(database, std::nullopt, true);
        std::set<std::string> taken = tenancy::taken_codes(s);
        auto users = s.query("SELECT id, username, full_name, company_code, tenant_id FROM users ORDER BY id");
        for (const auto& u : users) {
            auto tid = u["tenant_id"].as_int();
            // Null and 0 both mean no tenant. Skipping the rest makes the backfill repeatable:
            // users done at an earlier start are not touched again.
            if (tid && *tid != 0) continue;
            int64_t uid = u["id"].int_or(0);
            std::string name = u["full_name"].text_or("");
            if (name.empty()) name = u["username"].text_or("");
            std::string code = text::trim(u["company_code"].text_or(""));
            auto make_tenant = [&](const std::string& c) {
                int64_t id = s.insert(models::tenants, {{"type", "PJ"},
                                                        {"legal_id", db::Value()},
                                                        {"name", name},
                                                        {"code", c},
                                                        {"is_active", true},
                                                        {"created_at", utc_now()}});
                // Commits the tenant together with the user updates pending from earlier turns. If
                // a later step fails, a user with a three-byte code finds this tenant by its code
                // at the next start instead of making a second one.
                s.commit();
                // The set was read once before the loop, so each new code must be added here or
                // next_free_code could hand it out again.
                taken.insert(c);
                return id;
            };
            if (code.size() == 3) {
                auto existing = s.query("SELECT id FROM tenants WHERE code = ?", {db::Value(code)}).first();
                int64_t tenant = existing ? (*existing)["id"].int_or(0) : make_tenant(code);
                s.update(models::users, uid, {{"tenant_id", tenant}});
            } else {
                auto next = tenancy::next_free_code(taken);
                // With no free code left the user stays without a tenant, and the next start tries
                // again.
                if (!next) continue;
                int64_t tenant = make_tenant(*next);
                // Code and tenant are written in one update, so the user's company_code agrees
                // with the code of the tenant it points to.
                s.update(models::users, uid, {{"company_code", *next}, {"tenant_id", tenant}});
            }
        }
        // Covers the updates made since the last new tenant; those that found an existing tenant
        // commit nothing themselves.
        s.commit();
        console("🏷️ Backfill de tenants concluído.");
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha no backfill de tenants: ") + e.what());
    }
}

namespace {

// The salt and hash of the initial administrator's password, worked out on a thread of their
// own while the tables are created (one hash is tens of milliseconds of start-up).
struct AdminPassword {
    // The hash can only be checked with the salt it was made from, so the two are stored together
    // in the user's row.
    std::string salt, hash;
};

AdminPassword admin_password(const std::string& password) {
    AdminPassword p;
    p.salt = accounts::generate_salt();
    p.hash = accounts::hash_password(password, p.salt);
    return p;
}

// Declared ahead so that ensure_admin_user, outside the unnamed namespace, can call it before its
// definition.
void ensure_admin(db::Database& database, std::future<AdminPassword>* prepared);

}  // namespace

void ensure_admin_user(db::Database& database) { ensure_admin(database, nullptr); }

namespace {

// Creates the administrator or repairs an existing one, and can run at each start. An existing
// user only gets back is_admin and the role link; its password is left alone, even when
// ADMIN_INITIAL_PASSWORD has changed.
void ensure_admin(db::Database& database, std::future<AdminPassword>* prepared) {
    try {
        db::Session s(database, std::nullopt, true);
        auto admin = s.query("SELECT id, is_admin FROM users WHERE username = ?", {db::Value("admin")}).first();
        // Finds the role by name. When it is absent, create decides between inserting it and
        // answering nullopt; with create true the result always holds a value, which is why the
        // new user's branch dereferences it unchecked.
        auto role_id = [&](bool create) -> std::optional<int64_t> {
            auto r = s.query("SELECT id FROM roles WHERE name = ?", {db::Value("Admin")}).first();
            if (r) return (*r)["id"].int_or(0);
            if (!create) return std::nullopt;
            return s.insert(models::roles, {{"name", "Admin"}, {"description", "Perfil Admin"}});
        };
        if (!admin) {
            std::string password = env("ADMIN_INITIAL_PASSWORD");
            if (password.empty()) {
                console("⚠️ Usuário 'admin' não criado: defina ADMIN_INITIAL_PASSWORD para criar o administrador inicial.");
                return;
            }
            // The future is valid only when run_all started the hashing. get() waits for it to
            // finish and rethrows an exception of that thread here, inside this try. Otherwise the
            // hash is worked out in place.
            AdminPassword secret = prepared && prepared->valid() ? prepared->get() : admin_password(password);
            DateTime now = utc_now();
            int64_t uid = s.insert(models::users, {{"username", "admin"},
                                                   {"full_name", "Administrador"},
                                                   {"sector", "Admin"},
                                                   {"email", "admin@zorv-pcm.local"},
                                                   {"password_salt", secret.salt},
                                                   {"password_hash", secret.hash},
                                                   {"is_active", true},
                                                   {"is_admin", true},
                                                   {"must_change_password", false},
                                                   {"password_changed_at", now},
                                                   {"created_at", now}});
            // The user is committed before the role is touched, so an error in the role steps
            // still leaves an administrator with is_admin set.
            s.commit();
            int64_t rid = *role_id(true);
            s.insert(models::user_roles, {{"user_id", uid}, {"role_id", rid}});
            s.commit();
            console("👑 Usuário padrão 'admin' criado com senha inicial.");
            return;
        }
        int64_t uid = (*admin)["id"].int_or(0);
        if (!(*admin)["is_admin"].bool_or(false)) {
            s.update(models::users, uid, {{"is_admin", true}});
            s.commit();
        }
        // For an existing user a missing role is not created, and there is then nothing to link.
        // The link is looked up first, so repeated starts add no duplicate.
        if (auto rid = role_id(false)) {
            auto link = s.query("SELECT id FROM user_roles WHERE user_id = ? AND role_id = ?", {db::Value(uid), db::Value(*rid)});
            if (link.empty()) {
                s.insert(models::user_roles, {{"user_id", uid}, {"role_id", *rid}});
                s.commit();
            }
        }
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha ao garantir usuário admin padrão: ") + e.what());
    }
}

}  // namespace

// Adds the default modules whose names are not stored yet. A stored module is matched by name
// alone and left as it is, so a changed description or a cleared is_active survives the next
// start.
void seed_modules(db::Database& database) {
    static const std::pair<const char*, const char*> defaults[] = {
        {"dashboard", "Dashboard principal"}, {"maintenance", "Manutenção"}, {"warehouse", "Almoxarifado"},
        {"reports", "Relatórios"},            {"hr", "Recursos Humanos"},    {"construction", "Apropriação de Obra"},
        {"commercial", "Comercial"},          {"admin", "Administração"},
    };
    try {
        db::Session s(database, std::nullopt, true);
        std::set<std::string> present;
        for (const auto& r : s.query("SELECT name FROM modules")) present.insert(r.at(0).text_or());
        int added = 0;
        for (const auto& [name, description] : defaults) {
            if (present.count(name)) continue;
            s.insert(models::modules,
                     {{"name", name}, {"description", description}, {"is_active", true}, {"created_at", utc_now()}});
            ++added;
        }
        // All additions share this one commit. With six of the eight defaults present, two rows
        // are added and the line shows 2; with all eight present, nothing is committed or printed.
        if (added > 0) {
            s.commit();
            console("🌱 Módulos padrão semeados: " + std::to_string(added));
        }
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha ao semear módulos padrão: ") + e.what());
    }
}

std::shared_ptr<db::Database> open_database(const Settings& settings) {
    auto database = std::make_shared<db::Database>(settings.database_url, settings.pool);
    const std::string rls = text::ascii_lower(text::trim(settings.database_rls));
    // Case and outer spaces do not count, so " OFF " is off, and so is an unset value. The pool
    // then works alone, without a cross-tenant one beside it.
    if (rls.empty() || rls == "off" || rls == "false" || rls == "0" || rls == "no") return database;
    // An unknown word stops the start: a typo such as "onn" must not quietly run the server
    // without row security.
    if (!(rls == "on" || rls == "true" || rls == "1" || rls == "yes"))
        throw std::runtime_error("DATABASE_RLS deve ser on ou off (recebido '" + settings.database_rls + "')");
    if (database->dialect() != db::Dialect::PostgreSQL)
        throw std::runtime_error("DATABASE_RLS=on exige PostgreSQL em DATABASE_URL");
    if (settings.database_admin_url.empty())
        throw std::runtime_error("DATABASE_RLS=on exige DATABASE_ADMIN_URL (a função que lê entre empresas)");
    auto admin = std::make_shared<db::Database>(settings.database_admin_url, settings.pool);
    if (admin->dialect() != db::Dialect::PostgreSQL) throw std::runtime_error("DATABASE_ADMIN_URL deve ser PostgreSQL");
    // The main Database takes over this reference, so callers hold one object and reach the second
    // pool through across_tenants().
    database->set_across_tenants(std::move(admin));
    return database;
}

void secure_rows(db::Database& database) {
    if (!database.row_level_security()) return;
    db::RoleCheck server, admin;
    {
        // The block gives this connection back before one is taken from the other pool. The second
        // lease stays open, as it also applies the policies below.
        auto lease = database.acquire();
        server = db::inspect_role(*lease);
    }
    auto lease = database.across_tenants().acquire();
    admin = db::inspect_role(*lease);
    // PostgreSQL does not apply policies to a superuser or a BYPASSRLS role, so with such a server
    // role requests would see every tenant's rows. The cross-tenant role needs the opposite, or
    // its reads would be filtered too.
    if (server.bypasses)
        throw std::runtime_error("DATABASE_RLS=on: a função '" + server.name +
                                 "' de DATABASE_URL ignora as políticas (superusuário ou BYPASSRLS)");
    if (!admin.bypasses)
        throw std::runtime_error("DATABASE_RLS=on: a função '" + admin.name +
                                 "' de DATABASE_ADMIN_URL precisa de BYPASSRLS para ler entre empresas");
    if (server.name == admin.name) throw std::runtime_error("DATABASE_RLS=on: DATABASE_URL e DATABASE_ADMIN_URL usam a mesma função");
    auto plan = db::plan_row_security(models::all_tables());
    db::apply_row_security(*lease, plan, server.name);
    // Counts the policies with a non-empty through, for the console line: of 40 policies with 12
    // such, it shows 40 tables and 12 in the brackets.
    size_t through = 0;
    for (const auto& p : plan.policies) through += p.through.empty() ? 0 : 1;
    console("🔒 Segurança por linha ativa para '" + server.name + "': " + std::to_string(plan.policies.size()) +
            " tabelas (" + std::to_string(through) + " pela linha de origem), " + std::to_string(plan.uncovered.size()) +
            " compartilhadas; leituras entre empresas por '" + admin.name + "'");
}

void run_all(db::Database& database, const std::string& files_root) {
    // A future from std::async waits in its destructor, so if creating the tables throws, leaving
    // this function still waits for the hashing thread to end.
    std::future<AdminPassword> prepared;
    if (std::string password = env("ADMIN_INITIAL_PASSWORD"); !password.empty())
        prepared = std::async(std::launch::async, admin_password, password);
    console("🚀 Iniciando ZORV-PCM...");
    console("📊 Criando tabelas do banco de dados...");
    idempotency::prepare_records(database);
    create_missing_tables(database);
    console("✅ Tabelas criadas com sucesso!");
    // Must follow table creation, which leaves to the migrations the indexes on columns a stored
    // table still lacks. The backfill comes after both, since it reads and writes users' tenant
    // columns.
    run_migrations(database);
    backfill_tenants(database);
    // This loop has no catch, so a task must handle its own failures if the start is to go on.
    for (const auto& area : areas::all())
        for (const auto& task : area.startup_tasks) task(database);
    if (!files_root.empty()) stored_files::adopt_earlier_layout(database, files_root);
    ensure_admin(database, &prepared);
    seed_modules(database);
    // The reconciliation's fleet-wide reads are freed by now: hand that memory back.
    malloc_trim(0);
}

}  // namespace zorv::startup
