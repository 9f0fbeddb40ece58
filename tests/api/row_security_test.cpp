// Row-level security on PostgreSQL: the restricted role sees and changes only the rows of the
// tenant its transaction names, on every table the policies cover, whatever SQL is sent;
// a pooled connection carries no tenant from one unit of work to the next.
#include <set>

#include "app/areas/area.hpp"
#include "app/database/connection.hpp"
#include "app/database/row_security.hpp"
#include "app/models/schema.hpp"
#include "app/startup.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

class RowSecurityTest : public MaintenanceApiTest {
protected:
    void SetUp() override {
        if (!using_postgres()) GTEST_SKIP() << "row-level security is PostgreSQL's";
        MaintenanceApiTest::SetUp();
    }

    static std::set<int64_t> ids(const db::Result& r) {
        std::set<int64_t> out;
        for (const auto& row : r) out.insert(row.at(0).int_or(0));
        return out;
    }
};

// One row of every declared table for a tenant, with only the columns the declarations
// require: references point at the rows made before it for the same tenant.
class RowMaker {
public:
    using Values = std::vector<std::pair<std::string, db::Value>>;
    explicit RowMaker(int64_t tenant) : tenant_(tenant) {}

    Values values(const db::Table& t) {
        Values out;
        for (const auto& c : t.columns()) {
            if (c.primary) continue;
            if (c.name == "tenant_id") {
                out.emplace_back(c.name, tenant_);
            } else if (!c.ref_table.empty()) {
                if (c.not_null) out.emplace_back(c.name, c.ref_table == "tenants" ? tenant_ : made_.at(c.ref_table));
            } else if (c.not_null && c.default_kind == db::DefaultKind::None) {
                out.emplace_back(c.name, value_for(c));
            }
        }
        return out;
    }
    void made(const db::Table& t, int64_t id) { made_[t.name()] = id; }
    int64_t id_of(const db::Table& t) const { return made_.at(t.name()); }

private:
    db::Value value_for(const db::Column& c) {
        const int64_t n = ++counter_;  // unique across both tenants' rows
        switch (c.type) {
            case db::ColType::Integer: return db::Value(n);
            case db::ColType::Real: return db::Value(static_cast<double>(n));
            case db::ColType::Boolean: return db::Value(false);
            case db::ColType::DateTime: return db::Value(utc_now());
            case db::ColType::Date: return db::Value(std::string("2026-03-02"));
            case db::ColType::Json: return db::Value(std::string("{}"));
            case db::ColType::Text: break;
        }
        return db::Value(std::to_string(n));
    }

    int64_t tenant_;
    std::map<std::string, int64_t> made_;
    static inline int64_t counter_ = 100;
};

bool refused_by_policy(const std::function<void()>& f) {
    try {
        f();
    } catch (const db::DatabaseError& e) {
        return std::string(e.what()).find("row-level security") != std::string::npos;
    }
    return false;
}

// Generated from the declarations: a table added to an area is checked here without a line
// of its own.
TEST_F(RowSecurityTest, EveryCoveredTableShowsAndChangesOnlyTheTenantsOwnRows) {
    auto restricted = restricted_database(settings_.pool);
    const auto plan = db::plan_row_security(models::all_tables());
    RowMaker rows_a(tenant_a_), rows_b(tenant_b_);
    for (const auto* t : models::all_tables()) {
        if (t->name() == "tenants") continue;
        for (auto* maker : {&rows_a, &rows_b}) {
            auto s = session();
            maker->made(*t, s.insert(*t, maker->values(*t)));
            s.commit();
        }
    }

    for (const auto& p : plan.policies) {
        const db::Table& t = *p.table;
        SCOPED_TRACE(t.name());
        const std::string select = "SELECT id FROM " + t.name();
        const int64_t a_id = rows_a.id_of(t), b_id = rows_b.id_of(t);
        {
            db::Session s(*restricted, tenant_a_, false);
            auto seen = ids(s.query(select));
            EXPECT_TRUE(seen.count(a_id) && !seen.count(b_id));
        }
        {
            db::Session s(*restricted, tenant_b_, true);
            auto seen = ids(s.query(select));
            EXPECT_TRUE(seen.count(b_id) && !seen.count(a_id));
            EXPECT_EQ(s.exec("UPDATE " + t.name() + " SET id = id WHERE id = ?", {a_id}), 0);
            EXPECT_EQ(s.exec("DELETE FROM " + t.name() + " WHERE id = ?", {a_id}), 0);
            s.commit();
        }
        {
            db::Session s(*restricted, std::nullopt, false);
            EXPECT_TRUE(s.query(select).empty()) << "rows seen without a tenant";
        }
        // A row naming tenant A (or A's parent rows): written as A, refused as B.
        {
            db::Session s(*restricted, tenant_a_, true);
            EXPECT_EQ(s.exec("UPDATE " + t.name() + " SET id = id WHERE id = ?", {a_id}), 1);
            s.rollback();
        }
        RowMaker again = rows_a;
        const auto a_row = again.values(t);
        EXPECT_TRUE(refused_by_policy([&] {
            db::Session s(*restricted, tenant_b_, true);
            s.insert(t, a_row);
        })) << "tenant B wrote a row of tenant A";
        EXPECT_EQ(count(t.name(), "id = ?", {a_id}), 1) << "tenant A's row is gone";
    }
}

