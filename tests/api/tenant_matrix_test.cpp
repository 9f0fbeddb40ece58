// Tenant isolation over the whole route table. Tenant A owns one row of every kind a route
// names by id, each carrying a marker text; tenant B then calls every tenant route:
//   - with A's ids in the path (read, change, delete, print, download): a refusal, never A's
//     marker in the answer, and A's rows and their children exactly as they were;
//   - list routes: none of A's rows (no marker);
//   - bodies naming A's rows as references: a refusal, and nothing created under A's rows.
// A route whose path parameter this table does not know fails the test: a new area adds its
// kinds here.
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "app/models/construction.hpp"
#include "app/models/equipment.hpp"
#include "app/models/hr.hpp"
#include "app/models/tool_crib.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/purchasing.hpp"
#include "app/models/warehouse.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

using http::Access;

constexpr const char* kMarker = "SEGREDO-A";

class TenantMatrixTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        auto a = tenant_with_user("101", "Empresa A", "usuario_a");
        auto b = tenant_with_user("102", "Empresa B", "usuario_b");
        tenant_a_ = a.tenant, token_a_ = a.token, token_b_ = b.token;
        make_rows_of_a();
    }

    // One row of every kind, in tenant A, each named with the marker.
    void make_rows_of_a() {
        // Construction rows come from A's default hierarchy, made at A's first visit.
        call("GET", "/construction/appropriation", nullptr, {bearer(token_a_), {"Accept", "text/html"}});
        auto s = session();
        const int64_t t = tenant_a_;
        const std::string m = kMarker;
        ids_["equipment_id"] = s.insert(models::equipments, {{"prefix", m + "-EQ"}, {"name", m}, {"initial_horimeter", 0.0},
                                                             {"current_horimeter", 100.0}, {"tenant_id", t}});
        ids_["plan_id"] = s.insert(models::maintenance_plans, {{"name", m},
                                                               {"equipment_id", ids_["equipment_id"]},
                                                               {"type", "Preventiva"},
                                                               {"interval_type", "Horímetro"},
                                                               {"interval_value", 250},
                                                               {"is_active", true},
                                                               {"tenant_id", t}});
        ids_["work_order_id"] = s.insert(models::work_orders, {{"number", "900001"},
                                                               {"title", m},
                                                               {"description", m},
                                                               {"type", "Corretiva"},
                                                               {"status", "Aberta"},
                                                               {"equipment_id", ids_["equipment_id"]},
                                                               {"tenant_id", t}});
        ids_["material_id"] = s.insert(models::materials, {{"code", m + "-M"}, {"name", m}, {"unit", "UN"},
                                                           {"current_stock", 50.0}, {"minimum_stock", 0.0},
                                                           {"maximum_stock", 100.0}, {"tenant_id", t}});
        ids_["notification_id"] = s.insert(models::stock_notifications, {{"work_order_id", ids_["work_order_id"]},
                                                                         {"equipment_id", ids_["equipment_id"]},
                                                                         {"maintenance_plan_id", ids_["plan_id"]},
                                                                         {"message", m},
                                                                         {"tenant_id", t}});
        ids_["fuel_id"] = ids_["material_id"];
        s.insert(models::stock_movements, {{"material_id", ids_["material_id"]}, {"type", "Entrada"}, {"quantity", 10.0},
                                           {"unit_cost", 6.5}, {"total_cost", 65.0}, {"previous_stock", 40.0},
                                           {"new_stock", 50.0}, {"notes", m}, {"tenant_id", t}});
        ids_["fueling_id"] = s.insert(models::fuelings, {{"equipment_id", ids_["equipment_id"]},
                                                         {"material_id", ids_["material_id"]},
                                                         {"quantity", 10.0},
                                                         {"horimeter", 90.0},
                                                         {"tenant_id", t}});
        ids_["employee_id"] = s.insert(models::employees, {{"matricula", 98765},
                                                           {"name", m},
                                                           {"badge_code", m + "-CRACHA"},
                                                           {"labor_type", "Direta"},
                                                           {"sector", m},
                                                           {"role", m},
                                                           {"initial_salary", 1234.0},
                                                           {"tenant_id", t}});
        ids_["matricula"] = 98765;
        ids_["shift_id"] = s.insert(models::hr_shifts, {{"name", m}, {"start_time", "07:00"}, {"end_time", "17:00"},
                                                        {"tenant_id", t}});
        ids_["schedule_id"] = s.insert(models::hr_employee_schedules, {{"employee_id", ids_["employee_id"]},
                                                                       {"shift_id", ids_["shift_id"]},
                                                                       {"valid_from", local_now()},
                                                                       {"tenant_id", t}});
        ids_["payroll_id"] = s.insert(models::hr_payrolls, {{"employee_id", ids_["employee_id"]}, {"period", "2026-01"},
                                                            {"base_salary", 1234.0}, {"tenant_id", t}});
        ids_["allocation_id"] = s.insert(models::hr_project_allocations, {{"employee_id", ids_["employee_id"]},
                                                                          {"project_code", m},
                                                                          {"start_date", local_now()},
                                                                          {"tenant_id", t}});
        ids_["loan_id"] = s.insert(models::tool_loans, {{"employee_id", ids_["employee_id"]},
                                                        {"material_id", ids_["material_id"]},
                                                        {"notes", m},
                                                        {"tenant_id", t}});
        ids_["supplier_id"] = s.insert(models::suppliers, {{"name", m}, {"cnpj", m}, {"tenant_id", t}});
        ids_["request_id"] = s.insert(models::purchase_requests, {{"number", "RC900001"}, {"requester", m}, {"status", "Aprovada"},
                                                                  {"tenant_id", t}});
        ids_["order_id"] = s.insert(models::purchase_orders, {{"number", "PC900001"}, {"purchase_request_id", ids_["request_id"]},
                                                              {"supplier_id", ids_["supplier_id"]}, {"total_value", 10.0},
                                                              {"notes", m}, {"created_by", "Sistema"}, {"tenant_id", t}});
        ids_["quotation_id"] = s.insert(models::purchase_order_quotations,
                                        {{"purchase_order_id", ids_["order_id"]}, {"supplier_id", ids_["supplier_id"]},
                                         {"supplier_name", m}, {"contact_name", m}, {"contact_phone", "1"},
                                         {"total_value", 5.0}, {"tenant_id", t}});
        auto sub = s.query("SELECT id FROM construction_sub_stages WHERE tenant_id = ? ORDER BY id LIMIT 1", {t}).first();
        if (sub) {
            ids_["sub_stage_id"] = (*sub)["id"].int_or(0);
            s.exec("UPDATE construction_sub_stages SET name = ? WHERE id = ?", {m, ids_["sub_stage_id"]});
            ids_["task_id"] = s.insert(models::construction_tasks, {{"sub_stage_id", ids_["sub_stage_id"]},
                                                                    {"name", m},
                                                                    {"task_type", "Mão de obra"},
                                                                    {"quantity_planned", 10.0},
                                                                    {"tenant_id", t}});
        }
        s.commit();
    }

    // What B must never change: A's rows and the rows hanging from them.
    std::string footprint_of_a() {
        db::Session s(*database_, std::nullopt, false);
        std::string out;
        auto dump = [&](const std::string& sql, db::Params p) {
            for (const auto& row : s.query(sql, p)) out += dump_json(row.to_json()) + "\n";
        };
        const std::vector<std::pair<const char*, const char*>> rows{
            {"equipments", "equipment_id"}, {"maintenance_plans", "plan_id"}, {"work_orders", "work_order_id"},
            {"materials", "material_id"},   {"stock_notifications", "notification_id"},
            {"construction_sub_stages", "sub_stage_id"}, {"construction_tasks", "task_id"},
            {"fuelings", "fueling_id"}, {"employees", "employee_id"}, {"hr_shifts", "shift_id"},
            {"hr_employee_schedules", "schedule_id"}, {"hr_payrolls", "payroll_id"},
            {"hr_project_allocations", "allocation_id"}, {"tool_loans", "loan_id"}, {"suppliers", "supplier_id"},
            {"purchase_requests", "request_id"}, {"purchase_orders", "order_id"}, {"purchase_order_quotations", "quotation_id"}};
        for (const auto& [table, kind] : rows)
            if (ids_.count(kind)) dump(std::string("SELECT * FROM ") + table + " WHERE id = ?", {ids_[kind]});
        const std::vector<std::pair<const char*, const char*>> children{
            {"SELECT COUNT(*) FROM horimeter_logs WHERE equipment_id = ?", "equipment_id"},
            {"SELECT COUNT(*) FROM weekly_hours WHERE equipment_id = ?", "equipment_id"},
            {"SELECT COUNT(*) FROM work_orders WHERE equipment_id = ?", "equipment_id"},
            {"SELECT COUNT(*) FROM maintenance_plans WHERE equipment_id = ?", "equipment_id"},
            {"SELECT COUNT(*) FROM time_logs WHERE work_order_id = ?", "work_order_id"},
            {"SELECT COUNT(*) FROM stock_movements WHERE material_id = ?", "material_id"},
            {"SELECT COUNT(*) FROM construction_tasks WHERE sub_stage_id = ?", "sub_stage_id"},
            {"SELECT COUNT(*) FROM construction_task_measurements WHERE task_id = ?", "task_id"},
            {"SELECT COUNT(*) FROM tool_loans WHERE employee_id = ?", "employee_id"},
            {"SELECT COUNT(*) FROM hr_timeclock_logs WHERE employee_id = ?", "employee_id"},
        };
        for (const auto& [sql, kind] : children)
            if (ids_.count(kind)) dump(sql, {ids_[kind]});
        s.rollback();
        return out;
    }

    Reply as_b(const std::string& method, const std::string& target, const Json& body) {
        return call(method, target, body, {bearer(token_b_), {"Accept", "application/json"}});
    }

    int64_t tenant_a_ = 0;
    std::string token_a_, token_b_;
    std::map<std::string, int64_t> ids_;
};

