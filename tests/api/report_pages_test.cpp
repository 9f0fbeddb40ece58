// The report pages for browsers, the JSON summaries the same paths answer to other
// clients, and the tenant diagnostic, on both databases.
#include "app/utils/time.hpp"
#include "fixture.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

const std::pair<std::string, std::string> kBrowser{"Accept", "text/html,application/xhtml+xml"};
const std::pair<std::string, std::string> kJson{"Accept", "application/json"};

class ReportPagesTest : public MaintenanceApiTest {};

TEST_F(ReportPagesTest, PagesForBrowsersSummariesForOthers) {
    struct Case {
        std::string path, title;
    };
    const std::vector<Case> pages{
        {"/reports/", "Relatórios"},
        {"/reports/maintenance", "Relatórios de Manutenção"},
        {"/reports/warehouse", "Relatórios do Almoxarifado"},
        {"/reports/inventory", "Relatórios do Almoxarifado"},
        {"/reports/management", "Funcionalidade em desenvolvimento"},
        {"/reports/production", "Funcionalidade em desenvolvimento"},
    };
    for (const auto& p : pages) {
        auto r = call("GET", p.path, nullptr, {bearer(token_a_), kBrowser});
        EXPECT_EQ(r.status, 200) << p.path;
        EXPECT_NE(r.body.find(p.title), std::string::npos) << p.path;
        EXPECT_EQ(call("GET", p.path, nullptr, {kBrowser}).status, 302) << p.path;  // anonymous browsers log in first
    }
    for (std::string path : {"/reports/management", "/api/reports/production"}) {
        auto r = call("GET", path, nullptr, {kJson});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json(), Json({{"message", "Funcionalidade em desenvolvimento — estará disponível para consultas em breve."}}));
    }
    EXPECT_EQ(call("GET", "/api/reports/maintenance", nullptr, {kJson}).status, 401);
}

TEST_F(ReportPagesTest, MaintenanceAndWarehouseSummaries) {
    int64_t e = make_equipment(tenant_a_, "ESC-01");
    make_work_order(tenant_a_, e, "100001", {{"status", "Aberta"}, {"cost", 10.0}});
    make_work_order(tenant_a_, e, "100002", {{"status", "Em andamento"}, {"cost", 20.5}});
    make_work_order(tenant_a_, e, "100003", {{"status", "Fechada"}, {"cost", 30.0}});
    make_work_order(tenant_b_, make_equipment(tenant_b_, "B-01"), "100004", {{"status", "Fechada"}, {"cost", 999.0}});
    auto m = call("GET", "/reports/maintenance?start_date=2025-01-01", nullptr, {bearer(token_a_), kJson});
    ASSERT_EQ(m.status, 200) << m.body;
    EXPECT_EQ(m.json(), Json({{"total_work_orders", 3}, {"open_work_orders", 2}, {"closed_work_orders", 1},
                              {"total_cost", 60.5}, {"period", "2025-01-01 até hoje"}}));
    EXPECT_EQ(b("GET", "/api/reports/maintenance").json()["total_cost"], 999.0);

    int64_t low = make_material(tenant_a_, "M-1", "Filtro", 9.5);
    make_material(tenant_a_, "M-2", "Óleo", 10);
    {
        auto s = session();
        s.exec("UPDATE materials SET average_cost = 2 WHERE id = ?", {low});
        s.commit();
    }
    insert(models::stock_movements, {{"material_id", low}, {"type", "Entrada"}, {"quantity", 1.0}, {"previous_stock", 8.5},
                                     {"new_stock", 9.5}, {"tenant_id", tenant_a_}});
    insert(models::stock_movements, {{"material_id", low}, {"type", "Entrada"}, {"quantity", 1.0}, {"previous_stock", 8.5},
                                     {"new_stock", 9.5}, {"date", *parse_datetime("2020-01-01")}, {"tenant_id", tenant_a_}});
    auto w = a("GET", "/api/reports/warehouse");
    EXPECT_EQ(w.json(), Json({{"total_materials", 2}, {"low_stock_materials", 1}, {"total_stock_value", 19.0},
                              {"monthly_movements", 1}, {"period", "início até hoje"}}));
    EXPECT_EQ(a("GET", "/api/reports/inventory").body, w.body);
    EXPECT_EQ(b("GET", "/api/reports/warehouse").json()["total_stock_value"], 0);
}

TEST_F(ReportPagesTest, DebugTenantReportsTheSessionSetting) {
    auto r = a("GET", "/api/reports/debug-tenant").json();
    EXPECT_EQ(r["current_tenant_id"], tenant_a_);
    if (using_postgres()) EXPECT_EQ(r["app_tenant_id"], std::to_string(tenant_a_));
    else EXPECT_TRUE(r["app_tenant_id"].is_null());
    auto anonymous = get("/reports/debug-tenant").json();
    EXPECT_TRUE(anonymous["current_tenant_id"].is_null());
    EXPECT_TRUE(anonymous["app_tenant_id"].is_null());
}

}  // namespace
}  // namespace zorv::testing