// The tables the policies reach through their parent rows, and the ones they leave to every
// tenant, with the reason.
TEST_F(RowSecurityTest, ChildTablesAreCoveredThroughTheirParentsSharedOnesAreListed) {
    const auto plan = db::plan_row_security(models::all_tables());
    auto through = [&](const std::string& table) {
        for (const auto& p : plan.policies)
            if (p.table->name() == table) {
                std::string out;
                for (const auto* c : p.through) out += (out.empty() ? "" : ",") + c->name;
                return out.empty() ? std::string("tenant_id") : out;
            }
        return std::string("-");
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"work_orders", "tenant_id"},
        {"users", "tenant_id"},
        {"time_logs", "tenant_id"},
        {"weekly_hours", "equipment_id"},
        {"horimeter_logs", "equipment_id"},
        {"maintenance_alerts", "equipment_id,maintenance_plan_id"},
        {"maintenance_plan_materials", "plan_id,material_id"},
        {"quotation_items", "quotation_id,material_id"},  // quotations themselves through suppliers
        {"session_tokens", "user_id"},
        {"technicians", "-"},
        {"audit_logs", "-"},
        {"tenants", "-"},
    };
    for (const auto& [table, expected] : cases) EXPECT_EQ(through(table), expected) << table;
    std::map<std::string, std::string> reasons;
    for (const auto& u : plan.uncovered) reasons[u.table->name()] = u.reason;
    EXPECT_NE(reasons["audit_logs"].find("may be empty (user_id -> users)"), std::string::npos) << reasons["audit_logs"];
    EXPECT_NE(reasons["technicians"].find("shared by every tenant"), std::string::npos);
    EXPECT_EQ(plan.policies.size() + plan.uncovered.size(), models::all_tables().size());
}

TEST_F(RowSecurityTest, PooledConnectionCarriesNoTenantFromOneUnitToTheNext) {
    db::PoolSettings one = settings_.pool;
    one.size = 1;
    one.max_overflow = 0;
    auto restricted = restricted_database(one);
    const int64_t ex_a = make_equipment(tenant_a_, "A-01");
    const int64_t ex_b = make_equipment(tenant_b_, "B-01");
    // No tenant filter in the SQL: only the policies keep the other tenant's rows out.
    const std::string raw = "SELECT id, pg_backend_pid() FROM equipments";
    int64_t backend = 0;
    {
        db::Session s(*restricted, tenant_a_, false);
        auto r = s.query(raw);
        EXPECT_EQ(ids(r), std::set<int64_t>{ex_a});
        backend = r.front().at(1).int_or(0);
        s.commit();
    }
    {
        db::Session s(*restricted, tenant_b_, true);
        auto r = s.query(raw);
        EXPECT_EQ(ids(r), std::set<int64_t>{ex_b});
        EXPECT_EQ(r.front().at(1).int_or(0), backend) << "not the same pooled connection";
        s.exec("UPDATE equipments SET name = 'trocado'");  // every row it can see
        s.commit();
    }
    EXPECT_EQ((*row(models::equipments, ex_a))["name"].text_or(), "Escavadeira A-01");
    {
        // Outside any unit of work, and in one without a tenant: nothing.
        auto lease = restricted->acquire();
        auto r = lease->execute("SELECT COUNT(*), pg_backend_pid(), current_setting('app.tenant_id', true) FROM equipments", {});
        EXPECT_EQ(r.front().at(0).int_or(-1), 0);
        EXPECT_EQ(r.front().at(1).int_or(0), backend);
        EXPECT_EQ(r.front().at(2).text_or(""), "");
    }
    {
        db::Session s(*restricted, std::nullopt, false);
        EXPECT_TRUE(s.query(raw).empty());
    }

    // The same through the application: each request on the one connection sees its own.
    Application app(settings_, restricted);
    for (const auto& [token, prefix] : {std::pair{token_a_, "A-01"}, std::pair{token_b_, "B-01"}, std::pair{token_a_, "A-01"}}) {
        http::Request req = http::Request::make("GET", "/api/maintenance/equipment");
        req.headers.add("Authorization", "Bearer " + token);
        auto res = app.handle(std::move(req));
        ASSERT_EQ(res.status, 200) << res.body;
        auto list = parse_json(res.body).value_or(Json());
        ASSERT_EQ(list.size(), 1u) << res.body;
        EXPECT_EQ(list[0]["prefix"], prefix);
    }
}