// Parameters that name no tenant-owned row: shared registers (technicians belong to every
// tenant), the administrators' own rows, file names under an owned row, static paths.
const std::set<std::string> kNotOwned{"technician_id", "user_id", "log_id", "filename", "path"};

// A body that gets past most readers to the look-up of the row (a refusal of its shape is a
// refusal too).
Json probing_body() {
    return {{"name", "B"},           {"title", "B"},          {"new_value", 999999},   {"quantity", 1},
            {"movement_type", "Saída"}, {"type", "Corretiva"}, {"status", "Fechada"},   {"value", 1},
            {"contractual_value", 1}, {"quantity_executed", 1}, {"technician", "B"},   {"hours", 1},
            {"start_time", "2026-01-05T08:00:00"}, {"end_time", "2026-01-05T10:00:00"}};
}

bool refused(int status) { return status >= 400 && status < 500; }

// Routes whose answer for another tenant's row is, by their own rule, the answer for a row
// without data: a plan's document list ([] as for a plan without a documents folder), an
// employee's open loans in the request tenant ([]), a fuel's average price (0 entries, as for
// an unknown fuel). Tenant A's rows do have such data, so a leak shows.
bool empty_for_others(const std::string& path, const std::string& body) {
    auto ends = [&](const char* suffix) {
        std::string_view p(path), s(suffix);
        return p.size() >= s.size() && p.substr(p.size() - s.size()) == s;
    };
    if (ends("/plans/{plan_id}/documents") || ends("/loans/employee/{employee_id}")) return body == "[]";
    if (ends("/fuels/{fuel_id}/average-price")) {
        auto j = parse_json(body);
        return j && j->value("entries_count", -1) == 0 && j->value("average_price", -1.0) == 0.0;
    }
    return false;
}

TEST_F(TenantMatrixTest, RoutesNamingTenantARowsRefuseTenantB) {
    static const std::regex param(R"(\{([a-z_]+)(:path)?\})");
    std::vector<std::string> unknown;
    size_t checked = 0;
    for (const auto& r : app_->routes().list()) {
        if (r.access == Access::Public || r.access == Access::Admin || r.access == Access::AdminPage) continue;
        std::vector<std::string> names;
        for (std::sregex_iterator it(r.path.begin(), r.path.end(), param), end; it != end; ++it) names.push_back((*it)[1]);
        if (names.empty()) continue;
        bool owned = false, all_known = true;
        std::string target = r.path;
        for (const auto& n : names) {
            if (kNotOwned.count(n)) {
                target = std::regex_replace(target, std::regex("\\{" + n + "(:path)?\\}"), "manual.pdf");
                continue;
            }
            if (n == "material_code") {
                target = std::regex_replace(target, std::regex("\\{material_code\\}"), std::string(kMarker) + "-M");
                owned = true;
                continue;
            }
            if (n == "code") {
                const bool badge = r.path.find("badge/{code}") != std::string::npos;
                target = std::regex_replace(target, std::regex("\\{code\\}"),
                                            std::string(kMarker) + (badge ? "-CRACHA" : "-M"));
                owned = true;
                continue;
            }
            if (!ids_.count(n)) {
                all_known = false;
                unknown.push_back(n + " in " + r.method + " " + r.path);
                continue;
            }
            owned = true;
            target = std::regex_replace(target, std::regex("\\{" + n + "\\}"), std::to_string(ids_[n]));
        }
        if (!owned || !all_known) continue;
        const std::string what = r.method + " " + r.path;
        const std::string before = footprint_of_a();
        auto reply = as_b(r.method, target, r.method == "GET" || r.method == "DELETE" ? Json() : probing_body());
        EXPECT_TRUE(refused(reply.status) || (reply.status == 200 && empty_for_others(r.path, reply.body)))
            << what << " answered " << reply.status << ": " << reply.body.substr(0, 200);
        EXPECT_EQ(reply.body.find(kMarker), std::string::npos) << what << " shows A's row";
        EXPECT_EQ(footprint_of_a(), before) << what << " changed A's rows";
        ++checked;
    }
    EXPECT_TRUE(unknown.empty()) << "path parameters without a matrix entry:\n" << [&] {
        std::string s;
        for (const auto& u : unknown) s += "  " + u + "\n";
        return s;
    }();
    EXPECT_GT(checked, 20u);
    std::printf("[ matrix   ] %zu routes called by tenant B with tenant A's ids\n", checked);
}