// The number sequences are shared by every tenant: under the policies each tenant still
// numbers after the others' rows.
TEST_F(RowSecurityTest, SharedNumberSequencesCountEveryTenantsRows) {
    auto restricted = restricted_database(settings_.pool);
    app_ = std::make_unique<Application>(settings_, restricted);
    const int64_t ex_a = make_equipment(tenant_a_, "A-01");
    const int64_t ex_b = make_equipment(tenant_b_, "B-01");
    const std::string orders = "/api/maintenance/api/work-orders";
    auto first = a("POST", orders, {{"title", "Vazamento"}, {"type", "Corretiva"}, {"equipment_id", ex_a}});
    auto second = b("POST", orders, {{"title", "Pneu"}, {"type", "Corretiva"}, {"equipment_id", ex_b}});
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(first.json()["number"], "100000");
    EXPECT_EQ(second.json()["number"], "100001");

    Json employee = {{"name", "Maria"}, {"labor_type", "Direta"}, {"sector", "Manutenção"}, {"role", "Mecânica"},
                     {"initial_salary", 2200.0}};
    auto hired_a = a("POST", "/api/hr/employees", employee);
    EXPECT_EQ(b("GET", "/api/hr/next-matricula").json()["next_matricula"], 50001);
    auto hired_b = b("POST", "/api/hr/employees", employee);
    ASSERT_EQ(hired_b.status, 200) << hired_b.body;
    EXPECT_EQ(hired_a.json()["matricula"], 50000);
    EXPECT_EQ(hired_b.json()["matricula"], 50001);
    EXPECT_EQ(b("GET", "/api/hr/next-matricula").json()["next_matricula"], 50002);
}

TEST_F(RowSecurityTest, StartRefusesRolesThePoliciesCannotHold) {
    // The server's role must not bypass the policies: here it is the superuser itself.
    auto same = std::make_shared<db::Database>(settings_.database_url, settings_.pool);
    same->set_across_tenants(database_);
    try {
        startup::secure_rows(*same);
        ADD_FAILURE() << "a superuser was accepted as the restricted role";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("ignora as políticas"), std::string::npos) << e.what();
    }
}

}  // namespace

// Read before any connection is opened, on either database.
TEST(RowSecuritySettings, OpenDatabaseHonoursOrRefusesTheSetting) {
    struct Case {
        std::string url, rls, admin_url;
        std::string refusal;  // empty: opens
        bool secured;
    };
    const std::string pg = "postgresql://zorv@127.0.0.1:1/zorv";
    const std::vector<Case> cases = {
        {"sqlite:///tmp/x.db", "", "", "", false},
        {pg, "off", "", "", false},
        {pg, "on", "postgresql://zorv_admin@127.0.0.1:1/zorv", "", true},
        {pg, " ON ", "postgresql://zorv_admin@127.0.0.1:1/zorv", "", true},
        {pg, "on", "", "exige DATABASE_ADMIN_URL", false},
        {"sqlite:///tmp/x.db", "on", pg, "exige PostgreSQL", false},
        {pg, "on", "sqlite:///tmp/x.db", "DATABASE_ADMIN_URL deve ser PostgreSQL", false},
        {pg, "talvez", pg, "deve ser on ou off", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url + " / " + c.rls + " / " + c.admin_url);
        Settings s;
        s.database_url = c.url;
        s.database_rls = c.rls;
        s.database_admin_url = c.admin_url;
        try {
            auto d = startup::open_database(s);
            EXPECT_TRUE(c.refusal.empty()) << "opened";
            EXPECT_EQ(d->row_level_security(), c.secured);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            EXPECT_FALSE(c.refusal.empty()) << e.what();
        }
    }
}

}  // namespace zorv::testing