TEST_F(TenantMatrixTest, ListsOfTenantBShowNoneOfTenantARows) {
    static const std::regex param(R"(\{[a-z_]+(:path)?\})");
    size_t checked = 0;
    for (const auto& r : app_->routes().list()) {
        if (r.method != "GET" || std::regex_search(r.path, param)) continue;
        if (r.access != Access::Tenant && r.access != Access::PageOrTenant) continue;
        auto reply = as_b("GET", r.path, nullptr);
        EXPECT_LT(reply.status, 500) << r.path;
        EXPECT_EQ(reply.body.find(kMarker), std::string::npos) << "GET " << r.path << " shows A's rows to B";
        ++checked;
    }
    EXPECT_GT(checked, 10u);
    std::printf("[ matrix   ] %zu list routes called by tenant B\n", checked);
}

TEST_F(TenantMatrixTest, BodiesNamingTenantARowsAreRefused) {
    struct Case {
        const char* method;
        const char* path;
        Json body;
    };
    const Case cases[] = {
        {"POST", "/api/maintenance/api/work-orders",
         {{"title", "B"}, {"equipment_id", ids_["equipment_id"]}, {"type", "Corretiva"}}},
        {"POST", "/api/maintenance/plans",
         {{"name", "B"}, {"equipment_id", ids_["equipment_id"]}, {"type", "Preventiva"}, {"interval_type", "Horímetro"},
          {"interval_value", 250}}},
        {"POST", "/api/maintenance/generate-work-order", {{"plan_id", ids_["plan_id"]}}},
        {"POST", "/api/warehouse/stock-movements",
         {{"material_id", ids_["material_id"]}, {"movement_type", "Entrada"}, {"quantity", 1}}},
        {"POST", "/api/construction/tasks",
         {{"sub_stage_id", ids_["sub_stage_id"]}, {"name", "B"}, {"task_type", "Mão de obra"}, {"quantity_planned", 1}}},
    };
    for (const auto& c : cases) {
        const std::string before = footprint_of_a();
        auto reply = as_b(c.method, c.path, c.body);
        EXPECT_TRUE(refused(reply.status)) << c.method << " " << c.path << " answered " << reply.status << ": "
                                           << reply.body.substr(0, 200);
        EXPECT_EQ(reply.body.find(kMarker), std::string::npos) << c.path;
        EXPECT_EQ(footprint_of_a(), before) << c.path << " wrote under A's rows";
    }
}

}  // namespace
}  // namespace zorv::testing
